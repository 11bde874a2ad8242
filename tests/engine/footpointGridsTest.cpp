#include "engine/footpointGrids.h"

#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

namespace {

componentTable cells(double v) { return componentTable(1, std::vector<double>(1, v)); }

} // namespace

TEST(velocityScaling, diagonalFactorsAboveTheCut) {
  // s = bx*bx + by*by + bz*bz at the cut, exactly: sqrt(1e-5) squares to the double 1e-5, and
  // the next double up squares to more.
  const double atCut    = std::sqrt(1e-5);
  const double aboveCut = std::nextafter(atCut, 1.0);
  ASSERT_EQ(atCut * atCut, 1e-5);
  ASSERT_GT(aboveCut * aboveCut, 1e-5);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The velocity (1, 2, 3), scaled by hand.
  struct {
    double bx, by, bz, vx, vy, vz;
  } cases[] = {
      {3, 4, 0, 0.64, 0.72, 3},  // each component by its own factor: 1 - 9/25, 1 - 16/25
      {2, 0, 2, 0.5, 2, 1.5},    // s = 8: factors 1/2, 1, 1/2
      {0, 0, 2, 1, 2, 0},        // vertical field: vz vanishes
      {0, 0, aboveCut, 1, 2, 0}, // just above the cut: scaled
      {0, 0, atCut, 1, 2, 3},    // s = 1e-5 exactly is not above the cut: unchanged
      {1e-3, 0, 0, 1, 2, 3},     // s = 1e-6 below the cut: unchanged
      {nan, 0, 1, 1, 2, 3},      // NaN fails the test: unchanged
  };
  for (const auto& c : cases) {
    componentTable vx = cells(1.0), vy = cells(2.0), vz = cells(3.0);
    scaleVelocity(vx, vy, vz, cells(c.bx), cells(c.by), cells(c.bz));
    EXPECT_DOUBLE_EQ(vx[0][0], c.vx) << c.bx << " " << c.by << " " << c.bz;
    EXPECT_DOUBLE_EQ(vy[0][0], c.vy) << c.bx << " " << c.by << " " << c.bz;
    EXPECT_DOUBLE_EQ(vz[0][0], c.vz) << c.bx << " " << c.by << " " << c.bz;
  }
}

TEST(gridBuilding, derivedVelocitiesAndTheBzCut) {
  struct {
    double bx, by, bz;
    bool derived;
  } cases[] = {{1, 2, 2, true},
               {1, 2, 1e-6, false},
               {1, 2, -1e-6, false},
               {1, 2, -2e-6, true},
               {1, 2, std::numeric_limits<double>::quiet_NaN(), false}};
  for (const auto& c : cases) {
    const componentTable vx = cells(0.5), vy = cells(-1.5), vz = cells(3.0);
    const obsGrids g = buildGrids(vx, vy, vz, cells(c.bx), cells(c.by), cells(c.bz));
    const point f = g.footpointVelocityGrid[0][0], a = g.alignedVelocityGrid[0][0];
    if (c.derived) {
      const double ax = (3.0 * c.bx) / c.bz, ay = (3.0 * c.by) / c.bz;
      EXPECT_EQ(f.getX(), 0.5 - ax);
      EXPECT_EQ(f.getY(), -1.5 - ay);
      EXPECT_EQ(a.getX(), ax);
      EXPECT_EQ(a.getY(), ay);
    } else {
      EXPECT_EQ(f.getX(), 0.0);
      EXPECT_EQ(f.getY(), 0.0);
      EXPECT_EQ(a.getX(), 0.0);
      EXPECT_EQ(a.getY(), 0.0);
    }
    EXPECT_EQ(f.getZ(), 1.0);
    EXPECT_EQ(a.getZ(), 1.0);
    EXPECT_EQ(g.velocityGrid[0][0].getZ(), 3.0);
    EXPECT_EQ(g.fieldGrid[0][0].getY(), c.by);
  }
}

TEST(gridBuilding, potentialSplit) {
  // bxPot = bx and byPot = by: nothing is left for the non-potential family.
  const componentTable vx = cells(1.0), vy = cells(2.0), vz = cells(4.0);
  const componentTable bx = cells(3.0), by = cells(-1.0), bz = cells(2.0);
  const potGrids g = buildPotGrids(vx, vy, vz, bx, by, bz, bx, by);
  EXPECT_EQ(g.nonPotFootpointVelocityGrid[0][0].getX(), 1.0);
  EXPECT_EQ(g.nonPotFootpointVelocityGrid[0][0].getY(), 2.0);
  EXPECT_EQ(g.nonPotAlignedVelocityGrid[0][0].getX(), 0.0);
  EXPECT_EQ(g.potAlignedVelocityGrid[0][0].getX(), (4.0 * 3.0) / 2.0);
  EXPECT_EQ(g.potAlignedVelocityGrid[0][0].getY(), (4.0 * -1.0) / 2.0);
  EXPECT_EQ(g.potFootpointVelocityGrid[0][0].getX(), 1.0 - 6.0);
  EXPECT_EQ(g.potFootpointVelocityGrid[0][0].getZ(), 1.0);
}

TEST(velocityProjection, namesAndWhatEachDoes) {
  struct {
    const char* name;
    bool known;
  } names[] = {{"scaled", true}, {"perpendicular", true}, {"none", true}, {"Scaled", false},
               {"", false},      {"perp", false}};
  for (const auto& n : names) {
    velocityProjection projection = velocityProjection::none;
    EXPECT_EQ(parseVelocityProjection(n.name, projection), n.known) << n.name;
  }
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct {
    double bx, by, bz, vx, vy, vz; // field and velocity in
    double px, py, pz;             // the perpendicular velocity by hand
  } cases[] = {
      {0, 0, 2, 1, 2, 3, 1, 2, 0},   // vertical field: vz goes
      {3, 4, 0, 4, -3, 5, 4, -3, 5}, // already perpendicular: unchanged
      {1, 1, 0, 2, 0, 1, 1, -1, 1},  // (v.b)/|b|^2 = 1: minus b
      {0, 0, 0, 1, 2, 3, 1, 2, 3},   // no field: the velocity as given
      {nan, 0, 1, 1, 2, 3, 1, 2, 3}, // no field value: as given
      {2, 0, 0, 6, 1, 1, 0, 1, 1},   // along x
  };
  for (const auto& c : cases) {
    componentTable vx = cells(c.vx), vy = cells(c.vy), vz = cells(c.vz);
    projectVelocity(velocityProjection::perpendicular, vx, vy, vz, cells(c.bx), cells(c.by),
                    cells(c.bz));
    EXPECT_EQ(vx[0][0], c.px) << c.bx << " " << c.by << " " << c.bz;
    EXPECT_EQ(vy[0][0], c.py);
    EXPECT_EQ(vz[0][0], c.pz);
    // none leaves the velocity alone; scaled is the scaling step, bit for bit.
    componentTable nx = cells(c.vx), ny = cells(c.vy), nz = cells(c.vz);
    projectVelocity(velocityProjection::none, nx, ny, nz, cells(c.bx), cells(c.by), cells(c.bz));
    EXPECT_EQ(nx[0][0], c.vx);
    EXPECT_EQ(nz[0][0], c.vz);
    componentTable sx = cells(c.vx), sy = cells(c.vy), sz = cells(c.vz);
    componentTable tx = cells(c.vx), ty = cells(c.vy), tz = cells(c.vz);
    projectVelocity(velocityProjection::scaled, sx, sy, sz, cells(c.bx), cells(c.by), cells(c.bz));
    scaleVelocity(tx, ty, tz, cells(c.bx), cells(c.by), cells(c.bz));
    EXPECT_EQ(sx[0][0], tx[0][0]);
    EXPECT_EQ(sy[0][0], ty[0][0]);
    EXPECT_EQ(sz[0][0], tz[0][0]);
  }
}
