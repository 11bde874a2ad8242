// The batched interpolation of engine/fieldBatch.h against the single calls of interpolate:
// the same bits for every point and every thread count.
#include "engine/fieldBatch.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fieldBitsCases.h"
#include "support/bitCompare.h"
#include "support/gridFactory.h"

namespace {

// Points over the box and a little beyond it (about one in ten outside), with NaN coordinates
// and points on the faces mixed in.
std::vector<point> batchPoints(const vecField& g, int count) {
  gridFactory random(20250101);
  const double lo[3] = {g.getXmin(), g.getYmin(), g.getZmin()};
  const double hi[3] = {g.getXmax(), g.getYmax(), g.getZmax()};
  std::vector<point> points;
  for (int q = 0; q < count; q++) {
    double c[3];
    for (int a = 0; a < 3; a++) {
      // A draw of 0 maps to 5 percent of the box below lo, 0.5 to the middle and 1 to 5 percent
      // above hi, so points can overshoot on both sides.
      c[a] = lo[a] + (1.1 * random.unit() - 0.05) * (hi[a] - lo[a]);
    }
    // q % 3 picks the axis, so the special coordinate moves around: q = 0 gets NaN in x, 97 in y,
    // 194 in z, and 89 is put on the upper z face. For q = 0 both conditions hold and NaN wins.
    // Only upper faces are set exactly.
    if (q % 97 == 0) {
      c[q % 3] = std::numeric_limits<double>::quiet_NaN();
    } else if (q % 89 == 0) {
      c[q % 3] = hi[q % 3];
    }
    points.emplace_back(c[0], c[1], c[2]);
  }
  return points;
}

::testing::AssertionResult sameAsSingleCalls(vecField& grid, const std::vector<point>& points,
                                             fieldQuantity quantity, const fieldValues& batch) {
  // Sizes come first because the loop indexes the batch by q. The single call for current has no
  // outside flag, so the batch must leave outOfGrid empty for it.
  if (batch.values.size() != points.size() ||
      batch.outOfGrid.size() != (quantity == fieldQuantity::current ? 0 : points.size())) {
    return ::testing::AssertionFailure() << "wrong result sizes";
  }
  interpolate at;
  for (size_t q = 0; q < points.size(); q++) {
    point p                  = points[q];
    bool outside             = false;
    const point v            = quantity == fieldQuantity::trilinear ? at.getField(p, outside, grid)
                               : quantity == fieldQuantity::tricubic ? at.getFieldTricubic(p, outside, grid)
                                                                     : at.current(p, grid);
    const double expected[3] = {v.getX(), v.getY(), v.getZ()};
    const double got[3] = {batch.values[q].getX(), batch.values[q].getY(), batch.values[q].getZ()};
    for (int c = 0; c < 3; c++) {
      // By bits, because == would refuse a NaN even where a NaN is expected, and would accept 0.0
      // for -0.0. Points with NaN coordinates are in the list.
      if (!sameBits(expected[c], got[c])) {
        return ::testing::AssertionFailure()
               << "point " << q << " component " << c << ": expected "
               << describeDouble(expected[c]) << ", got " << describeDouble(got[c]);
      }
    }
    // The quantity has to be tested first: for current the flag vector is empty and must not be
    // indexed.
    if (quantity != fieldQuantity::current && batch.outOfGrid[q] != (outside ? 1 : 0)) {
      return ::testing::AssertionFailure() << "point " << q << ": outOfGrid differs";
    }
  }
  return ::testing::AssertionSuccess();
}

} // namespace

TEST(fieldBatch, givesTheSingleCallsBitsAtEveryThreadCount) {
  // The pinned grid, and one whose cells often straddle two sample chunks (7 planes per chunk
  // boundary band on 13 planes).
  const fieldBits::gridShape shapes[] = {fieldBits::shapes[0],
                                         {{20, 17, 13}, {-2.0, 1.5, 0.25}, {0.15, 0.2, 0.3}}};
  for (const fieldBits::gridShape& shape : shapes) {
    tempFolder folder;
    vecField grid                   = fieldBits::buildGrid(shape, folder);
    // One list serves all 15 combinations of quantity and thread count. 3001 leaves a remainder
    // when divided by 2, 3 or 7, so those thread counts cannot get equal shares.
    const std::vector<point> points = batchPoints(grid, 3001);
    for (fieldQuantity quantity :
         {fieldQuantity::trilinear, fieldQuantity::tricubic, fieldQuantity::current}) {
      for (int threads : {1, 2, 3, 7, 0}) {
        consoleCapture quiet;
        const fieldValues batch = interpolateBatch(grid, points, quantity, threads);
        // Read before the single calls below run, so only output of the batch can count.
        EXPECT_EQ(quiet.str(), "");
        EXPECT_TRUE(sameAsSingleCalls(grid, points, quantity, batch))
            << "grid " << shape.n[0] << " x " << shape.n[1] << " x " << shape.n[2] << ", quantity "
            << static_cast<int>(quantity) << ", threads " << threads;
      }
    }
  }
}

TEST(fieldBatch, incompleteWeightsAreReportedOnceAndRefuseEveryPoint) {
  tempFolder folder;
  vecField grid = fieldBits::buildGrid(fieldBits::shapes[0], folder);
  // Leaves the weights one row short of the 64 the message asks for, while the field samples stay
  // whole.
  grid.invMat.resize(63);
  const std::vector<point> points = batchPoints(grid, 500);
  consoleCapture console;
  const fieldValues batch = interpolateBatch(grid, points, fieldQuantity::tricubic, 4);
  // Equality with the whole text means one message for the call, not one for each of the 4 threads
  // or 500 points.
  EXPECT_EQ(console.str(), "tricubic interpolation needs 64 rows of 64 inverse weights\n");
  ASSERT_EQ(batch.values.size(), points.size());
  for (size_t q = 0; q < points.size(); q++) {
    EXPECT_TRUE(samePoint(point(0, 0, 0), batch.values[q]));
    EXPECT_EQ(batch.outOfGrid[q], 1);
  }
  // The trilinear field does not need the weights.
  EXPECT_TRUE(sameAsSingleCalls(grid, points, fieldQuantity::trilinear,
                                interpolateBatch(grid, points, fieldQuantity::trilinear, 4)));
}

TEST(fieldBatch, noPointsGiveNoValues) {
  tempFolder folder;
  vecField grid           = fieldBits::buildGrid(fieldBits::shapes[1], folder);
  // Asks for 3 threads with nothing to share out between them.
  const fieldValues batch = interpolateBatch(grid, {}, fieldQuantity::trilinear, 3);
  EXPECT_TRUE(batch.values.empty());
  EXPECT_TRUE(batch.outOfGrid.empty());
}
