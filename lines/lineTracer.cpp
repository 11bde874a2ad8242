/*
 * Checks a grid and its tracing options, then runs the integrators of lineTracerDetail on each
 * seed, shared out over OpenMP threads. Both entry points do their checks before the parallel
 * region, since an exception may not leave such a region. Inside it, each thread wraps the one
 * shared grid in its own gridSource, through which the integrators ask for field values. Results
 * are stored by seed index, so their order is that of the seeds whichever thread did the work.
 */
#include "lines/lineTracer.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include <omp.h>

#include "host/hostLimits.h"
#include "lines/lineTracerDetail.h"

using lineTracerDetail::box;

namespace {

// The grid's interpolators as a field source. The interpolators take the grid by non-const
// reference but only read it; each thread has its own interpolate object.
struct gridSource {
  vecField& grid;
  bool tricubic;
  interpolate at;
  // Works on a copy, so the caller's point stays as it is. False during a step makes the
  // integrator halve the step and retry, which is how a line closes in on the edge of the grid.
  bool field(const point& p, point& B) {
    point q      = p;
    bool outside = false;
    B            = tricubic ? at.getFieldTricubic(q, outside, grid) : at.getField(q, outside, grid);
    return !outside;
  }
  point current(const point& p) {
    point q = p;
    return at.current(q, grid);
  }
};

box boxOf(const vecField& g) { return box{{g.xMin, g.yMin, g.zMin}, {g.xMax, g.yMax, g.zMax}}; }

// The length unit of the error control: with spacings 1, 1 and 0.5 and a tolerance of 1e-8, a
// step's error bound is 5e-9.
double smallestSpacing(const vecField& g) { return std::min({g.xSpacing, g.ySpacing, g.zSpacing}); }

void checkGrid(const vecField& grid, const traceOptions& o) {
  if (!grid.isFilled() || grid.xDimen < 3 || grid.yDimen < 3 || grid.zDimen < 3) {
    throw std::invalid_argument("field lines need a filled grid of at least 3 samples per axis");
  }
  if (o.interpolation == fieldInterpolation::tricubic &&
      (!grid.hasInverseWeights() ||
       grid.xyzDerivLow.size() != static_cast<size_t>(grid.chunkSize))) {
    throw std::invalid_argument("tricubic field lines need the grid's derivative tables");
  }
  // The negated comparison refuses NaN too; the error norm is divided by the tolerance, so zero
  // cannot be allowed.
  if (!(o.tolerance > 0.0) || o.maxSteps < 1) {
    throw std::invalid_argument("the tolerance must be positive and the step limit at least 1");
  }
}

} // namespace

const char* lineEndName(lineEnd reason) {
  switch (reason) {
  case lineEnd::leftBox:
    return "left box";
  case lineEnd::closed:
    return "closed";
  case lineEnd::weakField:
    return "weak field";
  case lineEnd::lengthLimit:
    return "length limit";
  case lineEnd::stepLimit:
    return "step limit";
  case lineEnd::outside:
    return "outside";
  case lineEnd::reachedTop:
    return "reached top";
  case lineEnd::turnedOver:
    return "turned over";
  case lineEnd::stalled:
    return "stalled";
  }
  return "?";
}

std::vector<tracedLine> traceLines(const vecField& grid, const std::vector<point>& seeds,
                                   const std::vector<traceDirection>& directions,
                                   const traceOptions& options, int threads) {
  checkGrid(grid, options);
  // An empty directions vector passes only when there are no seeds, and then the loop never reads
  // it.
  if (directions.size() != 1 && directions.size() != seeds.size()) {
    throw std::invalid_argument("one direction, or one per seed");
  }
  // The two parts of the table must together hold one entry per grid sample. The cast comes first
  // so that the product is formed in size_t, not int.
  if (options.twist && grid.currentHigh.size() + grid.currentLow.size() !=
                           static_cast<size_t>(grid.xDimen) * grid.yDimen * grid.zDimen) {
    throw std::invalid_argument("the twist number needs the grid's current table");
  }
  const box bounds  = boxOf(grid);
  const double cell = smallestSpacing(grid);
  double maxLength  = options.maxLength;
  // Zero, a negative value and NaN all select the default: a box of 3 by 4 by 12 has diagonal 13,
  // so the limit is 260.
  if (!(maxLength > 0.0)) {
    const double wx = grid.xMax - grid.xMin, wy = grid.yMax - grid.yMin, wz = grid.zMax - grid.zMin;
    maxLength = 20.0 * std::sqrt(wx * wx + wy * wy + wz * wz);
  }
  std::vector<tracedLine> lines(seeds.size());
  vecField& shared  = const_cast<vecField&>(grid);
  const long long n = static_cast<long long>(seeds.size());
#pragma omp parallel num_threads(resolveThreads(threads))
  {
    gridSource src{shared, options.interpolation == fieldInterpolation::tricubic, {}};
#pragma omp for schedule(dynamic, 16)
    for (long long q = 0; q < n; q++) {
      const size_t at          = static_cast<size_t>(q);
      const traceDirection way = directions.size() == 1 ? directions[0] : directions[at];
      tracedLine& line         = lines[at];
      line.seed                = seeds[at];
      // A half that is not traced keeps these ends and its default reason; a traced one is
      // replaced whole below.
      line.forward.end         = seeds[at];
      line.backward.end        = seeds[at];
      if (way != traceDirection::backward) {
        line.forward =
            lineTracerDetail::traceHalf(src, bounds, seeds[at], 1.0, options, cell, maxLength);
      }
      if (way != traceDirection::forward) {
        line.backward =
            lineTracerDetail::traceHalf(src, bounds, seeds[at], -1.0, options, cell, maxLength);
      }
    }
  }
  return lines;
}

std::vector<followedLine> followLines(const vecField& grid, const std::vector<point>& seeds,
                                      const traceOptions& options, int threads) {
  checkGrid(grid, options);
  std::vector<double> heights(static_cast<size_t>(grid.zDimen));
  for (int k = 0; k < grid.zDimen; k++) {
    heights[static_cast<size_t>(k)] = grid.getPos(0, 0, k).getZ();
  }
  for (const point& seed : seeds) {
    // The comparison is exact, because followHeight takes only x and y from the seed and starts at
    // heights[0]: a seed at another height would be moved without notice.
    if (!(seed.getZ() == heights[0])) {
      throw std::invalid_argument("lines followed in height start on the bottom plane");
    }
  }
  const double cell = smallestSpacing(grid);
  std::vector<followedLine> lines(seeds.size());
  vecField& shared  = const_cast<vecField&>(grid);
  const long long n = static_cast<long long>(seeds.size());
#pragma omp parallel num_threads(resolveThreads(threads))
  {
    gridSource src{shared, options.interpolation == fieldInterpolation::tricubic, {}};
#pragma omp for schedule(dynamic, 16)
    for (long long q = 0; q < n; q++) {
      const size_t at = static_cast<size_t>(q);
      // No box is passed: leaving the grid shows up as a field call that returns false.
      lines[at]       = lineTracerDetail::followHeight(src, seeds[at], heights, options, cell);
    }
  }
  return lines;
}
