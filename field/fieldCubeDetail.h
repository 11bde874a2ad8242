// Internals of the gridded field shared by its source files: where a flat index lives in the
// sample chunks and in the Low/High tables, and the stream forms of the two file readers.
// Not installed; nothing outside field/ (but its tests and fuzz targets) includes it.
#pragma once

#include <istream>
#include <vector>

#include "field/fieldCube.h"

namespace fieldCubeDetail {

/// The eight sample chunks in flat order; pointers to members keep copies of a grid sound.
extern std::vector<vecFieldPoint> vecField::*const sampleChunks[8];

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

/// Reads a field grid file from a stream into grids[0] (columns 4 to 6) and, with three grids,
/// grids[1] (columns 7 to 9) and grids[2] (column 10 as all three components), reporting what
/// it refuses. True when every sample of a grid of at least 2 x 2 x 2 came from a readable
/// line; a refused header leaves every grid empty. The caller runs setField afterwards.
bool readGridStream(std::istream& in, vecField* const* grids, int gridCount);

/// Appends the first 64 lines of a tricubic weight file to invMat as 64 rows of their first 64
/// numbers. A file short of 64 such lines is refused with one line and appends nothing.
bool readInverseStream(std::istream& in, std::vector<std::vector<double>>& invMat);

} // namespace fieldCubeDetail
