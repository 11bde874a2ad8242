/*
 * Computes, for every followed line at every sample, a pair of winding sums against the other
 * lines. sweepFollow checks the table's shape first and then either calls the kernel once per line
 * or hands over to sweepExact. The exact path picks a lane width, copies the line data into padded
 * columns, and runs one kernel call per sample and block of targets. Each thread writes only its
 * own elements of the result, so no locking is needed.
 */
#include "engine/followSweep.h"

#include <cmath>
#include <stdexcept>

#include <omp.h>

#include "engine/followSweepKernel.h"
#include "host/hostLimits.h"

namespace followDetail {

followKernel portableFollow() { return followLanes<2>; }

} // namespace followDetail

namespace {

using followDetail::followKernel;
using pairRows = std::vector<std::vector<std::pair<double, double>>>;

// The kernel of the widest target this build holds that is not wider than the one given
// (which supportedLaneTargets has checked against the CPU).
followKernel kernelFor(laneTarget target, int& width) {
#ifdef TWIST_FOLLOW_WITH_AVX512
  // Each step falls through when its loop was not built in: avx512 without that build gets the
  // four-lane loop if present, otherwise the two-lane one. The width is set with the loop because
  // the caller sizes its blocks from it.
  if (target == laneTarget::avx512) {
    width = 8;
    return followDetail::avx512Follow();
  }
#endif
#ifdef TWIST_FOLLOW_WITH_AVX2
  if (target == laneTarget::avx2 || target == laneTarget::avx512) {
    width = 4;
    return followDetail::avx2Follow();
  }
#endif
  (void)target;
  width = 2;
  return followDetail::portableFollow();
}

// The widest target of the list that is not wider than the one asked for.
laneTarget runnable(laneTarget wanted) {
  laneTarget best = laneTarget::portable;
  // The last entry that fits wins, so this gives the widest one only for a list ordered from
  // narrow to wide.
  for (laneTarget t : supportedLaneTargets()) {
    if (laneWidth(t) <= laneWidth(wanted)) {
      best = t;
    }
  }
  return best;
}

pairRows sweepExact(const windingKernel& kernel, const lineTable& lines, size_t S, int threads,
                    laneTarget target) {
  int W                 = 2;
  const followKernel go = kernelFor(runnable(target), W);
  const size_t L        = lines.size();
  const size_t span     = static_cast<size_t>(W) * followDetail::followBlocks;
  // Rounds the line count up to whole blocks, as a kernel call loads full vectors. With W = 4 a
  // block is 8 lanes, so 9 lines give 16 columns.
  const size_t Lp       = (L + span - 1) / span * span;
  // Sample-major columns: sample s of line k at [s * Lp + k]; padding lanes are never targets
  // whose sums are kept, and never sources (the loop stops at L).
  std::vector<double> x(S * Lp, 0.0), y(S * Lp, 0.0), sx(S * Lp, 0.0), sy(S * Lp, 0.0);
  std::vector<long long> ok(S * Lp, 0), tok(S * Lp, 0);
  std::vector<double> z0(Lp, 0.0);
#pragma omp parallel for num_threads(resolveThreads(threads)) schedule(static)
  for (long long kk = 0; kk < static_cast<long long>(L); kk++) {
    const size_t k = static_cast<size_t>(kk);
    z0[k]          = lines[k][0].second.getZ();
    for (size_t s = 0; s < S; s++) {
      const point& P  = lines[k][s].first;
      const point& F  = lines[k][s].second;
      const size_t at = s * Lp + k;
      x[at]           = P.getX();
      y[at]           = P.getY();
      // A zero F.z gives an infinity or NaN here; the masks below keep such terms out of the sums.
      sx[at]          = F.getX() / F.getZ();
      sy[at]          = F.getY() / F.getZ();
      // The masks are all ones or all zeros because the kernel ANDs them with the bits of each
      // term. A line with |F.z| = 5e-13 still counts as a source but gets no sums as a target.
      ok[at]          = std::fabs(F.getZ()) > 1e-13 ? -1 : 0;
      tok[at]         = std::fabs(F.getZ()) > 1e-12 ? -1 : 0;
    }
  }
  pairRows sums(L, std::vector<std::pair<double, double>>(S));
  const double area      = kernel.getDx() * kernel.getDy();
  const double invTwoPi  = kernel.getInvTwoPi();
  const long long blocks = static_cast<long long>(Lp / span);
  const long long items  = blocks * static_cast<long long>(S);
  const int count        = static_cast<int>(L);
#pragma omp parallel for num_threads(resolveThreads(threads)) schedule(dynamic, 4)
  for (long long item = 0; item < items; item++) {
    // One index covers samples and blocks. For 9 lines and W = 4 there are 2 blocks, so item 5 is
    // sample 2 with targets from a0 = 8.
    const size_t s = static_cast<size_t>(item / blocks);
    const int a0   = static_cast<int>(item % blocks) * static_cast<int>(span);
    const size_t o = s * Lp;
    const followDetail::sampleColumns c{x.data() + o,  y.data() + o,  sx.data() + o,
                                        sy.data() + o, ok.data() + o, tok.data() + o};
    double first[8 * followDetail::followBlocks], second[8 * followDetail::followBlocks];
    go(c, z0.data(), count, a0, area, first, second);
    // Stops at the last real line, which drops the sums of the padding lanes.
    for (int l = 0; l < static_cast<int>(span) && a0 + l < count; l++) {
      sums[static_cast<size_t>(a0) + static_cast<size_t>(l)][s] = {invTwoPi * first[l],
                                                                   invTwoPi * second[l]};
    }
  }
  return sums;
}

} // namespace

pairRows sweepFollow(const windingKernel& kernel, const lineTable& lines, followMethod method,
                     int threads, laneTarget target) {
  const size_t S = lines.empty() ? 0 : lines[0].size();
  // Checked before any parallel loop, since an exception may not leave an OpenMP region, and
  // sweepExact indexes every line up to S.
  for (const lineSamples& line : lines) {
    if (line.size() != S) {
      throw std::invalid_argument("followed lines must all hold the same number of samples");
    }
  }
  // Returns one empty row per line. sweepExact relies on this: it reads sample 0 of each line and
  // divides by a block count that must not be zero.
  if (lines.empty() || S == 0) {
    return pairRows(lines.size());
  }
  if (method == followMethod::exact) {
    return sweepExact(kernel, lines, S, threads, target);
  }
  pairRows sums(lines.size());
  const long long L = static_cast<long long>(lines.size());
#pragma omp parallel for num_threads(resolveThreads(threads)) schedule(dynamic, 1)
  for (long long a = 0; a < L; a++) {
    const size_t at = static_cast<size_t>(a);
    sums[at]        = kernel.getWindingFollowFullZ(lines[at], static_cast<int>(a), lines);
  }
  return sums;
}
