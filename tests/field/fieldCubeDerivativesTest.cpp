// The curl (current table) and the seven derivative tables.
#include "field/fieldCube.h"

#include <vector>

#include <gtest/gtest.h>

#include "fieldTestSupport.h"

// ---- curl and current ------------------------------------------------------------------------

TEST(fieldCurrent, rotationHasUniformCurlAcrossTheLowHighSplit) {
  // F = (-y, x, 0): curl (0, 0, 2) at every sample, boundaries included.
  vecField grid = makeGrid(7, 11, 13, point(-1.0, 2.0, 0.5), point(0.5, 0.25, 2.0),
                           [](double x, double y, double) { return point(-y, x, 0.0); });
  grid.calculateCurrent();
  // The grid has 7 * 11 * 13 = 1001 samples and chunkSize is 1001 / 8 = 125 in integer division,
  // so the low table takes flat indices 0 to 124 and the high table takes the other 876.
  EXPECT_EQ(grid.currentLow.size(), 125u);
  EXPECT_EQ(grid.currentHigh.size(), 876u);
  for (int k = 0; k < 13; k++) {
    for (int j = 0; j < 11; j++) {
      for (int i = 0; i < 7; i++) {
        // The field is linear in x and y, so a one-sided difference on a face gives the same slope
        // as a central one inside. That is why one expected value serves for the whole grid.
        ASSERT_TRUE(samePoint(point(0, 0, 2), grid.getCurrent(i, j, k))) << i << j << k;
      }
    }
  }
  // Flat index 125 is sample (6, 6, 1), slot 0 of currentHigh, with its position beside it.
  EXPECT_TRUE(samePoint(grid.getPos(6, 6, 1), grid.currentHigh[0].getPos()));
  EXPECT_TRUE(samePoint(grid.getPos(5, 6, 1), grid.currentLow[124].getPos()));
}

TEST(fieldCurrent, oneSidedDifferencesAtTheEnds) {
  // F = (0, 0, x^2): curl y = -dFz/dx = -2x inside, -(2x + h) first, -(2x - h) last.
  const double h = 0.25, x0 = 0.5;
  // Two samples leave no inner point, so both ends must use the same single quotient: (0.75^2 -
  // 0.5^2) / 0.25 = 1.25, which equals 2 * 0.5 + 0.25 at the first sample and 2 * 0.75 - 0.25 at
  // the last. Five samples add three central differences.
  for (int nx : {2, 5}) {
    vecField grid = makeGrid(nx, 3, 3, point(x0, 0, 0), point(h, 1, 1),
                             [](double x, double, double) { return point(0, 0, x * x); });
    grid.calculateCurrent();
    for (int i = 0; i < nx; i++) {
      const double x    = x0 + i * h;
      const double dFdx = i == 0 ? 2 * x + h : (i == nx - 1 ? 2 * x - h : 2 * x);
      for (int j = 0; j < 3; j++) {
        for (int k = 0; k < 3; k++) {
          // Only Fz varies, and only with x, so the x and z components of the curl must vanish and
          // the result may not depend on j or k.
          EXPECT_TRUE(samePoint(point(0, -dFdx, 0), grid.getCurrent(i, j, k)))
              << "nx " << nx << " i " << i;
        }
      }
    }
  }
}

// ---- derivative tables -----------------------------------------------------------------------

TEST(fieldDerivatives, linearFieldHasConstantSlopesAndNoMixedTerms) {
  // F = a + b x + c y + d z with a = (1, 2, 3), b = (0.5, -1, 2), c = (-2, 0.25, 1),
  // d = (4, 1, -0.5).
  vecField grid =
      makeGrid(4, 5, 6, point(-1, 0.5, 2), point(0.5, 0.25, 2), [](double x, double y, double z) {
        return point(1 + 0.5 * x - 2 * y + 4 * z, 2 - x + 0.25 * y + z, 3 + 2 * x + y - 0.5 * z);
      });
  precomputeWithoutMatrix(grid);
  for (int i = 0; i < 4; i++) {
    for (int j = 0; j < 5; j++) {
      for (int k = 0; k < 6; k++) {
        EXPECT_TRUE(samePoint(point(0.5, -1, 2), grid.getXderiv(i, j, k)));
        EXPECT_TRUE(samePoint(point(-2, 0.25, 1), grid.getYderiv(i, j, k)));
        EXPECT_TRUE(samePoint(point(4, 1, -0.5), grid.getZderiv(i, j, k)));
        // Every term of the field depends on one coordinate at most, so differencing along a
        // second axis must cancel to zero, at the ends as well as inside.
        for (const point& mixed : {grid.getXYderiv(i, j, k), grid.getXZderiv(i, j, k),
                                   grid.getYZderiv(i, j, k), grid.getXYZderiv(i, j, k)}) {
          EXPECT_TRUE(samePoint(point(0, 0, 0), mixed));
        }
      }
    }
  }
}

// The product xyz is linear in each coordinate while the other two are held, so differences of
// either kind have no truncation error. Any deviation on a face, edge or corner therefore points
// to a wrong neighbour or a wrong step.
TEST(fieldDerivatives, productFieldIsExactAtFacesEdgesAndCorners) {
  vecField grid = makeGrid(3, 4, 5, point(-1, 0.5, 2), point(0.5, 0.25, 2), xyz);
  precomputeWithoutMatrix(grid);
  for (int i = 0; i < 3; i++) {
    for (int j = 0; j < 4; j++) {
      for (int k = 0; k < 5; k++) {
        // These repeat the origin and spacing given to makeGrid and must change with them. At
        // sample (0, 0, 0) they give x = -1, y = 0.5, z = 2, so the x slope is 1 and the xy
        // derivative is 2.
        const double x = -1 + 0.5 * i, y = 0.5 + 0.25 * j, z = 2 + 2.0 * k;
        EXPECT_TRUE(samePoint(point(y * z, y * z, y * z), grid.getXderiv(i, j, k)));
        EXPECT_TRUE(samePoint(point(x * z, x * z, x * z), grid.getYderiv(i, j, k)));
        EXPECT_TRUE(samePoint(point(x * y, x * y, x * y), grid.getZderiv(i, j, k)));
        EXPECT_TRUE(samePoint(point(z, z, z), grid.getXYderiv(i, j, k)));
        EXPECT_TRUE(samePoint(point(y, y, y), grid.getXZderiv(i, j, k)));
        EXPECT_TRUE(samePoint(point(x, x, x), grid.getYZderiv(i, j, k)));
        EXPECT_TRUE(samePoint(point(1, 1, 1), grid.getXYZderiv(i, j, k)));
      }
    }
  }
}

TEST(fieldDerivatives, squareFieldUsesOneSidedEndsAndTheLowHighSplit) {
  // F = (x^2, 0, 0) from x = 0 with h = 0.5 on 7 x 11 x 13 (chunkSize 125).
  const double h = 0.5;
  vecField grid  = makeGrid(7, 11, 13, origin0, point(h, 1, 1),
                            [](double x, double, double) { return point(x * x, 0, 0); });
  precomputeWithoutMatrix(grid);
  for (const auto* low : {&grid.xDerivLow, &grid.yzDerivLow, &grid.xyzDerivLow}) {
    EXPECT_EQ(low->size(), 125u);
  }
  for (const auto* high : {&grid.xDerivHigh, &grid.xzDerivHigh, &grid.xyzDerivHigh}) {
    EXPECT_EQ(high->size(), 876u);
  }
  // The row j = 6, k = 1 covers flat indices 119 to 125, so its last sample is read from the high
  // table. The end slopes are (0.25 - 0) / 0.5 = 0.5 and (9 - 6.25) / 0.5 = 5.5.
  for (int i = 0; i < 7; i++) {
    const double x    = i * h;
    const double dFdx = i == 0 ? h : (i == 6 ? 2 * 3.0 - h : 2 * x);
    EXPECT_TRUE(samePoint(point(dFdx, 0, 0), grid.getXderiv(i, 6, 1))) << i;
  }
  // Sample (5, 6, 1) is flat index 124, sample (6, 6, 1) flat index 125.
  EXPECT_TRUE(samePoint(point(5, 0, 0), grid.xDerivLow[124]));
  EXPECT_TRUE(samePoint(point(5.5, 0, 0), grid.xDerivHigh[0]));
}
