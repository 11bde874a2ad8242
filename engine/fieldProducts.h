// Products of field lines in a gridded field: the connectivity of the bottom plane's
// footpoints (conjugate footpoint, open, closed or lost, length, twist number), the winding of
// lines followed in height about each other, and the slope winding of every height plane.
// They combine the tracer (lines/) with the winding kernel and the followed-line engine.
#pragma once

#include <utility>
#include <vector>

#include "engine/followSweep.h"
#include "field/fieldCube.h"
#include "lines/lineTracer.h"

/// What became of the line rooted at a footpoint.
enum class linkKind : signed char {
  notTraced = 0, ///< |bz| not above the threshold, or bz not finite
  closed    = 1, ///< returned to the bottom plane
  open      = 2, ///< left through the top or a side
  lost      = 3, ///< ended inside the box (weak field, length or step limit)
};

/// Connectivity of the bottom plane (k = 0) of a grid: entries [j * nx + i].
struct connectivityMap {
  int nx = 0;                   ///< footpoints along x
  int ny = 0;                   ///< footpoints along y
  std::vector<linkKind> kind;   ///< what the line did
  std::vector<point> conjugate; ///< where it ended (the conjugate footpoint when closed)
  std::vector<double> length;   ///< arc length, grid units (0 where not traced)
  std::vector<double> twist;    ///< (1/4 pi) int (J.B) / |B|^2 dl (0 where not traced)
  std::vector<lineEnd> reason;  ///< the tracer's end reason (outside where not traced)
  std::vector<int> steps;       ///< accepted steps
};

/// Traces, from every footpoint of the bottom plane with |bz| > threshold, the line along
/// sign(bz) B (forward where bz > 0, backward where bz < 0), with the twist number when
/// options.twist is set. Threads as traceLines.
connectivityMap traceConnectivity(const vecField& grid, double threshold,
                                  const traceOptions& options, int threads);

/// The winding of lines followed in height about each other.
struct windingProfile {
  std::vector<double> heights; ///< z of each grid plane
  /// sums[a][k]: line a's pair (winding, helicity) at height k, getWindingFollow with line a's
  /// own position, over the kernel's area element (the first sum weights every other line by
  /// 1, the second by its field z at the seed).
  std::vector<std::vector<std::pair<double, double>>> sums;
  /// totals[k]: the sums of sums[a][k] over a, in line order, one double each.
  std::vector<std::pair<double, double>> totals;
  std::vector<followedLine> lines; ///< the followed lines
};

/// Follows every seed (on the bottom plane) in height and sums each line's winding about the
/// others at every grid height, with area element ax * ay, by the method given (both give the
/// same doubles). A line that has ended carries zero field from then on, so the kernel's z
/// test leaves it out.
windingProfile computeWindingProfile(const vecField& grid, const std::vector<point>& seeds,
                                     double ax, double ay, const traceOptions& options,
                                     followMethod method, int threads);

/// Slope winding of every height plane: result[k][j * nx + i] is windingKernel::getWinding of
/// target (i, j) over plane k's field vectors, with the grid's geometry. O((nx ny)^2) per
/// plane, targets shared out over threads.
std::vector<std::vector<std::pair<double, double>>> sliceWinding(const vecField& grid, int threads);
