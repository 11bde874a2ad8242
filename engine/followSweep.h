// Winding of followed field lines about each other, for every line at every sample: the pairs
// windingKernel::getWindingFollowFullZ gives with each line as its own reference, either by
// calling it per line (literal) or by an exact engine that gives the same doubles bit for bit
// with each SIMD lane a different target line. Lines are shared out over threads; a line's
// sums are never split, so results do not depend on the number of threads.
#pragma once

#include <utility>
#include <vector>

#include "engine/sweepLanes.h"
#include "kernel/windingKernel.h"

/// How the followed-line sums are evaluated.
enum class followMethod {
  literal, ///< kernel.getWindingFollowFullZ(lines[a], a, lines) for each line a
  exact,   ///< the lanes engine: the same doubles, O(L^2 S) pair visits in vectors
};

/// sums[a][s]: the pair of getWindingFollow(lines[a][s].first, a, s, lines), for L lines of S
/// samples each (all lines must hold the same number of samples; std::invalid_argument
/// otherwise). The area element and invTwoPi come from the kernel. O(L^2 S) pair visits,
/// on resolveThreads(threads) threads; the exact engine runs on the given lane target (the
/// widest this CPU runs by default).
std::vector<std::vector<std::pair<double, double>>>
sweepFollow(const windingKernel& kernel, const lineTable& lines, followMethod method, int threads,
            laneTarget target = bestLaneTarget());
