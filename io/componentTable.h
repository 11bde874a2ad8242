// Component tables: one scalar component sampled on the nx by ny footpoint grid, read from a
// plain-text file of one number per line (x index fastest), the velocity scaling step, and the
// footpoint grids both programs derive from the tables. Nothing here knows about winding sums.
#pragma once

#include <functional>
#include <iosfwd>
#include <sstream>
#include <string>
#include <vector>

#include "coords/coordKit.h"

/// nx rows indexed by i, each of ny doubles indexed by j: table[i][j].
using componentTable = std::vector<std::vector<double>>;

/// Reads the table at path into an nx by ny table that starts all zero. Line m of the file goes
/// to cell (m mod nx, m div nx); each line gives the first number on it (0.0 when it starts
/// with something else), an empty or blank line repeats the previous value of this file (0.0
/// before the first), lines past nx * ny are not stored. A file that does not open gives
/// "invalid  <label> file" on console and the zero table; a file whose line count differs
/// from nx * ny gives one warning line on warnings. afterOpen, when set, runs right after the
/// open and before its outcome is tested. Requires nx >= 1 and ny >= 1.
componentTable readComponentTable(const std::string& path, const std::string& label, int nx, int ny,
                                  std::ostream& console, std::ostream& warnings,
                                  const std::function<void()>& afterOpen = {});

/// The value of one table line, as formatted extraction of a double from the line's text gives
/// it: the first number (leading blanks skipped), 0.0 when the text does not start with one;
/// a blank line leaves value unchanged and returns false. parser is scratch space for the rare
/// lines that need the stream itself.
bool extractValue(const std::string& line, double& value, std::istringstream& parser);

/// Velocity scaling step, in place: where s = bx*bx + by*by + bz*bz exceeds 1e-5, each
/// velocity component is multiplied by 1 minus its own field component squared over s.
void scaleVelocity(componentTable& vx, componentTable& vy, componentTable& vz,
                   const componentTable& bx, const componentTable& by, const componentTable& bz);

/// Cell-by-cell difference a - b of two tables of one size.
componentTable subtractTables(const componentTable& a, const componentTable& b);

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

/// Builds the observed-field grids row by row from the (scaled) tables. Where |bz| <= 1e-6
/// (or bz is NaN) both derived grids hold (0, 0, 1).
obsGrids buildGrids(const componentTable& vx, const componentTable& vy, const componentTable& vz,
                    const componentTable& bx, const componentTable& by, const componentTable& bz);

/// Builds the potential-referenced grids; bxNonPot and byNonPot are bx - bxPot and by - byPot.
potGrids buildPotGrids(const componentTable& vx, const componentTable& vy, const componentTable& vz,
                       const componentTable& bx, const componentTable& by, const componentTable& bz,
                       const componentTable& bxPot, const componentTable& byPot,
                       const componentTable& bxNonPot, const componentTable& byNonPot);
