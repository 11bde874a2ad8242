// The potential field above a magnetogram: the FFT convolution against the direct sum of its
// definition, and the plane z = 0.
#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "lines/potentialField.h"
#include "support/gridFactory.h"

namespace {

// B(i, j, k) by the direct sum (1 / 2 pi) sum_s bz_s r / |r|^3 dx dy, finite pixels only.
point directSum(const std::vector<double>& bz, int nx, int ny, double dx, double dy, int i, int j,
                double z) {
  double bx = 0.0, by = 0.0, b = 0.0;
  for (int t = 0; t < ny; t++) {
    for (int s = 0; s < nx; s++) {
      // Pixels are stored row after row with s running fastest, so pixel (s, t) sits at t * nx +
      // s.
      const double q = bz[static_cast<size_t>(t) * nx + s];
      // A single NaN added to the sums would turn the result at every point into NaN.
      if (!std::isfinite(q)) {
        continue;
      }
      // The offset runs from the source pixel to the field point. With z = 0 the pixel under the
      // point gives r2 = 0 and a division by zero, so callers must pass a nonzero z.
      const double rx = (i - s) * dx, ry = (j - t) * dy;
      const double r2 = rx * rx + ry * ry + z * z;
      const double w  = q * dx * dy / (2.0 * M_PI) / (r2 * std::sqrt(r2));
      bx += w * rx;
      by += w * ry;
      b += w * z;
    }
  }
  return point(bx, by, b);
}

struct potentialCase {
  int nx, ny, nz;
  double dx, dy, dz;
};

class potentialCases : public ::testing::TestWithParam<potentialCase> {};

TEST_P(potentialCases, fftMatchesTheDirectSum) {
  const potentialCase c = GetParam();
  gridFactory random(31);
  std::vector<double> bz(static_cast<size_t>(c.nx) * c.ny);
  for (double& v : bz) {
    v = random.symmetric(1000.0);
  }
  // Index 3 exists even in the smallest case: it is the last pixel of the 2 x 2 grid.
  bz[3]                 = std::numeric_limits<double>::quiet_NaN();
  const cubeArrays cube = potentialAbove(bz, c.nx, c.ny, c.dx, c.dy, c.nz, c.dz, {}, {}, 3);
  // An assertion that stops the test, because the loops below index the cube arrays without a
  // bounds check.
  ASSERT_EQ(cube.bz.size(), bz.size() * static_cast<size_t>(c.nz));
  // Starts at 1 because the direct sum is singular on plane 0. With nz = 4 and dz = 0.3 the
  // heights compared are 0.3, 0.6 and 0.9.
  for (int k = 1; k < c.nz; k++) {
    // Both are reset for each plane, so the tolerance scales with the largest component at that
    // height and not with the stronger field lower down.
    double largest = 0.0, worst = 0.0;
    for (int j = 0; j < c.ny; j++) {
      for (int i = 0; i < c.nx; i++) {
        const point d  = directSum(bz, c.nx, c.ny, c.dx, c.dy, i, j, k * c.dz);
        const size_t f = static_cast<size_t>(cube.at(i, j, k));
        largest =
            std::max({largest, std::fabs(d.getX()), std::fabs(d.getY()), std::fabs(d.getZ())});
        worst = std::max({worst, std::fabs(d.getX() - cube.bx[f]), std::fabs(d.getY() - cube.by[f]),
                          std::fabs(d.getZ() - cube.bz[f])});
      }
    }
    EXPECT_LT(worst, 1e-13 * largest) << "plane " << k;
  }
}

INSTANTIATE_TEST_SUITE_P(sizes, potentialCases,
                         ::testing::Values(potentialCase{9, 7, 4, 0.5, 0.7, 0.3},
                                           potentialCase{2, 2, 2, 1.0, 1.0, 1.0},
                                           potentialCase{16, 3, 3, 0.36, 0.36, 0.36}));

TEST(potentialField, bottomPlaneHoldsBzAndTheGivenHorizontalField) {
  const int nx = 4, ny = 3;
  std::vector<double> bz(12), bx(12), by(12);
  for (size_t q = 0; q < 12; q++) {
    const double v = static_cast<double>(q);
    // Runs from -4.0 to 12.5, so both polarities occur.
    bz[q]          = v * 1.5 - 4.0;
    bx[q]          = v * 0.25;
    by[q]          = -v;
  }
  const cubeArrays cube = potentialAbove(bz, nx, ny, 1.0, 1.0, 3, 1.0, bx, by, 1);
  for (size_t q = 0; q < 12; q++) {
    // The bottom plane fills the first nx * ny entries of the cube, so q indexes both arrays. The
    // match must be exact, with no tolerance.
    EXPECT_EQ(cube.bz[q], bz[q]);
    EXPECT_EQ(cube.bx[q], bx[q]);
    EXPECT_EQ(cube.by[q], by[q]);
  }
  // Without a horizontal field the plane gets the Fourier one, the same for any thread count.
  const cubeArrays own  = potentialAbove(bz, nx, ny, 1.0, 1.0, 3, 1.0, {}, {}, 1);
  const auto horizontal = bottomHorizontalField(bz, nx, ny, 4);
  for (size_t q = 0; q < 12; q++) {
    EXPECT_EQ(own.bx[q], horizontal.first[q]);
    EXPECT_EQ(own.by[q], horizontal.second[q]);
  }
  const cubeArrays again = potentialAbove(bz, nx, ny, 1.0, 1.0, 3, 1.0, {}, {}, 4);
  // Compares whole vectors, hence the planes above the bottom too.
  EXPECT_EQ(again.bx, own.bx);
  EXPECT_EQ(again.bz, own.bz);
}

TEST(potentialField, refusesBadArguments) {
  const std::vector<double> bz(12, 1.0);
  // In turn: a zero dx, 12 values for a 4 x 4 grid that needs 16, and a bx without its by.
  EXPECT_THROW(potentialAbove(bz, 4, 3, 0.0, 1.0, 3, 1.0, {}, {}, 1), std::invalid_argument);
  EXPECT_THROW(potentialAbove(bz, 4, 4, 1.0, 1.0, 3, 1.0, {}, {}, 1), std::invalid_argument);
  EXPECT_THROW(potentialAbove(bz, 4, 3, 1.0, 1.0, 3, 1.0, bz, {}, 1), std::invalid_argument);
}

} // namespace
