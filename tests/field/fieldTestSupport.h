// Helpers shared by the field tests: console capture, a working folder, grids written through
// the storage interface, exact and near comparisons of points.
#pragma once

#include <unistd.h>

#include <cmath>
#include <functional>
#include <iomanip>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "field/fieldCube.h"
#include "support/tempFolder.h"

/// Everything written to std::cout while it lives.
class consoleCapture {
public:
  consoleCapture() : saved(std::cout.rdbuf(text.rdbuf())) {}
  ~consoleCapture() { std::cout.rdbuf(saved); }
  consoleCapture(const consoleCapture&)            = delete;
  consoleCapture& operator=(const consoleCapture&) = delete;
  std::string str() const { return text.str(); }

private:
  std::ostringstream text;
  std::streambuf* saved;
};

/// Runs in a folder while it lives ("inverse.txt" is looked up in the working directory).
class insideFolder {
public:
  explicit insideFolder(const std::string& path) {
    char here[4096];
    EXPECT_NE(::getcwd(here, sizeof here), nullptr);
    back = here;
    EXPECT_EQ(::chdir(path.c_str()), 0);
  }
  ~insideFolder() { EXPECT_EQ(::chdir(back.c_str()), 0); }
  insideFolder(const insideFolder&)            = delete;
  insideFolder& operator=(const insideFolder&) = delete;

private:
  std::string back;
};

using fieldFunction = std::function<point(double, double, double)>;

/// The origin and unit spacings, for grids whose geometry does not matter.
inline const point origin0(0.0, 0.0, 0.0);
inline const point unitSpacing(1.0, 1.0, 1.0);

/// F = (xyz, xyz, xyz): trilinear in each cell, so both interpolators reproduce it and every
/// difference of the derivative tables is exact for it.
inline point xyz(double x, double y, double z) {
  const double v = x * y * z;
  return point(v, v, v);
}

/// A filled grid with sample (i, j, k) at origin + (i hx, j hy, k hz), written in flat order
/// through the storage interface, as the readers do.
inline vecField makeGrid(int nx, int ny, int nz, point origin, point h, const fieldFunction& F) {
  vecField grid(nx, ny, nz);
  int chunk = nx * ny * nz / 8;
  int last  = nx * ny * nz - 7 * chunk;
  grid.reSizeVecs(chunk, last);
  for (int k = 0; k < nz; k++) {
    for (int j = 0; j < ny; j++) {
      for (int i = 0; i < nx; i++) {
        double x = origin.getX() + i * h.getX();
        double y = origin.getY() + j * h.getY();
        double z = origin.getZ() + k * h.getZ();
        point v  = F(x, y, z);
        vecFieldPoint sample(x, y, z, v);
        int n = i + nx * (j + ny * k);
        grid.setFieldVal(n, chunk, sample);
      }
    }
  }
  consoleCapture quiet;
  grid.setField();
  return grid;
}

inline ::testing::AssertionResult samePoint(const point& expected, const point& got) {
  if (expected.getX() == got.getX() && expected.getY() == got.getY() &&
      expected.getZ() == got.getZ()) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure()
         << std::setprecision(17) << "expected (" << expected.getX() << ", " << expected.getY()
         << ", " << expected.getZ() << "), got (" << got.getX() << ", " << got.getY() << ", "
         << got.getZ() << ")";
}

inline ::testing::AssertionResult nearPoint(const point& expected, const point& got,
                                            double tolerance) {
  const double d[3] = {expected.getX() - got.getX(), expected.getY() - got.getY(),
                       expected.getZ() - got.getZ()};
  for (double v : d) {
    if (!(std::fabs(v) <= tolerance)) {
      return ::testing::AssertionFailure()
             << std::setprecision(17) << "expected (" << expected.getX() << ", " << expected.getY()
             << ", " << expected.getZ() << "), got (" << got.getX() << ", " << got.getY() << ", "
             << got.getZ() << ")";
    }
  }
  return ::testing::AssertionSuccess();
}

/// Copies the weight matrix that the build writes into a folder and runs preComputeDerivatives
/// there, quietly.
inline void precompute(vecField& grid, const tempFolder& folder) {
  const std::string matrix = readFile(TWIST_INVERSE_FILE);
  ASSERT_FALSE(matrix.empty()) << "missing " << TWIST_INVERSE_FILE;
  folder.write("inverse.txt", matrix);
  insideFolder inside(folder.path);
  consoleCapture quiet;
  grid.preComputeDerivatives();
}

/// Fills the derivative tables only: runs in an empty folder, so no matrix is read.
inline void precomputeWithoutMatrix(vecField& grid) {
  tempFolder empty;
  insideFolder inside(empty.path);
  consoleCapture quiet;
  grid.preComputeDerivatives();
}
