// Trilinear field, current and tricubic field at arbitrary points.
#include "field/fieldCube.h"

#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "fieldTestSupport.h"

namespace {

std::vector<point> corners(const interpolate& at) {
  return {at.c000, at.c010, at.c001, at.c011, at.c100, at.c110, at.c101, at.c111};
}

} // namespace

// ---- trilinear and tricubic interpolation ----------------------------------------------------

namespace {

// Query points in grid coordinates u (x = xMin + u hx, ...) on a 5 x 5 x 5 grid, with the
// coordinates at which xyz must be reproduced: those in the first cell go to the grid minimum.
struct queryCase {
  double u[3];
  double expected[3];
};

const queryCase productQueries[] = {
    {{2.5, 1.25, 3.75}, {2.5, 1.25, 3.75}}, // inner cells
    {{1.0, 3.5, 2.0}, {1.0, 3.5, 2.0}},     // on grid lines of the second cell
    {{2.0, 2.0, 2.0}, {2.0, 2.0, 2.0}},     // a sample
    {{4.0, 4.0, 4.0}, {4.0, 4.0, 4.0}},     // the upper corner
    {{4.0, 0.0, 3.25}, {4.0, 0.0, 3.25}},   // upper face in x, lower face in y
    {{0.5, 2.5, 2.5}, {0.0, 2.5, 2.5}},     // first cell along x
    {{0.875, 2.5, 2.5}, {0.0, 2.5, 2.5}},   // elsewhere in it: the same result
    {{1.5, 0.25, 0.75}, {1.5, 0.0, 0.0}},   // first cell along y and z
    {{0.25, 0.75, 0.5}, {0.0, 0.0, 0.0}},   // first cell along all three
};

const point productOrigin(0.5, -1.0, 2.0);
const point productSpacing(0.5, 0.25, 1.0);

point at(const double u[3]) {
  return point(productOrigin.getX() + u[0] * productSpacing.getX(),
               productOrigin.getY() + u[1] * productSpacing.getY(),
               productOrigin.getZ() + u[2] * productSpacing.getZ());
}

} // namespace

TEST(fieldInterpolation, trilinearReproducesTheProductField) {
  vecField grid = makeGrid(5, 5, 5, productOrigin, productSpacing, xyz);
  interpolate interp;
  for (const queryCase& q : productQueries) {
    point p        = at(q.u);
    const point e  = at(q.expected);
    bool outOfGrid = true;
    const point v  = interp.getField(p, outOfGrid, grid);
    EXPECT_FALSE(outOfGrid);
    EXPECT_TRUE(nearPoint(xyz(e.getX(), e.getY(), e.getZ()), v, 1e-13))
        << "u " << q.u[0] << " " << q.u[1] << " " << q.u[2];
  }
  // At the upper corner the result is c111, the last sample; at a sample c000 holds it.
  point corner(grid.getXmax(), grid.getYmax(), grid.getZmax());
  bool outOfGrid = true;
  EXPECT_TRUE(samePoint(interp.getField(corner, outOfGrid, grid), interp.c111));
  EXPECT_TRUE(samePoint(grid.getField(4, 4, 4), interp.c111));
  point sample = grid.getPos(2, 3, 1);
  EXPECT_TRUE(samePoint(grid.getField(2, 3, 1), interp.getField(sample, outOfGrid, grid)));
  EXPECT_TRUE(samePoint(grid.getField(2, 3, 1), interp.c000));
}

TEST(fieldInterpolation, firstCellExtendsTheSecondCellsInterpolant) {
  // F = (x^2, 0, 0) from x = 0: every point of the first cell along x gets 2 h^2 - 4 h^2.
  const double h = 0.5;
  vecField grid  = makeGrid(5, 4, 4, origin0, point(h, 1, 1),
                            [](double x, double, double) { return point(x * x, 0, 0); });
  interpolate interp;
  for (double x : {0.0, 0.1, 0.25, 0.49}) {
    point p(x, 1.5, 2.25);
    bool outOfGrid = true;
    EXPECT_TRUE(samePoint(point(-2 * h * h, 0, 0), interp.getField(p, outOfGrid, grid))) << x;
    EXPECT_FALSE(outOfGrid);
  }
}

TEST(fieldInterpolation, pointsOutsideTheBoxLeaveTheCornersUntouched) {
  vecField grid = makeGrid(4, 4, 4, origin0, unitSpacing, xyz);
  grid.calculateCurrent();
  tempFolder folder;
  precompute(grid, folder);
  interpolate interp;
  point inside(1.5, 1.5, 1.5);
  bool outOfGrid = true;
  interp.getField(inside, outOfGrid, grid);
  const std::vector<point> before = corners(interp);

  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  std::vector<point> outside;
  for (int axis = 0; axis < 3; axis++) {
    for (double face : {0.0, 3.0}) {
      double q[3] = {1.5, 1.5, 1.5};
      q[axis]     = std::nextafter(face, face == 0.0 ? -inf : inf);
      outside.emplace_back(q[0], q[1], q[2]);
    }
  }
  outside.emplace_back(nan, 1.0, 1.0);
  outside.emplace_back(1.0, 1.0, nan);
  for (point& p : outside) {
    outOfGrid = false;
    EXPECT_TRUE(samePoint(point(0, 0, 0), interp.getField(p, outOfGrid, grid)));
    EXPECT_TRUE(outOfGrid);
    EXPECT_TRUE(samePoint(point(0, 0, 0), interp.current(p, grid)));
    outOfGrid = false;
    EXPECT_TRUE(samePoint(point(0, 0, 0), interp.getFieldTricubic(p, outOfGrid, grid)));
    EXPECT_TRUE(outOfGrid);
    const std::vector<point> after = corners(interp);
    for (size_t c = 0; c < 8; c++) {
      EXPECT_TRUE(samePoint(before[c], after[c])) << "corner " << c;
    }
  }
}

TEST(fieldInterpolation, currentOfARotationIsUniformFacesIncluded) {
  vecField grid = makeGrid(5, 4, 6, point(-1, -1, 0), point(0.5, 0.75, 0.25),
                           [](double x, double y, double) { return point(-y, x, 0.0); });
  interpolate interp;
  point none(0.0, 0.0, 0.5);
  EXPECT_TRUE(samePoint(point(0, 0, 0), interp.current(none, grid))); // no table yet
  grid.calculateCurrent();
  const point queries[] = {{0.3, 0.1, 0.6}, {-1, -1, 0},    {1, 1.25, 1.25},
                           {1, 0.2, 0.7},   {-0.9, 1.2, 1}, {0.0, 0.5, 0.5}};
  for (point p : queries) {
    EXPECT_TRUE(nearPoint(point(0, 0, 2), interp.current(p, grid), 1e-14))
        << p.getX() << " " << p.getY() << " " << p.getZ();
  }
  // After current the corners hold currents; after getField, field vectors.
  point p(0.3, 0.1, 0.6);
  interp.current(p, grid);
  EXPECT_TRUE(samePoint(point(0, 0, 2), interp.c101));
  bool outOfGrid = true;
  interp.getField(p, outOfGrid, grid);
  EXPECT_TRUE(samePoint(grid.getField(3, 1, 3), interp.c101));
}

TEST(fieldInterpolation, tricubicReproducesTheProductField) {
  vecField grid = makeGrid(5, 5, 5, productOrigin, productSpacing, xyz);
  tempFolder folder;
  precompute(grid, folder);
  ASSERT_EQ(grid.invMat.size(), 64u);
  interpolate interp;
  for (const queryCase& q : productQueries) {
    point p        = at(q.u);
    const point e  = at(q.expected);
    bool outOfGrid = true;
    const point v  = interp.getFieldTricubic(p, outOfGrid, grid);
    EXPECT_FALSE(outOfGrid);
    EXPECT_TRUE(nearPoint(xyz(e.getX(), e.getY(), e.getZ()), v, 1e-12))
        << "u " << q.u[0] << " " << q.u[1] << " " << q.u[2];
  }
  // Rows beyond the 64th change nothing.
  std::vector<point> first;
  for (const queryCase& q : productQueries) {
    point p        = at(q.u);
    bool outOfGrid = true;
    first.push_back(interp.getFieldTricubic(p, outOfGrid, grid));
  }
  precompute(grid, folder);
  ASSERT_EQ(grid.invMat.size(), 128u);
  for (size_t n = 0; n < first.size(); n++) {
    point p        = at(productQueries[n].u);
    bool outOfGrid = true;
    EXPECT_TRUE(samePoint(first[n], interp.getFieldTricubic(p, outOfGrid, grid)));
  }
}

TEST(fieldInterpolation, tricubicReproducesEveryMonomialOfItsCell) {
  // P = U^p V^q W^s with U = (x - xc) / hx etc., (xc, yc, zc) the lowest corner of cell
  // (2, 2, 2). With the field and exact derivative tables of P, the interpolant is P itself
  // there: P(tx, ty, tz) = tx^p ty^q tz^s.
  const double h[3] = {0.5, 0.25, 2.0};
  vecField grid     = makeGrid(5, 5, 5, origin0, point(h[0], h[1], h[2]), xyz);
  tempFolder folder;
  precompute(grid, folder);
  ASSERT_EQ(grid.invMat.size(), 64u);

  // d^order/dt^order of t^e, order 0 or 1.
  const auto term = [](double t, int e, int order) {
    if (order == 0) {
      return std::pow(t, e);
    }
    return e == 0 ? 0.0 : e * std::pow(t, e - 1);
  };
  struct table {
    std::vector<point>* low;
    std::vector<point>* high;
    int order[3];
  };
  const table tables[]    = {{&grid.xDerivLow, &grid.xDerivHigh, {1, 0, 0}},
                             {&grid.yDerivLow, &grid.yDerivHigh, {0, 1, 0}},
                             {&grid.zDerivLow, &grid.zDerivHigh, {0, 0, 1}},
                             {&grid.xyDerivLow, &grid.xyDerivHigh, {1, 1, 0}},
                             {&grid.xzDerivLow, &grid.xzDerivHigh, {1, 0, 1}},
                             {&grid.yzDerivLow, &grid.yzDerivHigh, {0, 1, 1}},
                             {&grid.xyzDerivLow, &grid.xyzDerivHigh, {1, 1, 1}}};
  const double local[][3] = {
      {0.25, 0.625, 0.875}, {0.5, 0.125, 0.375}, {0.0, 0.0, 0.0}, {0.9, 0.3, 0.6}};
  interpolate interp;
  for (int r = 0; r < 64; r++) {
    const int e[3] = {r % 4, (r / 4) % 4, r / 16};
    for (int k = 0; k < 5; k++) {
      for (int j = 0; j < 5; j++) {
        for (int i = 0; i < 5; i++) {
          const double u[3] = {i - 2.0, j - 2.0, k - 2.0};
          const auto value  = [&](const int order[3]) {
            double v = 1.0;
            for (int a = 0; a < 3; a++) {
              v = v * term(u[a], e[a], order[a]) / (order[a] == 1 ? h[a] : 1.0);
            }
            return point(v, 2 * v, -v);
          };
          int n             = i + 5 * (j + 5 * k);
          const int none[3] = {0, 0, 0};
          point F           = value(none);
          double x = i * h[0], y = j * h[1], z = k * h[2];
          vecFieldPoint sample(x, y, z, F);
          grid.setFieldVal(n, grid.chunkSize, sample);
          for (const table& t : tables) {
            const size_t at                               = static_cast<size_t>(n);
            const size_t cs                               = static_cast<size_t>(grid.chunkSize);
            (at < cs ? (*t.low)[at] : (*t.high)[at - cs]) = value(t.order);
          }
        }
      }
    }
    for (const auto& l : local) {
      point p(2 * h[0] + l[0] * h[0], 2 * h[1] + l[1] * h[1], 2 * h[2] + l[2] * h[2]);
      const double expected = std::pow(l[0], e[0]) * std::pow(l[1], e[1]) * std::pow(l[2], e[2]);
      bool outOfGrid        = true;
      const point v         = interp.getFieldTricubic(p, outOfGrid, grid);
      EXPECT_FALSE(outOfGrid);
      EXPECT_TRUE(nearPoint(point(expected, 2 * expected, -expected), v, 1e-12))
          << "term " << r << " at " << l[0] << " " << l[1] << " " << l[2];
    }
  }
}

TEST(fieldInterpolation, tricubicRefusesAnIncompleteMatrix) {
  vecField grid = makeGrid(4, 4, 4, origin0, unitSpacing, xyz);
  tempFolder folder;
  precompute(grid, folder);
  const std::vector<std::vector<double>> complete = grid.invMat;
  std::vector<std::vector<double>> shortRows      = complete;
  shortRows[17].pop_back();
  const std::vector<std::vector<double>> matrices[] = {
      {}, std::vector<std::vector<double>>(complete.begin(), complete.begin() + 63), shortRows};
  interpolate interp;
  for (const auto& m : matrices) {
    grid.invMat = m;
    point p(1.5, 1.5, 1.5);
    bool outOfGrid = false;
    consoleCapture console;
    EXPECT_TRUE(samePoint(point(0, 0, 0), interp.getFieldTricubic(p, outOfGrid, grid)));
    EXPECT_TRUE(outOfGrid);
    EXPECT_EQ(console.str(), "tricubic interpolation needs 64 rows of 64 inverse weights\n");
  }
}

TEST(fieldInterpolation, twoSampleAxisInterpolatesInItsOnlyCell) {
  // Without a second cell along x there is no lower-face step: a point keeps its own cell,
  // where both interpolants reproduce xyz.
  vecField grid = makeGrid(2, 4, 4, point(1, 0, 0), point(0.5, 0.5, 0.5), xyz);
  tempFolder folder;
  precompute(grid, folder);
  interpolate interp;
  for (double x : {1.0, 1.125, 1.25, 1.5}) {
    point p(x, 0.75, 1.25);
    bool outOfGrid = true;
    EXPECT_TRUE(nearPoint(xyz(x, 0.75, 1.25), interp.getField(p, outOfGrid, grid), 1e-14)) << x;
    EXPECT_FALSE(outOfGrid);
    EXPECT_TRUE(nearPoint(xyz(x, 0.75, 1.25), interp.getFieldTricubic(p, outOfGrid, grid), 1e-13))
        << x;
    EXPECT_FALSE(outOfGrid);
  }
}
