// Fuzz target of the field grid reader. The first byte picks the file form (even: six columns,
// into one grid; odd: ten columns, into three), the rest is the file. A grid the reader
// accepts as filled is then interpolated, and its current computed, at a few points, so that
// whatever it stores is also used.
#include <cstddef>
#include <cstdint>
#include <iostream>
#include <sstream>
#include <streambuf>
#include <string>

#include "field/fieldCube.h"
#include "field/fieldCubeDetail.h"

namespace {

// Swallows the reader's report lines.
class nullBuffer : public std::streambuf {
protected:
  int overflow(int c) override { return c; }
};

nullBuffer quiet;

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::cout.rdbuf(&quiet);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) {
    return 0;
  }
  const int gridCount = (data[0] & 1) != 0 ? 3 : 1;
  std::istringstream file(std::string(reinterpret_cast<const char*>(data) + 1, size - 1));
  int zero = 0;
  vecField grid(zero, zero, zero), velField(zero, zero, zero), velField2(zero, zero, zero);
  vecField* grids[3]  = {&grid, &velField, &velField2};
  const bool complete = fieldCubeDetail::readGridStream(file, grids, gridCount);
  for (int g = 0; g < gridCount; g++) {
    grids[g]->setField();
    if (!complete) {
      grids[g]->filled = false;
    }
  }
  if (!grid.isFilled()) {
    // An unfilled grid must be refused everywhere.
    interpolate at;
    point p(0.0, 0.0, 0.0);
    bool outOfGrid = false;
    at.getField(p, outOfGrid, grid);
    if (!outOfGrid) {
      __builtin_trap();
    }
    return 0;
  }
  grid.calculateCurrent();
  interpolate at;
  const double u[4][3] = {{0.5, 0.5, 0.5}, {0.0, 0.0, 0.0}, {1.0, 1.0, 1.0}, {0.1, 0.9, 0.3}};
  for (const auto& f : u) {
    point p(grid.getXmin() + f[0] * (grid.getXmax() - grid.getXmin()),
            grid.getYmin() + f[1] * (grid.getYmax() - grid.getYmin()),
            grid.getZmin() + f[2] * (grid.getZmax() - grid.getZmin()));
    bool outOfGrid = false;
    at.getField(p, outOfGrid, grid);
    at.current(p, grid);
  }
  return 0;
}
