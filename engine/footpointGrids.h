// The footpoint grids of the two record kinds, built from component tables: the velocity
// scaling step, the field and velocity grids, and the footpoint and field-aligned velocities
// derived from them. Physics only: the text reader, the Python binding and the flow module all
// feed it tables, and the sweeps take what it builds.
#pragma once

#include <string>

#include "coords/coordKit.h"

/// Velocity scaling step, in place: where s = bx*bx + by*by + bz*bz exceeds 1e-5, each
/// velocity component is multiplied by 1 minus its own field component squared over s. Rows
/// are shared among threads threads (at least 1); the values do not depend on it.
void scaleVelocity(componentTable& vx, componentTable& vy, componentTable& vz,
                   const componentTable& bx, const componentTable& by, const componentTable& bz,
                   int threads = 1);

/// How the velocity enters the grids: what is done to (vx, vy, vz) before they are built.
enum class velocityProjection {
  scaled,        ///< the velocity scaling step (scaleVelocity): the maps as they are defined
  perpendicular, ///< v - ((v . b) / |b|^2) b where |b|^2 > 0: the flow across the field
  none,          ///< the velocity as given
};

/// The projection named "scaled", "perpendicular" or "none"; false for any other name.
bool parseVelocityProjection(const std::string& name, velocityProjection& projection);

/// Applies projection to the velocity in place, cell by cell, rows shared as scaleVelocity.
/// perpendicular removes the part along the field: with s = bx*bx + by*by + bz*bz and
/// d = (vx*bx + vy*by + vz*bz) / s, each component c becomes c - d * bc where s > 0 (the
/// velocity is kept where the field is zero or not a number). A flow along b has no
/// perpendicular part, so it changes no helicity flux.
void projectVelocity(velocityProjection projection, componentTable& vx, componentTable& vy,
                     componentTable& vz, const componentTable& bx, const componentTable& by,
                     const componentTable& bz, int threads = 1);

/// The four grids of the observed-field map.
struct obsGrids {
  footpointGrid fieldGrid;             ///< (bx, by, bz)
  footpointGrid velocityGrid;          ///< (vx, vy, vz), scaled velocity
  footpointGrid footpointVelocityGrid; ///< (vx - vz bx / bz, vy - vz by / bz, 1) or (0, 0, 1)
  footpointGrid alignedVelocityGrid;   ///< (vz bx / bz, vz by / bz, 1) or (0, 0, 1)
};

/// The six grids of the potential-referenced map; hx, hy are bx - bxPot and by - byPot for the
/// non-potential family and bxPot, byPot for the potential one.
struct potGrids {
  footpointGrid fieldGrid;                   ///< (bx, by, bz)
  footpointGrid velocityGrid;                ///< (vx, vy, vz), scaled velocity
  footpointGrid nonPotFootpointVelocityGrid; ///< (vx - vz hx / bz, vy - vz hy / bz, 1), non-pot.
  footpointGrid nonPotAlignedVelocityGrid;   ///< (vz hx / bz, vz hy / bz, 1), non-potential
  footpointGrid potFootpointVelocityGrid;    ///< (vx - vz hx / bz, vy - vz hy / bz, 1), potential
  footpointGrid potAlignedVelocityGrid;      ///< (vz hx / bz, vz hy / bz, 1), potential
};

/// Builds the observed-field grids row by row from the (scaled) tables, the rows shared among
/// threads threads (at least 1; the grids do not depend on it). Where |bz| <= 1e-6 (or bz is
/// NaN) both derived grids hold (0, 0, 1).
obsGrids buildGrids(const componentTable& vx, const componentTable& vy, const componentTable& vz,
                    const componentTable& bx, const componentTable& by, const componentTable& bz,
                    int threads = 1);

/// Builds the potential-referenced grids from the (scaled) tables and the potential field's
/// horizontal components; the non-potential part is bx - bxPot and by - byPot, cell by cell.
/// Threads as buildGrids.
potGrids buildPotGrids(const componentTable& vx, const componentTable& vy, const componentTable& vz,
                       const componentTable& bx, const componentTable& by, const componentTable& bz,
                       const componentTable& bxPot, const componentTable& byPot, int threads = 1);
