#include "kernel/windingKernel.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "support/gridFactory.h"

namespace {

windingKernel unitKernel(int nx, int ny) {
  // dx = dy = 1: lengths nx - 1 and ny - 1 from the origin.
  const double x0 = 0.0, y0 = 0.0, lx = nx - 1, ly = ny - 1;
  return windingKernel(x0, y0, lx, ly, nx, ny);
}

footpointGrid constantGrid(int nx, int ny, point v) {
  return footpointGrid(static_cast<size_t>(nx), std::vector<point>(static_cast<size_t>(ny), v));
}

} // namespace

TEST(windingKernel, geometryFromOriginLengthsAndCounts) {
  const double x0 = 0, y0 = 0, lx = 10, ly = 4, l2 = 3.5;
  const int nx = 11, ny = 5, two = 2;
  const windingKernel k(x0, y0, lx, ly, nx, ny);
  EXPECT_EQ(k.getDx(), 1.0);
  EXPECT_EQ(k.getDy(), 1.0);
  EXPECT_EQ(k.getInvTwoPi(), 0.15915494309);
  const windingKernel k2(x0, y0, l2, l2, two, two);
  EXPECT_EQ(k2.getDx(), 3.5);
}

TEST(windingKernel, trapezoidalWeights) {
  const windingKernel k       = unitKernel(3, 3);
  const double expected[3][3] = {{0.25, 0.5, 0.25}, {0.5, 1.0, 0.5}, {0.25, 0.5, 0.25}};
  for (int i = 0; i < 3; i++) {
    for (int j = 0; j < 3; j++) {
      EXPECT_EQ(k.weightTrap(i, j), expected[i][j]) << i << ", " << j;
    }
  }
  const double x0 = 0, len = 1;
  const int one = 1, four = 4;
  const windingKernel thinX(x0, x0, len, len, one, four);
  EXPECT_EQ(thinX.weightTrap(0, 0), 0.25);
  EXPECT_EQ(thinX.weightTrap(0, 3), 0.25);
  EXPECT_EQ(thinX.weightTrap(0, 1), 0.5);
  const windingKernel thinY(x0, x0, len, len, four, one);
  EXPECT_EQ(thinY.weightTrap(2, 0), 0.5);
}

TEST(windingKernel, signOfZerosNanAndTinyValues) {
  const windingKernel k = unitKernel(2, 2);
  struct {
    double v, expected;
  } cases[] = {{-0.0, 0.0},   {0.0, 0.0},      {std::numeric_limits<double>::quiet_NaN(), 0.0},
               {1e-300, 1.0}, {-1e-300, -1.0}, {-5.0, -1.0}};
  for (const auto& c : cases) {
    EXPECT_EQ(k.sgn(c.v), c.expected) << c.v;
  }
}

TEST(windingObs, twoByTwoByHand) {
  const windingKernel k       = unitKernel(2, 2);
  footpointGrid footpoint     = constantGrid(2, 2, point(0, 0, 1));
  footpoint[1][1]             = point(0, 1, 1);
  footpointGrid field         = constantGrid(2, 2, point(0, 0, 0));
  field[0][0]                 = point(0, 0, 2);
  field[1][1]                 = point(0, 0, 3);
  footpointGrid velocity      = constantGrid(2, 2, point(0, 0, 0));
  velocity[0][0]              = point(0, 0, 7.5);
  const footpointGrid aligned = constantGrid(2, 2, point(0, 0, 1));
  const double threshold      = 1;
  const std::vector<double> r =
      k.getWindingObs(0, 0, footpoint, field, velocity, aligned, threshold);
  ASSERT_EQ(r.size(), 10u);
  EXPECT_EQ(r[0], 0.0);
  EXPECT_EQ(r[1], 0.0);
  EXPECT_EQ(r[2], 2.0);
  EXPECT_EQ(r[3], 7.5);
  // C1 = 1 at rx = ry = 1, d2 = 2: S = 0.5, W = 2 * 3 / 2 = 3.
  EXPECT_EQ(r[4], 0.15915494309 * 0.5);
  EXPECT_EQ(r[5], 0.15915494309 * 3.0);
  for (int e = 6; e < 10; e++) {
    EXPECT_EQ(r[static_cast<size_t>(e)], 0.0) << e;
  }
}

TEST(windingObs, skipsTargetRowAndColumn) {
  // On a 2 x 3 grid with target (0, 1) only (1, 0) and (1, 2) may count. A huge value on the
  // excluded (1, 1), (0, 0) and (0, 2) would dominate if any of them were summed.
  const windingKernel k       = unitKernel(2, 3);
  footpointGrid velocity      = constantGrid(2, 3, point(0, 0, 0));
  velocity[1][0]              = point(0, 1, 0);
  velocity[1][2]              = point(0, 2, 0);
  velocity[1][1]              = point(1e9, 1e9, 0);
  velocity[0][0]              = point(1e9, -1e9, 0);
  velocity[0][2]              = point(-1e9, 1e9, 0);
  const footpointGrid field   = constantGrid(2, 3, point(0, 0, 1));
  const footpointGrid zero    = constantGrid(2, 3, point(0, 0, 1));
  const double threshold      = 0.5;
  const std::vector<double> r = k.getWindingObs(0, 1, zero, field, velocity, zero, threshold);
  // (1, 0): rx = 1, ry = -1, C = 1 * 1 = 1, d2 = 2; (1, 2): rx = 1, ry = 1, C = 2, d2 = 2.
  double expected = 0.0;
  expected += 1.0 * (1.0 * 1.0 * 1.0 * 1.0 / 2.0);
  expected += 2.0 * (1.0 * 1.0 * 1.0 * 1.0 / 2.0);
  EXPECT_EQ(r[6], 0.15915494309 * expected);
  EXPECT_EQ(r[7], 0.15915494309 * expected);
}

// On a 3 x 3 unit grid the two exclusion rules give different sums for the centre target
// (1, 1), whose motion is zero. Footpoint velocities: (1, 2) = (3, 0), (2, 1) = (0, 2),
// (2, 2) = (0, 1); field z 1 everywhere but 2 at (1, 2) and 4 at (2, 2); (0, 0) has no field
// and a huge velocity, so it is left out by the threshold under either rule.
//   rowColumn: only (2, 2) counts: C = 1, d2 = 2: S = 0.5, W = 4 / 2 = 2.
//   target:    (1, 2): C = -3, d2 = 1: S = 1, W = 2;  (2, 1): C = 2, S = W = 1;  then (2, 2).
//              Sign-weighted -3 + 2 + 0.5 = -0.5, flux-weighted -6 + 2 + 2 = -2. The target
//              itself (d2 = 0, S = inf, C = 0) would make every sum NaN if the floor let it in.
TEST(windingObs, exclusionRulesOnThreeByThreeByHand) {
  footpointGrid footpoint  = constantGrid(3, 3, point(0, 0, 0));
  footpoint[1][2]          = point(3, 0, 0);
  footpoint[2][1]          = point(0, 2, 0);
  footpoint[2][2]          = point(0, 1, 0);
  footpoint[0][0]          = point(1e9, 1e9, 0);
  footpointGrid field      = constantGrid(3, 3, point(0, 0, 1));
  field[1][2]              = point(0, 0, 2);
  field[2][2]              = point(0, 0, 4);
  field[0][0]              = point(0, 0, 0);
  const footpointGrid zero = constantGrid(3, 3, point(0, 0, 0));
  const double threshold   = 0.5;
  const double x0 = 0.0, length = 2.0;
  const int three = 3;
  struct {
    const char* name;
    windingKernel kernel;
    double signWeighted, fluxWeighted;
  } cases[] = {
      {"default", windingKernel(x0, x0, length, length, three, three), 0.5, 2.0},
      {"rowColumn", windingKernel(x0, x0, length, length, three, three, exclusionRule::rowColumn),
       0.5, 2.0},
      {"target", windingKernel(x0, x0, length, length, three, three, exclusionRule::target), -0.5,
       -2.0},
  };
  for (const auto& c : cases) {
    const std::vector<double> r =
        c.kernel.getWindingObs(1, 1, footpoint, field, zero, zero, threshold);
    ASSERT_EQ(r.size(), 10u);
    EXPECT_EQ(r[4], 0.15915494309 * c.signWeighted) << c.name;
    EXPECT_EQ(r[5], 0.15915494309 * c.fluxWeighted) << c.name;
    for (int e = 6; e < 10; e++) {
      EXPECT_EQ(r[static_cast<size_t>(e)], 0.0) << c.name << " entry " << e;
    }
    // The potential record, with the footpoint velocity as its non-potential family: K1 and the
    // mixed K3 = C(N1, P1) + C(P1, N1) with P1 = 0 give the same sums.
    const std::vector<double> pot =
        c.kernel.getWindingObsPot(1, 1, footpoint, zero, field, zero, zero, zero, threshold);
    ASSERT_EQ(pot.size(), 18u);
    EXPECT_EQ(pot[4], 0.15915494309 * c.signWeighted) << c.name;
    EXPECT_EQ(pot[5], 0.15915494309 * c.fluxWeighted) << c.name;
    EXPECT_EQ(pot[8], 0.15915494309 * c.signWeighted) << c.name;
    EXPECT_EQ(pot[9], 0.15915494309 * c.fluxWeighted) << c.name;
    EXPECT_EQ(pot[6], 0.0) << c.name;
  }
}

TEST(windingObs, thresholdIsStrictOnTargetAndSources) {
  gridFactory make(7);
  const windingKernel k      = unitKernel(4, 3);
  const footpointGrid motion = make.randomGrid(4, 3, 1.0);
  footpointGrid field        = constantGrid(4, 3, point(0, 3, 4)); // magnitude 5
  const int p = 1, q = 1;
  struct {
    double threshold;
    bool zeros;
  } cases[] = {{5.0, true}, {4.999, false}, {-1.0, false}, {6.0, true}};
  for (const auto& c : cases) {
    field[static_cast<size_t>(p)][static_cast<size_t>(q)] = point(0, 3, 4.5);
    // Target magnitude above 5: at 5.0 only the sources (magnitude exactly 5) are refused.
    const std::vector<double> r = k.getWindingObs(p, q, motion, field, motion, motion, c.threshold);
    const bool allZero = r[4] == 0 && r[5] == 0 && r[6] == 0 && r[7] == 0 && r[8] == 0 && r[9] == 0;
    EXPECT_EQ(allZero, c.zeros) << "threshold " << c.threshold;
  }
  // A target exactly at the threshold is left out even though every source passes.
  field[1][1]                 = point(0, 3, 4);
  field[0][0]                 = point(0, 3, 5);
  const double atTarget       = 5.0;
  const std::vector<double> r = k.getWindingObs(p, q, motion, field, motion, motion, atTarget);
  for (int e = 4; e < 10; e++) {
    EXPECT_EQ(r[static_cast<size_t>(e)], 0.0);
  }
  EXPECT_EQ(r.size(), 10u);
}

TEST(windingObs, zeroFieldSourcePassesButAddsNothing) {
  const windingKernel k  = unitKernel(2, 2);
  footpointGrid field    = constantGrid(2, 2, point(1, 0, 0));
  field[0][0]            = point(0, 0, 2);
  footpointGrid motion   = constantGrid(2, 2, point(0, 0, 0));
  motion[1][1]           = point(std::numeric_limits<double>::quiet_NaN(), 0, 0);
  const double threshold = 0.5;
  // Source (1, 1) has z = 0 but passes the magnitude test, so its NaN motion reaches the sums.
  const std::vector<double> r = k.getWindingObs(0, 0, motion, field, motion, motion, threshold);
  EXPECT_TRUE(std::isnan(r[4]));
  motion[1][1]                = point(5, 5, 0);
  const std::vector<double> s = k.getWindingObs(0, 0, motion, field, motion, motion, threshold);
  EXPECT_EQ(s[4], 0.0);
  EXPECT_EQ(s[5], 0.0);
}

namespace {

struct potFixture {
  int nx = 9, ny = 7;
  footpointGrid n1, p1, field, velocity, n2, p2;
  explicit potFixture(uint64_t seed) {
    gridFactory make(seed);
    n1       = make.randomGrid(nx, ny, 3.0);
    p1       = make.randomGrid(nx, ny, 3.0);
    field    = make.randomGrid(nx, ny, 2.0);
    velocity = make.randomGrid(nx, ny, 3.0);
    n2       = make.randomGrid(nx, ny, 3.0);
    p2       = make.randomGrid(nx, ny, 3.0);
  }
  windingKernel kernel() const {
    const double x0 = 0.25, y0 = -1.0, lx = 4.0, ly = 3.0;
    return windingKernel(x0, y0, lx, ly, nx, ny);
  }
};

// Largest magnitude of the sums of a record, for rounding tolerances.
double scaleOf(const std::vector<double>& r) {
  double m = 0.0;
  for (size_t k = 4; k < r.size(); k++) {
    m = std::max(m, std::fabs(r[k]));
  }
  return m;
}

} // namespace

TEST(windingObsPot, mixedTermsAreSumsOfTheSelfTerms) {
  const potFixture f(3);
  const windingKernel k  = f.kernel();
  const double threshold = 0.8;
  for (int p = 0; p < f.nx; p += 2) {
    for (int q = 0; q < f.ny; q += 3) {
      const std::vector<double> r =
          k.getWindingObsPot(p, q, f.n1, f.p1, f.field, f.velocity, f.n2, f.p2, threshold);
      ASSERT_EQ(r.size(), 18u);
      const double tol = 1e-13 * (1.0 + scaleOf(r));
      EXPECT_NEAR(r[8], r[4] + r[6], tol);
      EXPECT_NEAR(r[9], r[5] + r[7], tol);
      EXPECT_NEAR(r[16], r[12] + r[14], tol);
      EXPECT_NEAR(r[17], r[13] + r[15], tol);
    }
  }
}

TEST(windingObsPot, equalAndZeroFamilies) {
  const potFixture f(4);
  const windingKernel k  = f.kernel();
  const double threshold = 0.5;
  const footpointGrid zero(static_cast<size_t>(f.nx),
                           std::vector<point>(static_cast<size_t>(f.ny), point(0, 0, 1)));
  for (int p = 1; p < f.nx; p += 3) {
    const int q = 2;
    // N1 = P1: the mixed term is exactly twice the self term.
    const std::vector<double> same =
        k.getWindingObsPot(p, q, f.n1, f.n1, f.field, f.velocity, f.n2, f.n2, threshold);
    EXPECT_EQ(same[8], 2.0 * same[4]);
    EXPECT_EQ(same[9], 2.0 * same[5]);
    EXPECT_EQ(same[16], 2.0 * same[12]);
    // P1 = 0: no potential self sum, the mixed sum is the non-potential one up to rounding.
    const std::vector<double> none =
        k.getWindingObsPot(p, q, f.n1, zero, f.field, f.velocity, f.n2, zero, threshold);
    const double tol = 1e-13 * (1.0 + scaleOf(none));
    EXPECT_EQ(none[6], 0.0);
    EXPECT_EQ(none[7], 0.0);
    EXPECT_NEAR(none[8], none[4], tol);
    EXPECT_NEAR(none[9], none[5], tol);
    EXPECT_NEAR(none[16], none[12], tol);
  }
}

TEST(windingObsPot, velocitySumsAreThoseOfTheObservedRecord) {
  const potFixture f(5);
  const windingKernel k = f.kernel();
  for (double threshold : {-1.0, 0.9, 10.0}) {
    for (int p = 0; p < f.nx; p++) {
      for (int q = 0; q < f.ny; q++) {
        const std::vector<double> pot =
            k.getWindingObsPot(p, q, f.n1, f.p1, f.field, f.velocity, f.n2, f.p2, threshold);
        const std::vector<double> obs =
            k.getWindingObs(p, q, f.n1, f.field, f.velocity, f.n2, threshold);
        for (int e = 0; e < 4; e++) {
          EXPECT_EQ(pot[static_cast<size_t>(e)], obs[static_cast<size_t>(e)]);
        }
        EXPECT_EQ(pot[10], obs[6]);
        EXPECT_EQ(pot[11], obs[7]);
        // The non-potential self sums use the same grids as the first and third observed ones.
        EXPECT_EQ(pot[4], obs[4]);
        EXPECT_EQ(pot[13], obs[9]);
      }
    }
  }
}
