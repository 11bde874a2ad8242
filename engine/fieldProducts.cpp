/*
 * Derives three products from a gridded field: where lines from the bottom plane end, how lines
 * followed in height wind about each other, and the winding within each plane. The first two hand
 * their seeds to a tracer or follower and then rearrange its per-line results. The third copies
 * each plane into a footpoint grid and evaluates the kernel at every target.
 */
#include "engine/fieldProducts.h"

#include <cmath>

#include <omp.h>

#include "host/hostLimits.h"
#include "kernel/windingKernel.h"

connectivityMap traceConnectivity(const vecField& grid, double threshold,
                                  const traceOptions& options, int threads) {
  connectivityMap map;
  map.nx         = grid.xDimen;
  map.ny         = grid.yDimen;
  const size_t n = static_cast<size_t>(map.nx) * static_cast<size_t>(map.ny);
  map.kind.assign(n, linkKind::notTraced);
  map.conjugate.assign(n, point(0.0, 0.0, 0.0));
  map.length.assign(n, 0.0);
  map.twist.assign(n, 0.0);
  map.reason.assign(n, lineEnd::outside);
  map.steps.assign(n, 0);
  std::vector<point> seeds;
  std::vector<traceDirection> ways;
  // seeds, ways and where grow together, so entry q of each describes the same footpoint; where[q]
  // takes its traced line back to the map entry.
  std::vector<size_t> where;
  for (int j = 0; j < map.ny; j++) {
    for (int i = 0; i < map.nx; i++) {
      const double bz = grid.getField(i, j, 0).getZ();
      // A negative threshold would let bz = 0 through, which has no sign to pick a direction by;
      // the last test excludes it.
      if (std::isfinite(bz) && std::fabs(bz) > threshold && bz != 0.0) {
        seeds.push_back(grid.getPos(i, j, 0));
        ways.push_back(bz > 0.0 ? traceDirection::forward : traceDirection::backward);
        where.push_back(static_cast<size_t>(j) * static_cast<size_t>(map.nx) +
                        static_cast<size_t>(i));
      }
    }
  }
  if (seeds.empty()) {
    return map;
  }
  const std::vector<tracedLine> lines = traceLines(grid, seeds, ways, options, threads);
  for (size_t q = 0; q < lines.size(); q++) {
    // Only the half along the seed's chosen direction is read.
    const lineHalf& h = ways[q] == traceDirection::forward ? lines[q].forward : lines[q].backward;
    const size_t at   = where[q];
    map.conjugate[at] = h.end;
    map.length[at]    = h.length;
    map.twist[at]     = h.twist;
    map.reason[at]    = h.reason;
    map.steps[at]     = h.steps;
    // An end reason other than closed or leftBox counts as lost.
    map.kind[at]      = h.reason == lineEnd::closed    ? linkKind::closed
                        : h.reason == lineEnd::leftBox ? linkKind::open
                                                       : linkKind::lost;
  }
  return map;
}

windingProfile computeWindingProfile(const vecField& grid, const std::vector<point>& seeds,
                                     double ax, double ay, const traceOptions& options,
                                     followMethod method, int threads) {
  windingProfile profile;
  profile.lines = followLines(grid, seeds, options, threads);
  for (int k = 0; k < grid.zDimen; k++) {
    profile.heights.push_back(grid.getPos(0, 0, k).getZ());
  }
  lineTable table(profile.lines.size());
  for (size_t a = 0; a < table.size(); a++) {
    table[a] = profile.lines[a].samples;
  }
  // nx = ny = 2: the kernel's spacings are ax / 1 and ay / 1, its area element ax * ay.
  const windingKernel kernel(0.0, 0.0, ax, ay, 2, 2);
  profile.sums = sweepFollow(kernel, table, method, threads);
  profile.totals.assign(profile.heights.size(), {0.0, 0.0});
  // Added serially in line order: floating-point sums depend on the order of their terms, so a
  // parallel reduction here could change the last digits.
  for (const auto& line : profile.sums) {
    for (size_t k = 0; k < line.size(); k++) {
      profile.totals[k].first += line[k].first;
      profile.totals[k].second += line[k].second;
    }
  }
  return profile;
}

std::vector<std::vector<std::pair<double, double>>> sliceWinding(const vecField& grid,
                                                                 int threads) {
  const int nx = grid.xDimen, ny = grid.yDimen, nz = grid.zDimen;
  const windingKernel kernel(grid.xMin, grid.yMin, grid.xMax - grid.xMin, grid.yMax - grid.yMin, nx,
                             ny);
  std::vector<std::vector<std::pair<double, double>>> out(static_cast<size_t>(nz));
  // One buffer serves all planes: it is refilled serially, and the barrier ending each parallel
  // loop finishes its use before the next plane overwrites it.
  footpointGrid plane(static_cast<size_t>(nx), std::vector<point>(static_cast<size_t>(ny)));
  for (int k = 0; k < nz; k++) {
    for (int i = 0; i < nx; i++) {
      for (int j = 0; j < ny; j++) {
        plane[static_cast<size_t>(i)][static_cast<size_t>(j)] = grid.getField(i, j, k);
      }
    }
    std::vector<std::pair<double, double>>& maps = out[static_cast<size_t>(k)];
    maps.resize(static_cast<size_t>(nx) * static_cast<size_t>(ny));
#pragma omp parallel for num_threads(resolveThreads(threads)) schedule(dynamic, 16)
    // One index covers all targets, i running fastest: with nx = 4, t = 9 gives i = 1 and j = 2,
    // and 2 * 4 + 1 = 9. The bound is multiplied in long long, so it cannot overflow int.
    for (long long t = 0; t < static_cast<long long>(nx) * ny; t++) {
      const int i                  = static_cast<int>(t % nx);
      const int j                  = static_cast<int>(t / nx);
      maps[static_cast<size_t>(t)] = kernel.getWinding(i, j, plane);
    }
  }
  return out;
}
