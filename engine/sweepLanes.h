// The exact sweep: the records of windingKernel::getWindingObs and getWindingObsPot for every
// footpoint of a grid, the same doubles bit for bit, evaluated with each SIMD lane a different
// target footpoint. The hot loop is built once per instruction set; the widest one this CPU runs
// is picked at run time, and every one of them gives the same records.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/windingSweep.h"

/// Instruction sets the hot loop of the exact sweep is built for.
enum class laneTarget {
  portable, ///< two doubles per vector (SSE2 on x86-64), runs on every CPU
  avx2,     ///< four doubles per vector
  avx512,   ///< eight doubles per vector (AVX-512F)
};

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

// Between the sweep driver (sweepLanes.cpp) and the hot loop built per instruction set
// (sweepLanesKernel.cpp and its per-target wrappers). Not for other callers.
namespace lanesDetail {

/// Fields of one admitted footpoint's row in the source table, in this order.
enum sourceField : int {
  fieldY      = 0, ///< y of the footpoint, j * dy + yOrigin
  fieldColumn = 1, ///< its column j, as a double
  fieldBz     = 2, ///< field z
  fieldSign   = 3, ///< sgn of field z: -1, 0 or 1
  fieldMotion = 4, ///< first of the x, y pairs of the motion grids, in the kernel's grid order
};

/// The prepared sweep: coordinate tables and the admitted footpoints (field magnitude above the
/// threshold) in sweep order, each a row of stride doubles laid out as sourceField says.
struct lanesColumns {
  int nx                = 0;
  int ny                = 0;
  double dx             = 0.0;
  double dy             = 0.0;
  double invTwoPi       = 0.0;
  const double* x       = nullptr; ///< nx values i * dx + xOrigin
  const double* y       = nullptr; ///< ny values j * dy + yOrigin
  bool yFinite          = false;   ///< every y finite: then d2 >= rx * rx for every pair
  int stride            = 0;       ///< doubles per admitted footpoint
  const double* sources = nullptr; ///< admitted footpoints, i outer, j inner
  const int64_t* rowStart =
      nullptr; ///< nx + 1 offsets: row i is sources [rowStart[i], rowStart[i + 1])
  const int64_t* position = nullptr; ///< per footpoint i * ny + j: its index in sources, or -1
  int width               = 0;       ///< doubles per record
  double* values          = nullptr; ///< the records, footpoint (i, j) at (i * ny + j) * width
};

/// A block of targets: the admitted footpoints sources [first, first + count) of row p.
struct lanesItem {
  int p         = 0;
  int64_t first = 0;
  int count     = 0;
};

/// Sweeps all sources for the targets of one item and writes their sums into the records.
using itemSweep = void (*)(const lanesColumns& columns, const lanesItem& item);

/// One build of the hot loop.
struct lanesKernels {
  int width;          ///< doubles per vector
  int maxItemTargets; ///< the most targets an item may hold
  itemSweep obs;      ///< the getWindingObs sums (6 per record)
  itemSweep pot;      ///< the getWindingObsPot sums (14 per record)
};

lanesKernels portableKernels();
lanesKernels avx2Kernels();
lanesKernels avx512Kernels();

} // namespace lanesDetail
