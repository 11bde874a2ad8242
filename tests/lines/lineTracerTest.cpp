// The tracer against closed forms: the uniformly twisted field, whose lines are helices, on the
// grid's interpolators; the field of two magnetic charges, whose flux function is constant
// along every line; each end reason; and the same lines at any thread count.
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/fieldProducts.h"
#include "lines/cubeArrays.h"
#include "lines/lineTracer.h"
#include "lines/lineTracerDetail.h"
#include "support/bitCompare.h"

namespace {

// B = B0 (-q y, q x, 1) on [-1.5, 1.5]^2 x [0, Z], spacing 0.1 (0.1 along z too).
constexpr double q = 1.5, B0 = 2.0, Z = 2.0, h = 0.1;

cubeArrays twistedArrays(const std::function<point(double, double, double)>& F) {
  cubeArrays a;
  a.nx = a.ny = 31;
  a.nz        = 21;
  a.origin    = point(-1.5, -1.5, 0.0);
  a.spacing   = point(h, h, h);
  for (int k = 0; k < a.nz; k++) {
    for (int j = 0; j < a.ny; j++) {
      for (int i = 0; i < a.nx; i++) {
        const point v = F(-1.5 + i * h, -1.5 + j * h, k * h);
        a.bx.push_back(v.getX());
        a.by.push_back(v.getY());
        a.bz.push_back(v.getZ());
      }
    }
  }
  return a;
}

point twisted(double x, double y, double) { return point(-q * y * B0, q * x * B0, B0); }

const vecField& twistedCube() {
  static const vecField cube = buildFieldCube(twistedArrays(twisted), cubeTables{}, 2);
  return cube;
}

struct helixCase {
  const char* name;
  fieldInterpolation interpolation;
};

class helixLines : public ::testing::TestWithParam<helixCase> {};

TEST_P(helixLines, endOnTheHelixWithItsTwist) {
  traceOptions o;
  o.interpolation = GetParam().interpolation;
  o.twist         = true;
  o.tolerance     = 1e-9;
  std::vector<point> seeds;
  for (double r : {0.2, 0.5, 0.8, 1.0}) {
    for (double phi : {0.3, 2.0, 4.0}) {
      seeds.emplace_back(r * std::cos(phi), r * std::sin(phi), 0.0);
    }
  }
  const auto lines = traceLines(twistedCube(), seeds, {traceDirection::forward}, o, 2);
  for (size_t n = 0; n < seeds.size(); n++) {
    const double x0 = seeds[n].getX(), y0 = seeds[n].getY();
    const double r = std::hypot(x0, y0), phi = std::atan2(y0, x0) + q * Z;
    const lineHalf& f = lines[n].forward;
    ASSERT_EQ(f.reason, lineEnd::leftBox) << n;
    EXPECT_EQ(f.end.getZ(), Z);
    EXPECT_LT(std::hypot(f.end.getX() - r * std::cos(phi), f.end.getY() - r * std::sin(phi)),
              1e-6 * r)
        << "seed " << n;
    const double root = std::sqrt(1.0 + q * q * r * r);
    EXPECT_NEAR(f.length, Z * root, 1e-7 * Z * root);
    EXPECT_NEAR(f.twist, q * Z / (2.0 * M_PI * root), 1e-6 * q * Z / (2.0 * M_PI * root));
  }
}

INSTANTIATE_TEST_SUITE_P(interpolators, helixLines,
                         ::testing::Values(helixCase{"tricubic", fieldInterpolation::tricubic},
                                           helixCase{"trilinear", fieldInterpolation::trilinear}),
                         [](const auto& c) { return std::string(c.param.name); });

TEST(lineTracer, followsTheHelixInHeightAndItsWindingSum) {
  // Seeds on a ring and a line of radii; every line stays inside, so at every height each
  // line's first sum is (q dA / 2 pi) (L - 1): the slope cross term is q |r|^2.
  std::vector<point> seeds;
  for (int n = 0; n < 9; n++) {
    const double r = 0.15 + 0.1 * n, phi = 0.7 * n;
    seeds.emplace_back(r * std::cos(phi), r * std::sin(phi), 0.0);
  }
  traceOptions o;
  o.tolerance = 1e-10;
  for (followMethod method : {followMethod::literal, followMethod::exact}) {
    const windingProfile p = computeWindingProfile(twistedCube(), seeds, 0.1, 0.1, o, method, 2);
    ASSERT_EQ(p.heights.size(), 21u);
    for (size_t n = 0; n < seeds.size(); n++) {
      const followedLine& line = p.lines[n];
      EXPECT_EQ(line.reason, lineEnd::reachedTop);
      const double r   = std::hypot(seeds[n].getX(), seeds[n].getY());
      const double phi = std::atan2(seeds[n].getY(), seeds[n].getX());
      for (size_t k = 0; k < p.heights.size(); k++) {
        const point& at = line.samples[k].first;
        EXPECT_LT(std::hypot(at.getX() - r * std::cos(phi + q * p.heights[k]),
                             at.getY() - r * std::sin(phi + q * p.heights[k])),
                  1e-6 * r);
        const double expected = q * 0.1 * 0.1 / (2.0 * M_PI) * 8.0;
        EXPECT_NEAR(p.sums[n][k].first, expected, 1e-9 * expected) << n << " " << k;
        EXPECT_NEAR(p.sums[n][k].second, expected * B0, 1e-9 * expected * B0);
      }
    }
  }
}

// Two charges of opposite sign below the plane z = 0: B = sum q_i (x - c_i) / |x - c_i|^3. The
// field is symmetric about the axis through both charges, so psi = sum q_i cos(theta_i), theta_i
// the angle at charge i between x - c_i and the axis, is constant along each line.
struct twoCharges {
  double q1 = 36000.0;
  point c1{20.0, 24.0, -6.0}, c2{44.0, 24.0, -6.0};
  lineTracerDetail::box bounds{{0.0, 0.0, 0.0}, {64.0, 48.0, 30.0}};
  static void add(point& B, const point& p, const point& c, double charge) {
    const double rx = p.getX() - c.getX(), ry = p.getY() - c.getY(), rz = p.getZ() - c.getZ();
    const double r2 = rx * rx + ry * ry + rz * rz;
    const double w  = charge / (r2 * std::sqrt(r2));
    B               = point(B.getX() + w * rx, B.getY() + w * ry, B.getZ() + w * rz);
  }
  bool field(const point& p, point& B) {
    const double v[3] = {p.getX(), p.getY(), p.getZ()};
    if (!bounds.inside(v)) {
      return false;
    }
    B = point(0.0, 0.0, 0.0);
    add(B, p, c1, q1);
    add(B, p, c2, -q1);
    return true;
  }
  point current(const point&) { return point(0.0, 0.0, 0.0); }
  double psi(const point& p) const {
    double s = 0.0;
    for (int i = 0; i < 2; i++) {
      const point& c  = i == 0 ? c1 : c2;
      const double rx = p.getX() - c.getX(), ry = p.getY() - c.getY(), rz = p.getZ() - c.getZ();
      s += (i == 0 ? q1 : -q1) * rx / std::sqrt(rx * rx + ry * ry + rz * rz);
    }
    return s;
  }
};

TEST(lineTracer, keepsTheTwoChargeFluxFunctionAlongClosedLines) {
  twoCharges field;
  traceOptions o;
  o.tolerance   = 1e-9;
  o.keepSamples = true;
  int closed    = 0;
  for (double x : {14.0, 18.0, 22.0, 26.0}) {
    for (double y : {16.0, 22.0, 27.0, 31.0}) {
      const point seed(x, y, 0.0);
      const lineHalf line =
          lineTracerDetail::traceHalf(field, field.bounds, seed, 1.0, o, 1.0, 1000.0);
      if (line.reason != lineEnd::closed) {
        continue;
      }
      closed++;
      EXPECT_EQ(line.end.getZ(), 0.0);
      const double psi0 = field.psi(seed);
      for (const point& p : line.samples) {
        ASSERT_NEAR(field.psi(p), psi0, 1e-6 * field.q1) << x << " " << y;
      }
    }
  }
  EXPECT_GE(closed, 8);
}

// A field that weakens to zero at z = 1: B = (0, 0, 1 - z) below, 0 above.
point fading(double, double, double z) {
  return z < 1.0 ? point(0.0, 0.0, 1.0 - z) : point(0.0, 0.0, 0.0);
}

struct reasonCase {
  const char* name;
  point seed;
  traceOptions options;
  lineEnd expected;
};

TEST(lineTracer, endsForEachReason) {
  traceOptions base;
  base.interpolation     = fieldInterpolation::trilinear;
  traceOptions shortLine = base, fewSteps = base, floored = base;
  shortLine.maxLength      = 0.5;
  fewSteps.maxSteps        = 3;
  floored.fieldFloor       = 2.5; // |B| = B0 sqrt(1 + q^2 r^2): 2 on the axis
  const reasonCase cases[] = {
      {"top", point(0.5, 0.0, 0.0), base, lineEnd::leftBox},
      {"outside", point(2.0, 0.0, 0.0), base, lineEnd::outside},
      {"length", point(0.5, 0.0, 0.0), shortLine, lineEnd::lengthLimit},
      {"steps", point(0.5, 0.0, 0.0), fewSteps, lineEnd::stepLimit},
      {"floor", point(0.0, 0.0, 0.0), floored, lineEnd::weakField},
  };
  for (const reasonCase& c : cases) {
    const auto lines = traceLines(twistedCube(), {c.seed}, {traceDirection::both}, c.options, 1);
    EXPECT_EQ(lines[0].forward.reason, c.expected) << c.name;
    if (c.expected == lineEnd::lengthLimit) {
      EXPECT_NEAR(lines[0].forward.length, 0.5, 1e-12);
    }
  }
  // Backward from the bottom plane the line leaves through it at once: closed, length 0.
  const auto back =
      traceLines(twistedCube(), {point(0.5, 0.0, 0.0)}, {traceDirection::backward}, base, 1);
  EXPECT_EQ(back[0].backward.reason, lineEnd::closed);
  EXPECT_EQ(back[0].backward.length, 0.0);
  EXPECT_EQ(back[0].forward.reason, lineEnd::outside);

  // Through a field that fades to zero: the line ends where |B| reaches the floor, inside.
  const vecField fade    = buildFieldCube(twistedArrays(fading), cubeTables{}, 1);
  traceOptions fadeFloor = base;
  fadeFloor.fieldFloor   = 0.05;
  const auto weak =
      traceLines(fade, {point(0.0, 0.0, 0.0)}, {traceDirection::forward}, fadeFloor, 1);
  EXPECT_EQ(weak[0].forward.reason, lineEnd::weakField);
  EXPECT_NEAR(weak[0].forward.end.getZ(), 0.95, 1e-6);

  // Bz = 0.5 - z / h: the first cell sees the second cell's interpolant at z = 0 (Bz = 0.5,
  // up), the cells above Bz < 0 (down), so the line is held at z = h, where it stalls.
  const vecField jump = buildFieldCube(
      twistedArrays([](double, double, double z) { return point(1.0, 0.0, 0.5 - z / h); }),
      cubeTables{}, 1);
  const auto held = traceLines(jump, {point(-1.0, 0.0, 0.0)}, {traceDirection::forward}, base, 1);
  EXPECT_EQ(held[0].forward.reason, lineEnd::stalled);
  EXPECT_NEAR(held[0].forward.end.getZ(), h, 1e-6);
}

TEST(lineTracer, sameLinesAtAnyThreadCount) {
  std::vector<point> seeds;
  seeds.reserve(40);
  for (int n = 0; n < 40; n++) {
    seeds.emplace_back(-1.2 + 0.06 * n, 0.9 - 0.04 * n, 0.05 * (n % 7));
  }
  traceOptions o;
  o.twist         = true;
  const auto one  = traceLines(twistedCube(), seeds, {traceDirection::both}, o, 1);
  const auto five = traceLines(twistedCube(), seeds, {traceDirection::both}, o, 5);
  for (size_t n = 0; n < seeds.size(); n++) {
    EXPECT_TRUE(sameBits(one[n].forward.end.getX(), five[n].forward.end.getX()));
    EXPECT_TRUE(sameBits(one[n].backward.end.getY(), five[n].backward.end.getY()));
    EXPECT_TRUE(sameBits(one[n].forward.twist, five[n].forward.twist));
    EXPECT_TRUE(sameBits(one[n].backward.length, five[n].backward.length));
  }
}

TEST(lineTracer, refusesGridsWithoutTheirTables) {
  cubeArrays a  = twistedArrays(twisted);
  vecField bare = buildFieldCube(a, cubeTables{false, false}, 1);
  traceOptions o;
  EXPECT_THROW(traceLines(bare, {point(0, 0, 0)}, {traceDirection::forward}, o, 1),
               std::invalid_argument);
  o.interpolation = fieldInterpolation::trilinear;
  o.twist         = true;
  EXPECT_THROW(traceLines(bare, {point(0, 0, 0)}, {traceDirection::forward}, o, 1),
               std::invalid_argument);
  o.twist = false;
  EXPECT_THROW(followLines(bare, {point(0, 0, 0.5)}, o, 1), std::invalid_argument);
}

} // namespace
