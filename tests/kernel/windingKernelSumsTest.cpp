// The library's further winding sums: hand-worked grids of two to nine footpoints for each rule
// (tests on z, distance floors, weights, grid-line exclusion), and identities between methods on
// random grids, compared to the bit.
#include "kernel/windingKernel.h"

#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "support/bitCompare.h"
#include "support/gridFactory.h"

namespace {

constexpr double invTwoPi   = 0.15915494309;
constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();
constexpr double infinity   = std::numeric_limits<double>::infinity();

windingKernel unitKernel(int nx, int ny) {
  // dx = dy = 1: lengths nx - 1 and ny - 1 from the origin.
  const double x0 = 0.0, y0 = 0.0, lx = nx - 1, ly = ny - 1;
  return windingKernel(x0, y0, lx, ly, nx, ny);
}

// A 2 x 2 kernel whose spacing is `length` in both directions.
windingKernel squareKernel(double length) {
  const double x0 = 0.0;
  const int two   = 2;
  return windingKernel(x0, x0, length, length, two, two);
}

footpointGrid constantGrid(int nx, int ny, point v) {
  return footpointGrid(static_cast<size_t>(nx), std::vector<point>(static_cast<size_t>(ny), v));
}

doubleTable constantTable(int nx, int ny, double v) {
  return doubleTable(static_cast<size_t>(nx), std::vector<double>(static_cast<size_t>(ny), v));
}

// Mapped positions equal to the unit grid's own coordinates.
pairTable gridPositions(int nx, int ny) {
  pairTable table(static_cast<size_t>(nx));
  for (int i = 0; i < nx; i++) {
    for (int j = 0; j < ny; j++) {
      table[static_cast<size_t>(i)].emplace_back(i, j);
    }
  }
  return table;
}

void expectPair(const std::pair<double, double>& r, double first, double second,
                const std::string& what) {
  EXPECT_TRUE(sameBits(r.first, first))
      << what << ": first " << describeDouble(r.first) << ", expected " << describeDouble(first);
  EXPECT_TRUE(sameBits(r.second, second))
      << what << ": second " << describeDouble(r.second) << ", expected " << describeDouble(second);
}

void expectPoint(const point& r, double x, double y, double z, const std::string& what) {
  EXPECT_EQ(r.getX(), x) << what;
  EXPECT_EQ(r.getY(), y) << what;
  EXPECT_EQ(r.getZ(), z) << what;
}

} // namespace

// ---- getWinding ---------------------------------------------------------------------------------

TEST(winding, slopesOfTwoByTwoByHand) {
  // Target (0, 0) with slope (0, 0); source (1, 1) = (1, 3, 4) has slope (0.25, 0.75).
  // rx = ry = 1, d2 = 2: Cs = 0.75 - 0.25 = 0.5, t = 0.25, second = 2 * (0.25 * 4) = 2.
  const windingKernel k = unitKernel(2, 2);
  footpointGrid grid    = constantGrid(2, 2, point(0, 0, 1));
  grid[0][0]            = point(0, 0, 2);
  grid[1][1]            = point(1, 3, 4);
  expectPair(k.getWinding(0, 0, grid), invTwoPi * 0.25, invTwoPi * 2.0, "hand");
}

TEST(winding, signedSourceTestAndTargetTest) {
  // Source (1, 1) = (0, z, z) has slope (0, 1) whatever z is, so when it counts Cs = 1,
  // t = 0.5 and the sums are (invTwoPi * 0.5, invTwoPi * Tz * (0.5 * z)).
  const windingKernel k = unitKernel(2, 2);
  struct {
    double targetZ, sourceZ;
    bool counted;
  } cases[] = {
      {1.0, -5.0, false},  {1.0, -1e6, false}, {1.0, 0.0, false},        {1.0, 1e-9, false},
      {1.0, 2e-9, true},   {3.0, 2.0, true},   {1e-10, 1.0, false},      {-1e-10, 1.0, false},
      {-2e-10, 1.0, true}, {0.0, 1.0, false},  {notANumber, 1.0, false}, {1.0, notANumber, false},
  };
  for (const auto& c : cases) {
    footpointGrid grid = constantGrid(2, 2, point(0, 0, 1));
    grid[0][0]         = point(0, 0, c.targetZ);
    grid[1][1]         = point(0, c.sourceZ, c.sourceZ);
    const std::string what =
        "target z " + std::to_string(c.targetZ) + ", source z " + std::to_string(c.sourceZ);
    if (c.counted) {
      expectPair(k.getWinding(0, 0, grid), invTwoPi * 0.5,
                 invTwoPi * (c.targetZ * (0.5 * c.sourceZ)), what);
    } else {
      expectPair(k.getWinding(0, 0, grid), 0.0, 0.0, what);
    }
  }
}

// ---- getWindingHI -------------------------------------------------------------------------------

TEST(windingHI, planarTermsWithSignsAndFlux) {
  // Target (0, 0) = (0, 0, Tz), source (1, 1) = (1, 3, Gz): C = 3 - 1 = 2, d2 = 2, t = 1.
  // first = sgn(Tz) * 1 * sgn(Gz), second = Tz * (1 * Gz); there is no threshold on z.
  const windingKernel k = unitKernel(2, 2);
  struct {
    double targetZ, sourceZ, first, second;
  } cases[] = {
      {2.0, 5.0, 1.0, 10.0}, // all z positive: first is the plain sum of t
      {2.0, -5.0, -1.0, -10.0},   {-2.0, -5.0, 1.0, 10.0},
      {1e-300, 1e-300, 1.0, 0.0}, {0.0, 5.0, 0.0, 0.0}, // target z = 0: both sums vanish
      {2.0, 0.0, 0.0, 0.0},                             // source z = 0 passes and adds 0
  };
  for (const auto& c : cases) {
    footpointGrid grid                = constantGrid(2, 2, point(0, 0, 1));
    grid[0][0]                        = point(0, 0, c.targetZ);
    grid[1][1]                        = point(1, 3, c.sourceZ);
    const std::pair<double, double> r = k.getWindingHI(0, 0, grid);
    EXPECT_EQ(r.first, invTwoPi * c.first) << c.targetZ << ", " << c.sourceZ;
    EXPECT_EQ(r.second, invTwoPi * c.second) << c.targetZ << ", " << c.sourceZ;
  }
}

TEST(windingHI, allPositiveZSumsEverySourceOnce) {
  // 3 x 3, target (1, 1): the four corners count. Corner values (0, c, 1) against a target
  // (0, 0, 1) give C = rx * c and t = rx * c / 2: corners (0, 0), (0, 2) have rx = -1 and
  // (2, 0), (2, 2) have rx = 1, so first = (-1 - 2 + 3 + 4) / 2 = 2 and second the same.
  const windingKernel k = unitKernel(3, 3);
  footpointGrid grid    = constantGrid(3, 3, point(7, 7, 1)); // excluded row and column
  grid[1][1]            = point(0, 0, 1);
  grid[0][0]            = point(0, 1, 1);
  grid[0][2]            = point(0, 2, 1);
  grid[2][0]            = point(0, 3, 1);
  grid[2][2]            = point(0, 4, 1);
  const double expected = -0.5 + -1.0 + 1.5 + 2.0;
  expectPair(k.getWindingHI(1, 1, grid), invTwoPi * expected, invTwoPi * expected, "corners");
}

// ---- getWindingJac ------------------------------------------------------------------------------

TEST(windingJac, sentinelsZerosAndMappedSeparations) {
  // 3 x 3, target (1, 1) with slope 0; the only sloped source is corner (0, 0) = (2, 6, 2) with
  // slope (1, 3). With mapped positions on the grid: rx = ry = -1, Cs = -3 + 1 = -2, d2 = 2,
  // sum = -1. The other corners have slope 0 and add 0.
  const windingKernel k = unitKernel(3, 3);
  struct jacCase {
    const char* what;
    std::function<void(footpointGrid&, pairTable&, doubleTable&)> change;
    double expected;
  };
  const jacCase cases[] = {
      {"baseline", [](footpointGrid&, pairTable&, doubleTable&) {}, -invTwoPi},
      {"target mapped x 1e6",
       [](footpointGrid&, pairTable& m, doubleTable&) { m[1][1].first = 1e6; }, 0.0},
      {"target mapped x -1e6",
       [](footpointGrid&, pairTable& m, doubleTable&) { m[1][1].first = -1e6; }, 0.0},
      {"target mapped x NaN",
       [](footpointGrid&, pairTable& m, doubleTable&) { m[1][1].first = notANumber; }, 0.0},
      {"target invalid but mapped", // only mapped x marks the target
       [](footpointGrid&, pairTable&, doubleTable& v) { v[1][1] = 5e6; }, -invTwoPi},
      {"source validity -2e6", [](footpointGrid&, pairTable&, doubleTable& v) { v[0][0] = -2e6; },
       0.0},
      {"source validity NaN",
       [](footpointGrid&, pairTable&, doubleTable& v) { v[0][0] = notANumber; }, 0.0},
      {"source validity 999999",
       [](footpointGrid&, pairTable&, doubleTable& v) { v[0][0] = 999999.0; }, -invTwoPi},
      {"source mapped x 1e6",
       [](footpointGrid&, pairTable& m, doubleTable&) { m[0][0].first = 1e6; }, 0.0},
      {"source z 0", [](footpointGrid& g, pairTable&, doubleTable&) { g[0][0] = point(2, 6, 0); },
       0.0},
      {"source z NaN",
       [](footpointGrid& g, pairTable&, doubleTable&) { g[0][0] = point(2, 6, notANumber); }, 0.0},
      {"target z 0", [](footpointGrid& g, pairTable&, doubleTable&) { g[1][1] = point(0, 0, 0); },
       0.0},
      {"mapped onto the target",
       [](footpointGrid&, pairTable& m, doubleTable&) {
         m[0][0] = {1.0, 1.0};
       },
       0.0},
      {"mapped 0.99e-4 from the target", // d2 = 0.98e-8 is within the floor
       [](footpointGrid&, pairTable& m, doubleTable&) {
         m[0][0] = {1.000099, 1.0};
       },
       0.0},
      {"target mapped below the grid", // rx = -1, ry = 1: Cs = -3 - 1 = -4, d2 = 2
       [](footpointGrid&, pairTable& m, doubleTable&) {
         m[1][1] = {1.0, -1.0};
       },
       invTwoPi * -2.0},
      {"mapped far along x", // rx = 4, ry = 0: Cs = 4 * 3 = 12, d2 = 16
       [](footpointGrid&, pairTable& m, doubleTable&) {
         m[0][0] = {5.0, 1.0};
       },
       invTwoPi * (12.0 / 16.0)},
  };
  for (const auto& c : cases) {
    footpointGrid grid   = constantGrid(3, 3, point(0, 0, 1));
    grid[0][0]           = point(2, 6, 2);
    pairTable mapped     = gridPositions(3, 3);
    doubleTable validity = constantTable(3, 3, 0.0);
    c.change(grid, mapped, validity);
    EXPECT_TRUE(sameBits(k.getWindingJac(1, 1, grid, mapped, validity), c.expected))
        << c.what << ": " << describeDouble(k.getWindingJac(1, 1, grid, mapped, validity));
  }
}

TEST(windingJac, areaElementStaysTheGridsWhateverTheMapping) {
  // Spacing 2 x 1.5 on a 2 x 2 grid; the source mapped to rx = 2, ry = 0 with slope (0, 1)
  // against 0: Cs = 2, d2 = 4, sum = 0.5 * (dx * dy).
  const double x0 = 0, lx = 2, ly = 1.5;
  const int two = 2;
  const windingKernel k(x0, x0, lx, ly, two, two);
  footpointGrid grid         = constantGrid(2, 2, point(0, 0, 1));
  grid[1][1]                 = point(0, 1, 1);
  pairTable mapped           = gridPositions(2, 2);
  mapped[1][1]               = {2.0, 0.0};
  const doubleTable validity = constantTable(2, 2, 0.0);
  EXPECT_EQ(k.getWindingJac(0, 0, grid, mapped, validity), invTwoPi * (0.5 * (2.0 * 1.5)));
}

// ---- getWindingPoint ----------------------------------------------------------------------------

TEST(windingPoint, gridLineRuleAndTrapezoidalWeights) {
  // 3 x 3 unit grid of slope-0 values, one sloped source G = (2, 6, 2) (slope (1, 3), G.z = 2),
  // field (0, 0, 4). Where the sloped source counts with Cs / d2 = u and trapezoidal weight w:
  // first = w * u, second = u * (2 * w).
  const windingKernel k = unitKernel(3, 3);
  struct {
    int si, sj;
    double px, py;
    double u, w; // w = 0: the source is excluded
  } cases[] = {
      {0, 0, 1.0, 1.0, -1.0, 0.25},       // corner, rx = ry = -1, Cs = -2, d2 = 2
      {1, 0, 2.0, 1.0, -1.0, 0.5},        // edge
      {1, 1, 0.0, 0.0, 1.0, 1.0},         // interior, rx = ry = 1, Cs = 2
      {1, 0, 1.0, 1.0, 0.0, 0.0},         // on the row through the position
      {1, 0, 1.5, 0.0, 0.0, 0.0},         // on the column through the position
      {1, 0, 1.5, 1.0, -0.5 / 1.25, 0.5}, // off row 1: rx = -0.5, ry = -1, Cs = -0.5
      {0, 2, 0.5, 0.5, -3.0 / 2.5, 0.25}, // off every line: rx = -0.5, ry = 1.5, Cs = -3
  };
  for (const auto& c : cases) {
    footpointGrid grid                                         = constantGrid(3, 3, point(0, 0, 1));
    grid[static_cast<size_t>(c.si)][static_cast<size_t>(c.sj)] = point(2, 6, 2);
    const point position(c.px, c.py, 99.0);
    const point field(0, 0, 4); // slope 0; its z must not enter the second sum
    const std::string what = "source (" + std::to_string(c.si) + ", " + std::to_string(c.sj) +
                             ") at position (" + std::to_string(c.px) + ", " +
                             std::to_string(c.py) + ")";
    expectPair(k.getWindingPoint(position, field, grid), invTwoPi * (c.w * c.u),
               invTwoPi * (c.u * (2.0 * c.w)), what);
  }
}

TEST(windingPoint, zeroZOnFieldOrSourceAddsNothing) {
  const windingKernel k = unitKernel(3, 3);
  footpointGrid grid    = constantGrid(3, 3, point(0, 0, 1));
  grid[0][0]            = point(2, 6, 2);
  const point position(1, 1, 0);
  expectPair(k.getWindingPoint(position, point(1, 1, 0), grid), 0.0, 0.0, "field z 0");
  expectPair(k.getWindingPoint(position, point(1, 1, notANumber), grid), 0.0, 0.0, "field z NaN");
  // Sources with no finite slope are left out rather than turning the sums into NaN.
  grid[2][2] = point(1, 1, 0);
  grid[2][0] = point(1, 1, notANumber);
  expectPair(k.getWindingPoint(position, point(0, 0, 1), grid), invTwoPi * -0.25, invTwoPi * -0.5,
             "sources with z 0 and NaN");
}

// ---- getWindingNonEuclid ------------------------------------------------------------------------

TEST(windingNonEuclid, weightedTermsByHand) {
  // Target (0, 0) = T, source (1, 1) = G, d2 = 2, t = weight * C / 2.
  const windingKernel k = unitKernel(2, 2);
  struct {
    point T, G;
    double weight, first, second, third;
  } cases[] = {
      // C = 3 - 1 = 2, t = 3: first 3, second 2 * (3 * 5) = 30, third the same.
      {point(0, 0, 2), point(1, 3, 5), 3.0, 3.0, 30.0, 30.0},
      // A weight of 0 drops the source from every sum.
      {point(0, 0, 2), point(1, 3, 5), 0.0, 0.0, 0.0, 0.0},
      // Target of magnitude 5e-5: the third sum is 0 while the second is not. C = 2, t = 1.
      {point(0, 0, 5e-5), point(1, 3, 5), 1.0, 1.0, 5e-5 * 5.0, 0.0},
      // Source of magnitude below 1e-4: C = 1e-5, t = 5e-6.
      {point(0, 0, 2), point(0, 1e-5, 1e-5), 1.0, 5e-6, 2.0 * (5e-6 * 1e-5), 0.0},
      // Small z but magnitudes above 1e-4 (all three components count): C = 1, t = 0.5.
      {point(0, 0, 2), point(0, 1, 1e-5), 1.0, 0.5, 2.0 * (0.5 * 1e-5), 2.0 * (0.5 * 1e-5)},
      // Target z of 2^-15 in a target of magnitude 0.5: C = 3 - 1 = 2, t = 1.
      {point(0, 0.5, 0x1p-15), point(1, 3.5, 5), 1.0, 1.0, 0x1p-15 * 5.0, 0x1p-15 * 5.0},
  };
  for (const auto& c : cases) {
    footpointGrid grid  = constantGrid(2, 2, point(0, 0, 1));
    grid[0][0]          = c.T;
    grid[1][1]          = c.G;
    doubleTable weights = constantTable(2, 2, 1.0);
    weights[1][1]       = c.weight;
    const point r       = k.getWindingNonEuclid(0, 0, grid, weights);
    expectPoint(r, invTwoPi * c.first, invTwoPi * c.second, invTwoPi * c.third,
                "weight " + std::to_string(c.weight) + ", target z " + std::to_string(c.T.getZ()));
  }
}

TEST(windingNonEuclid, unitWeightsReproduceHIAndThirdSumMatchesSecond) {
  gridFactory make(11);
  const int nx = 6, ny = 5;
  const double x0 = 0.3, y0 = -1.2, lx = 2.5, ly = 0.7;
  const windingKernel k(x0, y0, lx, ly, nx, ny);
  footpointGrid grid        = make.randomGrid(nx, ny, 2.0);
  const doubleTable weights = constantTable(nx, ny, 1.0);
  // Push every value's magnitude above 1e-4, keeping the sign of z.
  for (auto& row : grid) {
    for (auto& v : row) {
      v.setZ(v.getZ() < 0 ? v.getZ() - 0.5 : v.getZ() + 0.5);
    }
  }
  for (int p = 0; p < nx; p++) {
    for (int q = 0; q < ny; q++) {
      const point r                      = k.getWindingNonEuclid(p, q, grid, weights);
      const std::pair<double, double> hi = k.getWindingHI(p, q, grid);
      EXPECT_TRUE(sameBits(r.getX(), hi.first)) << p << ", " << q;
      EXPECT_TRUE(sameBits(r.getY(), hi.second)) << p << ", " << q;
      EXPECT_TRUE(sameBits(r.getZ(), r.getY())) << p << ", " << q;
      EXPECT_NE(r.getY(), 0.0) << p << ", " << q;
    }
  }
}

// ---- getWindingNonEuclidCutOff ------------------------------------------------------------------

TEST(windingNonEuclidCutOff, recordOfTwoByTwoByHand) {
  // Target (0, 0), source (1, 1), rx = ry = 1, d2 = 2.
  // Motion (0, 0, 2) -> (0, 1, 3): C1 = 1, Wm = 2 * 3 / 2 = 3.
  // Field (1, 2, -6) (magnitude sqrt 41) -> (3, 0, 4) (magnitude 5): S = -1 / 2.
  // Second motion (7, 8, 9) -> (2, 0, 0): C2 = -8 + 5 = -3. Third (0, 0, 0) -> (0, 3, 0): C3 = 3.
  const windingKernel k = unitKernel(2, 2);
  footpointGrid motion  = constantGrid(2, 2, point(0, 0, 0));
  footpointGrid field   = motion;
  footpointGrid second  = motion;
  footpointGrid third   = motion;
  motion[0][0]          = point(0, 0, 2);
  motion[1][1]          = point(0, 1, 3);
  field[0][0]           = point(1, 2, -6);
  field[1][1]           = point(3, 0, 4);
  second[0][0]          = point(7, 8, 9);
  second[1][1]          = point(2, 0, 0);
  third[1][1]           = point(0, 3, 0);
  struct {
    double threshold, entry9;
  } cases[] = {{1.0, -0.5}, {-1.0, -0.5}, {4.99, -0.5}, {5.0, 0.0}, {6.0, 0.0}, {7.0, 0.0}};
  for (const auto& c : cases) {
    const std::vector<double> r =
        k.getWindingNonEuclidCutOff(0, 0, motion, field, second, third, c.threshold);
    const double expected[15] = {0,
                                 0,
                                 1,
                                 2,
                                 -6,
                                 7,
                                 8,
                                 9,
                                 invTwoPi * -0.5,
                                 invTwoPi * c.entry9,
                                 invTwoPi * (-3.0 * -0.5),
                                 invTwoPi * (3.0 * -0.5),
                                 invTwoPi * 3.0,
                                 invTwoPi * -9.0,
                                 invTwoPi * 9.0};
    ASSERT_EQ(r.size(), 15u);
    for (size_t e = 0; e < 15; e++) {
      EXPECT_TRUE(sameBits(r[e], expected[e]))
          << "threshold " << c.threshold << ", entry " << e << ": " << describeDouble(r[e]);
    }
  }
  // With the source stronger than the target, a target at the threshold gates entry 9 off.
  field[1][1]           = point(0, 0, 8);
  const double atTarget = std::sqrt(41.0), belowTarget = 6.4;
  EXPECT_EQ(k.getWindingNonEuclidCutOff(0, 0, motion, field, second, third, atTarget)[9], 0.0);
  EXPECT_EQ(k.getWindingNonEuclidCutOff(0, 0, motion, field, second, third, belowTarget)[9],
            invTwoPi * -0.5);
}

TEST(windingNonEuclidCutOff, thresholdGatesEntryNineOnly) {
  gridFactory make(23);
  const int nx = 5, ny = 4;
  const windingKernel k      = unitKernel(nx, ny);
  const footpointGrid motion = make.randomGrid(nx, ny, 1.0);
  const footpointGrid field  = make.randomGrid(nx, ny, 1.0);
  const footpointGrid second = make.randomGrid(nx, ny, 1.0);
  const footpointGrid third  = make.randomGrid(nx, ny, 1.0);
  const double negative = -1.0, middle = 0.8, aboveAll = 2.0; // magnitudes are below sqrt 3
  for (int p = 0; p < nx; p++) {
    for (int q = 0; q < ny; q++) {
      const std::vector<double> all =
          k.getWindingNonEuclidCutOff(p, q, motion, field, second, third, negative);
      const std::vector<double> some =
          k.getWindingNonEuclidCutOff(p, q, motion, field, second, third, middle);
      const std::vector<double> none =
          k.getWindingNonEuclidCutOff(p, q, motion, field, second, third, aboveAll);
      EXPECT_TRUE(sameBits(all[9], all[8])) << p << ", " << q;
      EXPECT_TRUE(sameBits(none[9], 0.0)) << p << ", " << q;
      for (size_t e = 0; e < 15; e++) {
        if (e != 9) {
          EXPECT_TRUE(sameBits(some[e], all[e]) && sameBits(none[e], all[e]))
              << p << ", " << q << " entry " << e;
        }
      }
    }
  }
}

// ---- shared rules of the grid sums --------------------------------------------------------------

TEST(windingGridSums, targetRowAndColumnNeverContribute) {
  // Every value on the target's row and column, the target itself aside, is replaced by an
  // infinite one; each method must give the same doubles as on the untouched grid.
  gridFactory make(5);
  const int nx = 4, ny = 5, p = 2, q = 1;
  const windingKernel k     = unitKernel(nx, ny);
  const footpointGrid clean = make.randomGrid(nx, ny, 1.0);
  footpointGrid poisoned    = clean;
  for (int i = 0; i < nx; i++) {
    for (int j = 0; j < ny; j++) {
      if ((i == p) != (j == q)) {
        poisoned[static_cast<size_t>(i)][static_cast<size_t>(j)] =
            point(infinity, -infinity, infinity);
      }
    }
  }
  const doubleTable weights = constantTable(nx, ny, 0.75);
  const pairTable mapped    = gridPositions(nx, ny);
  const doubleTable valid   = constantTable(nx, ny, 0.0);
  const double threshold    = 0.1;
  const point onTarget(p, q, 0.0);
  const point field(0.25, -0.5, 0.75);

  auto record = [&](const footpointGrid& g) {
    std::vector<double> r;
    const std::pair<double, double> w  = k.getWinding(p, q, g);
    const std::pair<double, double> hi = k.getWindingHI(p, q, g);
    const std::pair<double, double> pt = k.getWindingPoint(onTarget, field, g);
    const point ne                     = k.getWindingNonEuclid(p, q, g, weights);
    const point vp                     = k.getWindingKernel(p, q, g);
    r.insert(r.end(), {w.first, w.second, hi.first, hi.second, pt.first, pt.second});
    r.push_back(k.getWindingJac(p, q, g, mapped, valid));
    r.insert(r.end(), {ne.getX(), ne.getY(), ne.getZ(), vp.getX(), vp.getY(), vp.getZ()});
    const std::vector<double> cut = k.getWindingNonEuclidCutOff(p, q, g, g, g, g, threshold);
    r.insert(r.end(), cut.begin(), cut.end());
    return r;
  };
  const std::vector<double> expected = record(clean);
  const std::vector<double> actual   = record(poisoned);
  ASSERT_EQ(expected.size(), actual.size());
  EXPECT_TRUE(sameRecords(expected.data(), actual.data(), 1, 1, static_cast<int>(expected.size())));
  for (double v : expected) {
    EXPECT_TRUE(std::isfinite(v));
  }
}

TEST(windingGridSums, distanceFloorOfTheGridMethods) {
  // A 2 x 2 grid whose single diagonal source lies at d2 = 2 * spacing^2: 0.98e-12 is inside
  // the floor of 1e-12, 1.0082e-12 outside it. The vector potential sum has the floor 1e-8.
  struct {
    double spacing;
    bool counted, countedByPotential;
  } cases[] = {
      {7e-7, false, false}, {7.1e-7, true, false}, {7e-5, true, false}, {7.1e-5, true, true}};
  for (const auto& c : cases) {
    const windingKernel k     = squareKernel(c.spacing);
    footpointGrid grid        = constantGrid(2, 2, point(0, 0, 1));
    grid[1][1]                = point(1, 3, 2);
    const doubleTable weights = constantTable(2, 2, 1.0);
    const double threshold    = 0.0;
    const double values[]     = {
            k.getWinding(0, 0, grid).first, k.getWindingHI(0, 0, grid).first,
            k.getWindingNonEuclid(0, 0, grid, weights).getX(),
            k.getWindingNonEuclidCutOff(0, 0, grid, grid, grid, grid, threshold)[8]};
    for (double v : values) {
      EXPECT_EQ(v != 0.0, c.counted) << "spacing " << c.spacing;
    }
    EXPECT_EQ(k.getWindingKernel(0, 0, grid).getX() != 0.0, c.countedByPotential)
        << "spacing " << c.spacing;
  }
}

// ---- followed field lines -----------------------------------------------------------------------

namespace {

// Three lines of two samples about the position (0, 0). At sample 1, line 0 (the reference, a)
// has slope 0; line 1 sits at (1, 1) with slope (1, 3): Cs = 3 - 1 = 2, d2 = 2, t = 1; its
// first-sample z is 4. Line 2, at (-3, 2), has slope 0 too and adds 0.
lineTable threeLines() {
  const std::pair<point, point> flat{point(0, 0, 0), point(0, 0, 1)};
  lineTable lines(3, lineSamples(2, flat));
  lines[1][0] = {point(1, 1, 0), point(0, 0, 4)};
  lines[1][1] = {point(1, 1, 1), point(2, 6, 2)};
  lines[2][1] = {point(-3, 2, 1), point(0, 0, 5)};
  return lines;
}

} // namespace

TEST(windingFollow, linesAgainstTheReferenceAtOneSample) {
  const windingKernel k = unitKernel(2, 2);
  const point origin(0, 0, 0);
  struct followCase {
    const char* what;
    std::function<void(lineTable&)> change;
    double first, second;
  };
  const followCase cases[] = {
      {"three lines", [](lineTable&) {}, 1.0, 4.0},
      {"first-sample z doubled", [](lineTable& l) { l[1][0].second.setZ(8.0); }, 1.0, 8.0},
      {"line z 1e-13 at the sample",
       [](lineTable& l) { l[1][1].second = point(1e-13, 3e-13, 1e-13); }, 0.0, 0.0},
      {"line z 2^-42 at the sample", // about 2.3e-13, same slope (1, 3): the same sums
       [](lineTable& l) {
         const double z = std::ldexp(1.0, -42);
         l[1][1].second = point(z, 3 * z, z);
       },
       1.0, 4.0},
      {"reference z 1e-12", [](lineTable& l) { l[0][1].second = point(0, 0, -1e-12); }, 0.0, 0.0},
      {"line at the position", [](lineTable& l) { l[1][1].first = point(0, 0, 1); }, 0.0, 0.0},
      {"line at the position, infinite first z",
       [](lineTable& l) {
         l[1][1].first = point(0, 0, 1);
         l[1][0].second.setZ(infinity);
       },
       0.0, 0.0},
      {"line 0.7e-4 from the position", // d2 = 0.98e-8
       [](lineTable& l) { l[1][1].first = point(7e-5, 7e-5, 1); }, 0.0, 0.0},
      {"single line", [](lineTable& l) { l.resize(1); }, 0.0, 0.0},
  };
  for (const auto& c : cases) {
    lineTable lines = threeLines();
    c.change(lines);
    expectPair(k.getWindingFollow(origin, 0, 1, lines), invTwoPi * c.first, invTwoPi * c.second,
               c.what);
  }
}

TEST(windingFollow, separationFromThePositionNotFromTheReferenceLine) {
  // Reference line 2 at (-3, 2); line 1 at (1, 1) seen from (0, 0), not from line 2:
  // Cs = 2, d2 = 2, t = 1 (seen from line 2 it would be Cs = 13, d2 = 17). Line 0 lies at the
  // position and adds nothing. The area element dx * dy = 3 * 0.5 scales both sums.
  const double x0 = 0, lx = 3, ly = 0.5;
  const int two = 2;
  const windingKernel k(x0, x0, lx, ly, two, two);
  const lineTable lines = threeLines();
  expectPair(k.getWindingFollow(point(0, 0, 0), 2, 1, lines), invTwoPi * (1.5 * 1.0),
             invTwoPi * (1.5 * 1.0 * 4.0), "reference line 2");
}

TEST(windingFollow, fullZIsTheSampleBySampleWinding) {
  gridFactory make(31);
  const windingKernel k = unitKernel(4, 4);
  lineTable lines(5);
  for (auto& line : lines) {
    const footpointGrid samples = make.randomGrid(1, 4, 2.0);
    for (const point& field : samples[0]) {
      const double x = make.symmetric(3.0);
      const double y = make.symmetric(3.0);
      line.emplace_back(point(x, y, 0.0), field);
    }
  }
  lineSamples reference(lines[3].begin(), lines[3].begin() + 3);
  reference[1].first                                = point(0.5, -0.25, 7.0);
  const std::vector<std::pair<double, double>> full = k.getWindingFollowFullZ(reference, 3, lines);
  ASSERT_EQ(full.size(), 3u);
  for (int s = 0; s < 3; s++) {
    const std::pair<double, double> one =
        k.getWindingFollow(reference[static_cast<size_t>(s)].first, 3, s, lines);
    expectPair(full[static_cast<size_t>(s)], one.first, one.second, "sample " + std::to_string(s));
    EXPECT_NE(one.first, 0.0);
  }
  EXPECT_TRUE(k.getWindingFollowFullZ(lineSamples(), 3, lines).empty());
}

TEST(testVector, copiesOfValueAndValuePlusOne) {
  const windingKernel k                              = unitKernel(2, 2);
  const std::vector<std::pair<double, double>> three = k.getTestVector(2.5, 3);
  ASSERT_EQ(three.size(), 3u);
  for (const auto& pair : three) {
    EXPECT_EQ(pair.first, 2.5);
    EXPECT_EQ(pair.second, 3.5);
  }
  EXPECT_TRUE(k.getTestVector(1, 0).empty());
  EXPECT_TRUE(k.getTestVector(1, -2).empty());
}

// ---- getWindingKernel ---------------------------------------------------------------------------

TEST(vectorPotential, threeByThreeByHand) {
  // dx = dy = 1 (or 2 where spacing is 2). For target (1, 1) only the corners count, each with
  // w = 0.25 * spacing^2 at d2 = 2 * spacing^2.
  struct potentialCase {
    const char* what;
    double spacing;
    int p, q;
    std::function<void(footpointGrid&)> fill;
    double X, Y, Z;
  };
  const potentialCase cases[] = {
      {"z at (0, 0)", 1.0, 1, 1, [](footpointGrid& g) { g[0][0] = point(0, 0, 1); }, -0.125, 0.125,
       0.0},
      {"z at all corners", 1.0, 1, 1,
       [](footpointGrid& g) { g[0][0] = g[0][2] = g[2][0] = g[2][2] = point(0, 0, 1); }, 0.0, 0.0,
       0.0},
      {"x at (0, 0)", 1.0, 1, 1, [](footpointGrid& g) { g[0][0] = point(1, 0, 0); }, 0.0, 0.0,
       0.125},
      {"all zero", 1.0, 1, 1, [](footpointGrid&) {}, 0.0, 0.0, 0.0},
      {"excluded row and column", 1.0, 1, 1,
       [](footpointGrid& g) { g[1][0] = g[0][1] = g[1][2] = g[2][1] = point(5, 5, 5); }, 0.0, 0.0,
       0.0},
      // Spacing 2: w = 1, d2 = 8, R = (2, 2): X = -(1 * 2) / 8, Y = 2 * 1 / 8.
      {"spacing 2", 2.0, 1, 1, [](footpointGrid& g) { g[0][0] = point(0, 0, 1); }, -0.25, 0.25,
       0.0},
      // Target (0, 0), edge source (1, 2) with w = 0.5, R = (-1, -2), d2 = 5.
      {"edge source", 1.0, 0, 0, [](footpointGrid& g) { g[1][2] = point(0, 0, 1); }, 0.2, -0.1,
       0.0},
  };
  for (const auto& c : cases) {
    const double x0 = 0, length = 2 * c.spacing;
    const int three = 3;
    const windingKernel k(x0, x0, length, length, three, three);
    footpointGrid grid = constantGrid(3, 3, point(0, 0, 0));
    c.fill(grid);
    expectPoint(k.getWindingKernel(c.p, c.q, grid), c.X, c.Y, c.Z, c.what);
  }
}
