// The tricubic field against a literal evaluation of its formula, whatever the weights and the
// inputs: the interpolator leaves out the products of the weights that the build's matrix holds
// as zeros, and must give the full product's bits when a matrix or an input breaks the reasons
// that makes exact (a nonzero weight there, an infinite or NaN input).
#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "field/fieldCubeDetail.h"
#include "fieldBitsCases.h"
#include "support/bitCompare.h"

namespace {

// A grid of spacings and origin that are powers of two, so that a point at grid units u lies at
// local coordinates u - floor(u) of its cell exactly.
const point weightOrigin(0.0, 0.0, 0.0);
const point weightSpacing(0.5, 0.25, 2.0);

// Points in grid units: three in inner cells, where a point at u lies at local coordinates
// u - floor(u) of cell floor(u); one in the first cell along every axis, which the interpolator
// evaluates at local coordinates -1 of cell (1, 1, 1).
const double weightPoints[][3] = {
    {2.25, 1.5, 3.75}, {1.875, 3.125, 2.0625}, {3.5, 2.0, 1.25}, {0.5, 0.25, 0.75}};

point pointAt(const double u[3]) {
  return point(u[0] * weightSpacing.getX(), u[1] * weightSpacing.getY(),
               u[2] * weightSpacing.getZ());
}

// The cell and local coordinates of weightPoints' points.
void placeOf(const double u[3], int cell[3], double t[3]) {
  for (int axis = 0; axis < 3; axis++) {
    cell[axis] = static_cast<int>(std::floor(u[axis]));
    t[axis]    = u[axis] - cell[axis];
    if (cell[axis] == 0) {
      cell[axis] = 1;
      t[axis]    = -1.0;
    }
  }
}

// t^e as the interpolator forms it: 1 for e = 0, else one call of pow.
double power(double t, int e) {
  volatile double exponent = e;
  return e == 0 ? 1.0 : std::pow(t, exponent);
}

// The tricubic value at grid units u, from the stored tables and invMat, formula by formula:
// S_g = sum over m of in[8g + m] invMat[8g + m][r] from +0.0, times the group's spacings one by
// one; a[r] = S_0 + S_1 + ... + S_7 from the left; the value, from +0.0, adds
// ((a[n] tx^p) ty^q) tz^s in order of n = p + 4q + 16s.
point literalTricubic(const vecField& grid, const double u[3]) {
  int cell[3];
  double t[3];
  placeOf(u, cell, t);
  const int i            = cell[0];
  const int j            = cell[1];
  const int k            = cell[2];
  using getter           = point (vecField::*)(int, int, int) const;
  const getter tables[8] = {&vecField::getField,   &vecField::getXderiv,  &vecField::getYderiv,
                            &vecField::getZderiv,  &vecField::getXYderiv, &vecField::getXZderiv,
                            &vecField::getYZderiv, &vecField::getXYZderiv};
  const double h[3]      = {grid.xinc(), grid.yinc(), grid.zinc()};
  point in[64];
  for (int c = 0; c < 64; c++) {
    const int m = c % 8;
    in[c]       = (grid.*tables[c / 8])(i + m % 2, j + (m / 2) % 2, k + m / 4);
  }
  double out[3];
  for (int comp = 0; comp < 3; comp++) {
    const auto component = [comp](const point& v) {
      return comp == 0 ? v.getX() : comp == 1 ? v.getY() : v.getZ();
    };
    double a[64];
    for (int r = 0; r < 64; r++) {
      for (int g = 0; g < 8; g++) {
        double S = 0.0;
        for (int m = 0; m < 8; m++) {
          S = S + component(in[8 * g + m]) * grid.invMat[8 * g + m][r];
        }
        for (int axis = 0; axis < 3; axis++) {
          if (fieldCubeDetail::tricubicOrders[g][axis] == 1) {
            S = S * h[axis];
          }
        }
        a[r] = g == 0 ? S : a[r] + S;
      }
    }
    double sum = 0.0;
    for (int n = 0; n < 64; n++) {
      sum = sum + a[n] * power(t[0], n % 4) * power(t[1], (n / 4) % 4) * power(t[2], n / 16);
    }
    out[comp] = sum;
  }
  return point(out[0], out[1], out[2]);
}

::testing::AssertionResult sameAsLiteral(vecField& grid, const double u[3]) {
  interpolate at;
  point p        = pointAt(u);
  bool outOfGrid = true;
  const point v  = at.getFieldTricubic(p, outOfGrid, grid);
  if (outOfGrid) {
    return ::testing::AssertionFailure() << "point counted as outside";
  }
  const point e            = literalTricubic(grid, u);
  const double got[3]      = {v.getX(), v.getY(), v.getZ()};
  const double expected[3] = {e.getX(), e.getY(), e.getZ()};
  for (int comp = 0; comp < 3; comp++) {
    if (!sameBits(expected[comp], got[comp])) {
      return ::testing::AssertionFailure()
             << "component " << comp << ": expected " << describeDouble(expected[comp]) << ", got "
             << describeDouble(got[comp]);
    }
  }
  return ::testing::AssertionSuccess();
}

class fieldTricubicWeights : public ::testing::Test {
protected:
  void SetUp() override {
    grid.calculateCurrent();
    precompute(grid, folder);
    ASSERT_EQ(grid.invMat.size(), 64u);
  }
  tempFolder folder;
  vecField grid = makeGrid(6, 6, 6, weightOrigin, weightSpacing, fieldBits::sampleField);
};

} // namespace

TEST_F(fieldTricubicWeights, buildMatrixHasZerosWhereTheHermiteFormsHaveNone) {
  int zeros = 0;
  for (int c = 0; c < 64; c++) {
    for (int r = 0; r < 64; r++) {
      const bool zero = grid.invMat[c][r] == 0.0;
      EXPECT_EQ(zero, !fieldCubeDetail::tricubicFeeds(c, r)) << "input " << c << ", power " << r;
      zeros += zero ? 1 : 0;
    }
  }
  EXPECT_EQ(zeros, 4096 - 1000);
}

TEST_F(fieldTricubicWeights, buildMatrixGivesTheLiteralBits) {
  for (const auto& u : weightPoints) {
    EXPECT_TRUE(sameAsLiteral(grid, u)) << u[0] << " " << u[1] << " " << u[2];
  }
  // Negative zeros where the matrix holds zeros take the same way.
  for (std::vector<double>& row : grid.invMat) {
    for (double& weight : row) {
      weight = weight == 0.0 ? -0.0 : weight;
    }
  }
  for (const auto& u : weightPoints) {
    EXPECT_TRUE(sameAsLiteral(grid, u)) << "-0.0 weights, " << u[0] << " " << u[1] << " " << u[2];
  }
}

TEST_F(fieldTricubicWeights, aNonzeroWeightInPlaceOfAnyZeroCounts) {
  // Each zero of the matrix in turn becomes a weight; the value must take its products.
  for (int c = 0; c < 64; c++) {
    for (int r = 0; r < 64; r++) {
      if (fieldCubeDetail::tricubicFeeds(c, r)) {
        continue;
      }
      grid.invMat[c][r] = c % 2 == 0 ? 0.75 : -3.0e-9;
      const double* u   = weightPoints[(c + r) % 4];
      EXPECT_TRUE(sameAsLiteral(grid, u)) << "weight of input " << c << " in power " << r;
      grid.invMat[c][r] = 0.0;
    }
  }
}

TEST_F(fieldTricubicWeights, nonFiniteInputsSpreadAsInTheFullProduct) {
  // inf * 0 and NaN * 0 are NaN: an infinite or NaN input reaches every coefficient, not only
  // those its weights feed: one corner per group, each component in turn.
  std::vector<point>* low[7]  = {&grid.xDerivLow,  &grid.yDerivLow,  &grid.zDerivLow,
                                 &grid.xyDerivLow, &grid.xzDerivLow, &grid.yzDerivLow,
                                 &grid.xyzDerivLow};
  std::vector<point>* high[7] = {&grid.xDerivHigh,  &grid.yDerivHigh,  &grid.zDerivHigh,
                                 &grid.xyDerivHigh, &grid.xzDerivHigh, &grid.yzDerivHigh,
                                 &grid.xyzDerivHigh};
  const auto input            = [&](int g, long long n) -> point& {
    if (g == 0) {
      return const_cast<vecFieldPoint*>(fieldCubeDetail::sampleAt(grid, n, grid.chunkSize))->comp;
    }
    const size_t split = static_cast<size_t>(grid.chunkSize);
    const size_t at    = static_cast<size_t>(n);
    return at < split ? (*low[g - 1])[at] : (*high[g - 1])[at - split];
  };
  const double bad[] = {std::numeric_limits<double>::infinity(),
                        -std::numeric_limits<double>::infinity(),
                        std::numeric_limits<double>::quiet_NaN()};
  // In an inner cell the infinite products of the weights an input feeds have both signs and
  // sum to NaN anyway; at local coordinates -1 those of corner m = 7 all have one sign, and
  // only the NaN of the left-out products tells the full product's value from theirs.
  for (const auto& u : {weightPoints[0], weightPoints[3]}) {
    int cell[3];
    double t[3];
    placeOf(u, cell, t);
    for (int g = 0; g < 8; g++) {
      const int m       = t[0] < 0.0 ? 7 : (3 * g + 1) % 8;
      const long long n = (cell[0] + m % 2) + 6 * ((cell[1] + (m / 2) % 2) + 6 * (cell[2] + m / 4));
      for (int comp = 0; comp < 3; comp++) {
        for (const double value : bad) {
          point& entry      = input(g, n);
          const point saved = entry;
          if (comp == 0) {
            entry.setX(value);
          } else if (comp == 1) {
            entry.setY(value);
          } else {
            entry.setZ(value);
          }
          EXPECT_TRUE(sameAsLiteral(grid, u))
              << "point " << u[0] << " " << u[1] << " " << u[2] << ", group " << g << " corner "
              << m << " component " << comp << " = " << value;
          entry = saved;
        }
      }
    }
    EXPECT_TRUE(sameAsLiteral(grid, u)) << "tables restored";
  }
}
