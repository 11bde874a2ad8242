/*
 * Checks the arithmetic, division by zero and setters of point, mostly through one helper that
 * compares the three components exactly, without a tolerance.
 */
#include "coords/coordKit.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace {

void expectPoint(const point& v, double x, double y, double z) {
  EXPECT_EQ(v.getX(), x);
  EXPECT_EQ(v.getY(), y);
  EXPECT_EQ(v.getZ(), z);
}

} // namespace

TEST(point, arithmeticIsComponentWiseAndLeavesOperandsUnchanged) {
  const point a(1, 2, 3);
  expectPoint(a - point(1, 2, 3), 0, 0, 0);
  expectPoint(a + a, 2, 4, 6);
  expectPoint(a * 0.5, 0.5, 1, 1.5);
  expectPoint(point(3, -6, 9) / 3.0, 1, -2, 3);
  expectPoint(a, 1, 2, 3);
}

TEST(point, divisionByZeroFollowsIeee) {
  const double inf = std::numeric_limits<double>::infinity();
  expectPoint(point(1, -2, 4) / 0.0, inf, -inf, inf);
  const point nan = point(0, 0, 0) / 0.0;
  // NaN is unequal even to itself, so expectPoint would fail here and each component goes through
  // isnan.
  EXPECT_TRUE(std::isnan(nan.getX()) && std::isnan(nan.getY()) && std::isnan(nan.getZ()));
}

TEST(point, settersChangeOneComponent) {
  point a(1, 2, 3);
  a.setY(7);
  // x and z must still hold 1 and 3.
  expectPoint(a, 1, 7, 3);
  a.setX(-1);
  a.setZ(0.25);
  expectPoint(a, -1, 7, 0.25);
}
