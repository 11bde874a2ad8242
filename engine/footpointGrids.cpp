/*
 * Prepares velocity tables and turns them, with the field tables, into the point grids of the two
 * maps. The velocity is first changed in place by projectVelocity, if wanted, and the result is
 * then passed to buildGrids or buildPotGrids, which only read their tables. All the loops over
 * cells go through forEachRow, where a row is the unit of work and is written by one thread. Row
 * lengths come from vx, so every other table must be at least as large.
 */
#include "engine/footpointGrids.h"

#include "host/hostLimits.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>

namespace {

// Calls row(i) for every i < rows on up to threads threads, rows handed out one at a time; a
// failure of any call (std::bad_alloc) is rethrown here once all threads have ended. Rows are
// independent, so what they hold does not depend on which thread made them.
template <class rowFunction> void forEachRow(size_t rows, int threads, const rowFunction& row) {
  // Shared by all workers: each next++ hands out a different row, so no row is done twice or
  // skipped unless a call fails.
  std::atomic<size_t> next{0};
  std::atomic<bool> failed{false};
  std::exception_ptr failure;
  const auto work = [&] {
    try {
      // After a failure no new row is started, but rows already under way on other threads run to
      // their end. The tables may then be partly updated.
      for (size_t i = next++; i < rows && !failed; i = next++) {
        row(i);
      }
    } catch (...) {
      // exchange lets only the first failing thread store its exception, so failure has a single
      // writer.
      if (!failed.exchange(true)) {
        failure = std::current_exception();
      }
    }
  };
  // Never asks for more threads than rows, and treats a count of zero or less as 1: 3 rows with 8
  // threads use 3.
  runOnThreads(std::min(rows, static_cast<size_t>(std::max(threads, 1))), work);
  if (failure) {
    std::rethrow_exception(failure);
  }
}

} // namespace

// Each component is scaled by its own factor, which is not the same as removing the part along the
// field. For v = (1, 1, 1) and b = (3, 0, 4), s is 25 and the factors are 0.64, 1 and 0.36, giving
// (0.64, 1, 0.36); the perpendicular projection gives (0.16, 1, -0.12).
void scaleVelocity(componentTable& vx, componentTable& vy, componentTable& vz,
                   const componentTable& bx, const componentTable& by, const componentTable& bz,
                   int threads) {
  forEachRow(vx.size(), threads, [&](size_t i) {
    for (size_t j = 0; j < vx[i].size(); j++) {
      const double x = bx[i][j];
      const double y = by[i][j];
      const double z = bz[i][j];
      const double s = x * x + y * y + z * z;
      // Also false for a NaN, so cells with a weak or undefined field keep their velocity.
      if (s > 1e-5) {
        vx[i][j] = vx[i][j] * (1.0 - x * x / s);
        vy[i][j] = vy[i][j] * (1.0 - y * y / s);
        vz[i][j] = vz[i][j] * (1.0 - z * z / s);
      }
    }
  });
}

// The match is exact and case-sensitive. For an unknown name projection keeps the value it had, so
// the caller must look at the result before using it.
bool parseVelocityProjection(const std::string& name, velocityProjection& projection) {
  if (name == "scaled") {
    projection = velocityProjection::scaled;
  } else if (name == "perpendicular") {
    projection = velocityProjection::perpendicular;
  } else if (name == "none") {
    projection = velocityProjection::none;
  } else {
    return false;
  }
  return true;
}

void projectVelocity(velocityProjection projection, componentTable& vx, componentTable& vy,
                     componentTable& vz, const componentTable& bx, const componentTable& by,
                     const componentTable& bz, int threads) {
  // Only the perpendicular case leaves the switch and reaches the loop below.
  switch (projection) {
  case velocityProjection::scaled:
    scaleVelocity(vx, vy, vz, bx, by, bz, threads);
    return;
  case velocityProjection::none:
    return;
  case velocityProjection::perpendicular:
    break;
  }
  forEachRow(vx.size(), threads, [&](size_t i) {
    for (size_t j = 0; j < vx[i].size(); j++) {
      const double x = bx[i][j];
      const double y = by[i][j];
      const double z = bz[i][j];
      const double s = x * x + y * y + z * z;
      if (s > 0.0) {
        // d has to be taken from all three old components before any is overwritten. For v = (1,
        // 1, 1) and b = (3, 0, 4) it is 7 / 25 = 0.28.
        const double d = (vx[i][j] * x + vy[i][j] * y + vz[i][j] * z) / s;
        vx[i][j]       = vx[i][j] - d * x;
        vy[i][j]       = vy[i][j] - d * y;
        vz[i][j]       = vz[i][j] - d * z;
      }
    }
  });
}

namespace {

// The footpoint velocity (vx - a, vy - b, 1) and the field-aligned part (a, b, 1) of the
// velocity for the horizontal field (hx, hy), with a = (vz hx) / bz and b = (vz hy) / bz; both
// (0, 0, 1) where |bz| is at most 1e-6 or NaN.
void derivedPoints(double vx, double vy, double vz, double hx, double hy, double bz,
                   point& footpointVelocity, point& alignedVelocity) {
  // Written so that a NaN bz fails the test and takes the fallback. For v = (1, 2, 3), h = (4, 0)
  // and bz = 2, a is 6 and b is 0, so the footpoint velocity is (-5, 2, 1) and the aligned one (6,
  // 0, 1).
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
                    const componentTable& bx, const componentTable& by, const componentTable& bz,
                    int threads) {
  obsGrids grids;
  const size_t nx = vx.size();
  // The outer vectors get their full size before the threads start; after that each thread
  // replaces only its own row i and nothing is resized.
  grids.fieldGrid.resize(nx);
  grids.velocityGrid.resize(nx);
  grids.footpointVelocityGrid.resize(nx);
  grids.alignedVelocityGrid.resize(nx);
  forEachRow(nx, threads, [&](size_t i) {
    const size_t ny = vx[i].size();
    // The rows are built locally, so a failed allocation happens inside forEachRow and reaches the
    // caller as an exception.
    std::vector<point> field(ny), velocity(ny), footpoint(ny), aligned(ny);
    for (size_t j = 0; j < ny; j++) {
      field[j]    = point(bx[i][j], by[i][j], bz[i][j]);
      velocity[j] = point(vx[i][j], vy[i][j], vz[i][j]);
      derivedPoints(vx[i][j], vy[i][j], vz[i][j], bx[i][j], by[i][j], bz[i][j], footpoint[j],
                    aligned[j]);
    }
    // Moving hands over the row's memory without copying its points.
    grids.fieldGrid[i]             = std::move(field);
    grids.velocityGrid[i]          = std::move(velocity);
    grids.footpointVelocityGrid[i] = std::move(footpoint);
    grids.alignedVelocityGrid[i]   = std::move(aligned);
  });
  return grids;
}

potGrids buildPotGrids(const componentTable& vx, const componentTable& vy, const componentTable& vz,
                       const componentTable& bx, const componentTable& by, const componentTable& bz,
                       const componentTable& bxPot, const componentTable& byPot, int threads) {
  potGrids grids;
  const size_t nx = vx.size();
  // All six grids need nx rows before the loop assigns to them by index.
  for (footpointGrid* grid : {&grids.fieldGrid, &grids.velocityGrid,
                              &grids.nonPotFootpointVelocityGrid, &grids.nonPotAlignedVelocityGrid,
                              &grids.potFootpointVelocityGrid, &grids.potAlignedVelocityGrid}) {
    grid->resize(nx);
  }
  forEachRow(nx, threads, [&](size_t i) {
    const size_t ny = vx[i].size();
    std::vector<point> field(ny), velocity(ny), nonPotFootpoint(ny), nonPotAligned(ny),
        potFootpoint(ny), potAligned(ny);
    for (size_t j = 0; j < ny; j++) {
      field[j]    = point(bx[i][j], by[i][j], bz[i][j]);
      velocity[j] = point(vx[i][j], vy[i][j], vz[i][j]);
      // The non-potential part of the horizontal field, cell by cell.
      const double bxNonPot = bx[i][j] - bxPot[i][j];
      const double byNonPot = by[i][j] - byPot[i][j];
      // Both families use the full velocity and the full bz; only the horizontal field differs.
      // With vx = 1, vz = 2, bx = 5, bxPot = 3 and bz = 4, the aligned x parts are 1 and 1.5,
      // which add up to vz bx / bz = 2.5, while the footpoint x parts are 0 and -0.5.
      derivedPoints(vx[i][j], vy[i][j], vz[i][j], bxNonPot, byNonPot, bz[i][j], nonPotFootpoint[j],
                    nonPotAligned[j]);
      derivedPoints(vx[i][j], vy[i][j], vz[i][j], bxPot[i][j], byPot[i][j], bz[i][j],
                    potFootpoint[j], potAligned[j]);
    }
    grids.fieldGrid[i]                   = std::move(field);
    grids.velocityGrid[i]                = std::move(velocity);
    grids.nonPotFootpointVelocityGrid[i] = std::move(nonPotFootpoint);
    grids.nonPotAlignedVelocityGrid[i]   = std::move(nonPotAligned);
    grids.potFootpointVelocityGrid[i]    = std::move(potFootpoint);
    grids.potAlignedVelocityGrid[i]      = std::move(potAligned);
  });
  return grids;
}
