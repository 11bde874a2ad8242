// The exact sweep: the records of windingKernel::getWindingObs and getWindingObsPot for every
// footpoint of a grid, the same doubles bit for bit, evaluated with each SIMD lane a different
// target footpoint. The hot loop is built once per instruction set; the widest one this CPU runs
// is picked at run time, and every one of them gives the same records.
#pragma once

#include <vector>

#include "engine/windingSweep.h"

/// Instruction sets the hot loop of the exact sweep is built for.
enum class laneTarget {
  portable, ///< two doubles per vector (SSE2 on x86-64), runs on every CPU
  avx2,     ///< four doubles per vector
  avx512,   ///< eight doubles per vector (AVX-512F)
};

/// The targets this build contains, narrowest first, whether this CPU runs them or not; portable
/// is always there.
std::vector<laneTarget> compiledLaneTargets();

/// The targets this build contains and this CPU runs, narrowest first; portable is always there.
std::vector<laneTarget> supportedLaneTargets();

/// The widest supported target: the one the sweeps use when none is named.
laneTarget bestLaneTarget();

/// "portable", "avx2" or "avx512".
const char* laneTargetName(laneTarget target);

/// Doubles per vector of the target, i.e. target footpoints evaluated side by side.
int laneWidth(laneTarget target);

/// The getWindingObs record of every footpoint, as sweepWindingObs returns them, on the named
/// target (a target this CPU cannot run gives way to the widest one it can that is not wider).
/// The grids must match the geometry (checkSweepGrids). options.threads sets the thread count
/// (0: the default); options.progress, when set, is called from the calling thread only.
recordTable sweepLanesObs(const obsGrids& grids, const sweepGeometry& geometry,
                          double fieldThreshold, const sweepOptions& options,
                          laneTarget target = bestLaneTarget());

/// The getWindingObsPot record of every footpoint, as sweepWindingObsPot returns them; target,
/// grids, threads and progress as for sweepLanesObs.
recordTable sweepLanesObsPot(const potGrids& grids, const sweepGeometry& geometry,
                             double fieldThreshold, const sweepOptions& options,
                             laneTarget target = bestLaneTarget());

/// Bytes the exact sweep allocates for an nx by ny grid of records width doubles wide.
double sweepLanesWorkingBytes(int width, long long nx, long long ny);
