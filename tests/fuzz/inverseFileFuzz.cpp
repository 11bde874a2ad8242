// Fuzz target of the tricubic weight file reader: the input is the file. A matrix the reader
// accepts is then used for tricubic interpolation on a small fixed grid; a refused file must
// leave the matrix empty.
#include <cstddef>
#include <cstdint>
#include <iostream>
#include <sstream>
#include <streambuf>
#include <string>

#include "field/fieldCube.h"
#include "field/fieldCubeDetail.h"

namespace {

class nullBuffer : public std::streambuf {
protected:
  int overflow(int c) override { return c; }
};

nullBuffer quiet;

// A 4 x 4 x 4 grid of F = (xy, yz, zx) with its derivative tables (no weight file is read:
// the fuzz input takes its place).
vecField makeGrid() {
  int n = 4;
  vecField grid(n, n, n);
  int chunk = 8, last = 8;
  grid.reSizeVecs(chunk, last);
  for (int s = 0; s < 64; s++) {
    double x = 0.5 * (s % 4), y = 0.25 * ((s / 4) % 4), z = 1.0 * (s / 16);
    point v(x * y, y * z, z * x);
    vecFieldPoint sample(x, y, z, v);
    grid.setFieldVal(s, chunk, sample);
  }
  grid.setField();
  grid.preComputeDerivatives();
  grid.invMat.clear();
  return grid;
}

vecField* grid = nullptr;

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::cout.rdbuf(&quiet);
  grid = new vecField(makeGrid());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::istringstream file(std::string(reinterpret_cast<const char*>(data), size));
  grid->invMat.clear();
  const bool taken = fieldCubeDetail::readInverseStream(file, grid->invMat);
  if (taken != grid->hasInverseWeights() || (!taken && !grid->invMat.empty())) {
    __builtin_trap();
  }
  interpolate at;
  const double u[3][3] = {{0.6, 0.3, 1.5}, {0.0, 0.0, 0.0}, {1.5, 0.75, 3.0}};
  for (const auto& c : u) {
    point p(c[0], c[1], c[2]);
    bool outOfGrid = false;
    at.getFieldTricubic(p, outOfGrid, *grid);
    if (outOfGrid == taken) {
      __builtin_trap();
    }
  }
  return 0;
}
