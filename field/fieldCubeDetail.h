// Internals of the gridded field shared by its source files: where a flat index lives in the
// sample chunks and in the Low/High tables, and the stream forms of the two file readers.
// Not installed; nothing outside field/ (but its tests and fuzz targets) includes it.
#pragma once

#include <climits>
#include <cmath>
#include <istream>
#include <vector>

#include "field/fieldCube.h"

namespace fieldCubeDetail {

/// The eight sample chunks in flat order; pointers to members keep copies of a grid sound.
extern std::vector<vecFieldPoint> vecField::*const sampleChunks[8];

/// Flat index of sample (i, j, k), -1 outside the grid.
inline long long flatIndex(const vecField& grid, int i, int j, int k) {
  if (i < 0 || i >= grid.xDimen || j < 0 || j >= grid.yDimen || k < 0 || k >= grid.zDimen) {
    return -1;
  }
  return i + static_cast<long long>(grid.xDimen) * (j + static_cast<long long>(grid.yDimen) * k);
}

/// The chunk of flat index n >= 0 for chunk length size: how many of the bounds size,
/// 2 size, ... 7 size n reaches, which is where a search upward from chunk 0 stops. For
/// size > 0 that is n / size up to 7; for size <= 0 every bound is reached.
inline int chunkOf(long long n, long long size) {
  if (size <= 0) {
    return 7;
  }
  const long long c = n / size;
  return c < 7 ? static_cast<int>(c) : 7;
}

/// The sample of flat index n with chunk length size; nullptr for n < 0 or a slot that its
/// chunk does not hold.
inline const vecFieldPoint* sampleAt(const vecField& grid, long long n, long long size) {
  if (n < 0) {
    return nullptr;
  }
  const int c                             = chunkOf(n, size);
  const std::vector<vecFieldPoint>& chunk = grid.*sampleChunks[c];
  const long long slot                    = n - c * size;
  if (slot < 0 || slot >= static_cast<long long>(chunk.size())) {
    return nullptr;
  }
  return &chunk[static_cast<size_t>(slot)];
}

/// floor(t) as an int, raised by one when t lies less than 1e-05 below the next integer. A NaN
/// and quotients beyond the int range map to the ends of the range instead of overflowing.
/// The truncation and the one-step correction give floor exactly on that range.
inline int cellIndex(double t) {
  if (!(t >= -2147483648.0)) {
    return INT_MIN;
  }
  if (t >= 2147483646.0) {
    return INT_MAX - 1;
  }
  int i = static_cast<int>(t);
  if (static_cast<double>(i) > t) {
    i = i - 1;
  }
  if (std::fabs(static_cast<double>(i + 1) - t) < 1e-05) {
    i = i + 1;
  }
  return i;
}

/// Entry of flat index n in a table split at `split`: Low slot n below it, High slot
/// n - split from it on; nullptr when the part does not hold that slot.
template <class Table>
auto splitEntry(Table& low, Table& high, long long n, long long split) -> decltype(&low[0]) {
  if (n < 0) {
    return nullptr;
  }
  if (n < split) {
    return n < static_cast<long long>(low.size()) ? &low[static_cast<size_t>(n)] : nullptr;
  }
  const long long slot = n - split;
  return slot < static_cast<long long>(high.size()) ? &high[static_cast<size_t>(slot)] : nullptr;
}

/// The derivative orders along x, y and z of the inputs of group g of the tricubic product.
constexpr int tricubicOrders[8][3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1},
                                      {1, 1, 0}, {1, 0, 1}, {0, 1, 1}, {1, 1, 1}};

/// Whether input c = 8 g + m of the tricubic product (group g: F, dF/dx, dF/dy, dF/dz,
/// d2F/dxdy, d2F/dxdz, d2F/dydz, d3F/dxdydz; corner m = ex + 2 ey + 4 ez) can have a nonzero
/// weight in coefficient r = p + 4 q + 16 s of the tricubic weights the build writes. Those are
/// one cubic Hermite interpolant per axis: along x, the coefficient of t^0 takes only F at
/// ex = 0, that of t^1 only dF/dx at ex = 0, those of t^2 and t^3 all four inputs of the axis;
/// and y, z alike. The interpolator checks the zeros before it relies on them.
constexpr bool tricubicFeeds(int c, int r) {
  const int g        = c / 8;
  const int side[3]  = {c % 2, (c / 2) % 2, (c / 4) % 2};
  const int power[3] = {r % 4, (r / 4) % 4, r / 16};
  for (int axis = 0; axis < 3; axis++) {
    const int p = power[axis];
    if (p < 2 && !(side[axis] == 0 && tricubicOrders[g][axis] == p)) {
      return false;
    }
  }
  return true;
}

/// Reads a field grid file from a stream into grids[0] (columns 4 to 6) and, with three grids,
/// grids[1] (columns 7 to 9) and grids[2] (column 10 as all three components), reporting what
/// it refuses. True when every sample of a grid of at least 2 x 2 x 2 came from a readable
/// line; a refused header leaves every grid empty. The caller runs setField afterwards.
bool readGridStream(std::istream& in, vecField* const* grids, int gridCount);

/// Appends the first 64 lines of a tricubic weight file to invMat as 64 rows of their first 64
/// numbers. A file short of 64 such lines is refused with one line and appends nothing.
bool readInverseStream(std::istream& in, std::vector<std::vector<double>>& invMat);

} // namespace fieldCubeDetail
