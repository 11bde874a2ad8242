#include "engine/footpointGrids.h"

#include <cmath>

void scaleVelocity(componentTable& vx, componentTable& vy, componentTable& vz,
                   const componentTable& bx, const componentTable& by, const componentTable& bz) {
  for (size_t i = 0; i < vx.size(); i++) {
    for (size_t j = 0; j < vx[i].size(); j++) {
      const double x = bx[i][j];
      const double y = by[i][j];
      const double z = bz[i][j];
      const double s = x * x + y * y + z * z;
      if (s > 1e-5) {
        vx[i][j] = vx[i][j] * (1.0 - x * x / s);
        vy[i][j] = vy[i][j] * (1.0 - y * y / s);
        vz[i][j] = vz[i][j] * (1.0 - z * z / s);
      }
    }
  }
}

componentTable subtractTables(const componentTable& a, const componentTable& b) {
  componentTable difference = a;
  for (size_t i = 0; i < a.size(); i++) {
    for (size_t j = 0; j < a[i].size(); j++) {
      difference[i][j] = a[i][j] - b[i][j];
    }
  }
  return difference;
}

namespace {

// The footpoint velocity (vx - a, vy - b, 1) and the field-aligned part (a, b, 1) of the
// velocity for the horizontal field (hx, hy), with a = (vz hx) / bz and b = (vz hy) / bz; both
// (0, 0, 1) where |bz| is at most 1e-6 or NaN.
void derivedPoints(double vx, double vy, double vz, double hx, double hy, double bz,
                   point& footpointVelocity, point& alignedVelocity) {
  if (std::fabs(bz) > 1e-6) {
    const double a    = (vz * hx) / bz;
    const double b    = (vz * hy) / bz;
    footpointVelocity = point(vx - a, vy - b, 1.0);
    alignedVelocity   = point(a, b, 1.0);
  } else {
    footpointVelocity = point(0.0, 0.0, 1.0);
    alignedVelocity   = point(0.0, 0.0, 1.0);
  }
}

} // namespace

obsGrids buildGrids(const componentTable& vx, const componentTable& vy, const componentTable& vz,
                    const componentTable& bx, const componentTable& by, const componentTable& bz) {
  obsGrids grids;
  const size_t nx = vx.size();
  grids.fieldGrid.reserve(nx);
  grids.velocityGrid.reserve(nx);
  grids.footpointVelocityGrid.reserve(nx);
  grids.alignedVelocityGrid.reserve(nx);
  for (size_t i = 0; i < nx; i++) {
    const size_t ny = vx[i].size();
    std::vector<point> field(ny), velocity(ny), footpoint(ny), aligned(ny);
    for (size_t j = 0; j < ny; j++) {
      field[j]    = point(bx[i][j], by[i][j], bz[i][j]);
      velocity[j] = point(vx[i][j], vy[i][j], vz[i][j]);
      derivedPoints(vx[i][j], vy[i][j], vz[i][j], bx[i][j], by[i][j], bz[i][j], footpoint[j],
                    aligned[j]);
    }
    grids.fieldGrid.push_back(std::move(field));
    grids.velocityGrid.push_back(std::move(velocity));
    grids.footpointVelocityGrid.push_back(std::move(footpoint));
    grids.alignedVelocityGrid.push_back(std::move(aligned));
  }
  return grids;
}

potGrids buildPotGrids(const componentTable& vx, const componentTable& vy, const componentTable& vz,
                       const componentTable& bx, const componentTable& by, const componentTable& bz,
                       const componentTable& bxPot, const componentTable& byPot) {
  const componentTable bxNonPot = subtractTables(bx, bxPot);
  const componentTable byNonPot = subtractTables(by, byPot);
  potGrids grids;
  const size_t nx = vx.size();
  for (size_t i = 0; i < nx; i++) {
    const size_t ny = vx[i].size();
    std::vector<point> field(ny), velocity(ny), nonPotFootpoint(ny), nonPotAligned(ny),
        potFootpoint(ny), potAligned(ny);
    for (size_t j = 0; j < ny; j++) {
      field[j]    = point(bx[i][j], by[i][j], bz[i][j]);
      velocity[j] = point(vx[i][j], vy[i][j], vz[i][j]);
      derivedPoints(vx[i][j], vy[i][j], vz[i][j], bxNonPot[i][j], byNonPot[i][j], bz[i][j],
                    nonPotFootpoint[j], nonPotAligned[j]);
      derivedPoints(vx[i][j], vy[i][j], vz[i][j], bxPot[i][j], byPot[i][j], bz[i][j],
                    potFootpoint[j], potAligned[j]);
    }
    grids.fieldGrid.push_back(std::move(field));
    grids.velocityGrid.push_back(std::move(velocity));
    grids.nonPotFootpointVelocityGrid.push_back(std::move(nonPotFootpoint));
    grids.nonPotAlignedVelocityGrid.push_back(std::move(nonPotAligned));
    grids.potFootpointVelocityGrid.push_back(std::move(potFootpoint));
    grids.potAlignedVelocityGrid.push_back(std::move(potAligned));
  }
  return grids;
}
