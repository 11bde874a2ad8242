// Internals of the exact sweep, shared between its driver (sweepLanes.cpp) and the hot loop
// built once per instruction set (sweepLanesKernel.cpp and its per-target wrappers): the
// prepared source table, the blocks of targets and the table of hot-loop builds. Not installed
// and not for other callers; the public entry is sweepLanes.h.
#pragma once

#include <cstdint>

namespace lanesDetail {

/// Slots (doubles) of one admitted footpoint's row in the source table, in this order.
enum sourceSlot : int {
  slotY      = 0, ///< y of the footpoint, j * dy + yOrigin
  slotColumn = 1, ///< its column j, as a double
  slotBz     = 2, ///< field z
  slotSign   = 3, ///< sgn of field z: -1, 0 or 1
  slotMotion = 4, ///< first of the x, y pairs of the motion grids, in the kernel's grid order
};

/// The prepared sweep: coordinate tables and the admitted footpoints (field magnitude above the
/// threshold) in sweep order, each a row of stride doubles laid out as sourceSlot says.
struct lanesColumns {
  int nx                = 0;
  int ny                = 0;
  double dx             = 0.0;
  double dy             = 0.0;
  double invTwoPi       = 0.0;
  const double* x       = nullptr; ///< nx values i * dx + xOrigin
  const double* y       = nullptr; ///< ny values j * dy + yOrigin
  bool yFinite          = false;   ///< every y finite: then d2 >= rx * rx for every pair
  bool rowColumn        = true;    ///< each target's row and column are left out of its sums
  int stride            = 0;       ///< doubles per admitted footpoint
  const double* sources = nullptr; ///< admitted footpoints, i outer, j inner
  const int64_t* rowStart =
      nullptr; ///< nx + 1 offsets: row i is sources [rowStart[i], rowStart[i + 1])
  const int64_t* position = nullptr; ///< per footpoint i * ny + j: its index in sources, or -1
  int width               = 0;       ///< doubles per record
  double* values          = nullptr; ///< the records of the target rows from firstRow on
  int firstRow            = 0;       ///< record (i, j) at ((i - firstRow) * ny + j) * width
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
