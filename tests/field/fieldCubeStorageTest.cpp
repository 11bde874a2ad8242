// Grid samples and storage: chunks, extents, cell lookup, sizing, emptying.
#include "field/fieldCube.h"

#include <climits>
#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "fieldTestSupport.h"

// ---- storage ---------------------------------------------------------------------------------

TEST(fieldStorage, flatIndexChoosesChunkAndSlot) {
  // 7 x 11 x 13 = 1001 samples: chunks of 125, fieldChunk7 holds 126.
  const fieldFunction flat = [](double x, double y, double z) { return point(x, y, z); };
  // The spacings are binary fractions, so the positions below come out without rounding and can be
  // compared exactly.
  vecField grid = makeGrid(7, 11, 13, point(-1.0, 2.0, 0.5), point(0.5, 0.25, 2.0), flat);
  // Integer division gives 1001 / 8 = 125; the last chunk takes the rest, 1001 - 7 * 125 = 126.
  ASSERT_EQ(grid.chunkSize, 125);
  for (const auto* chunk :
       {&grid.fieldChunk0, &grid.fieldChunk1, &grid.fieldChunk2, &grid.fieldChunk3,
        &grid.fieldChunk4, &grid.fieldChunk5, &grid.fieldChunk6}) {
    EXPECT_EQ(chunk->size(), 125u);
  }
  EXPECT_EQ(grid.fieldChunk7.size(), 126u);

  // One sample by flat index n = i + 7 * (j + 11 * k), with the chunk and the slot where it must
  // lie.
  struct placement {
    int n;
    const std::vector<vecFieldPoint>* chunk;
    size_t slot;
  };
  // Both sides of the first chunk boundary, a slot inside the last chunk, and the last sample.
  // Flat 878 is past 7 * 125 = 875, so it is slot 3 of fieldChunk7.
  const placement cases[] = {{124, &grid.fieldChunk0, 124},
                             {125, &grid.fieldChunk1, 0},
                             {878, &grid.fieldChunk7, 3},
                             {1000, &grid.fieldChunk7, 125}};
  for (const placement& c : cases) {
    // Undoes the flat index: 878 gives i = 878 % 7 = 3, j = 125 % 11 = 4 and k = 878 / 77 = 11.
    const int i = c.n % 7, j = (c.n / 7) % 11, k = c.n / 77;
    const point expected(-1.0 + 0.5 * i, 2.0 + 0.25 * j, 0.5 + 2.0 * k);
    EXPECT_TRUE(samePoint(expected, (*c.chunk)[c.slot].getPos())) << "flat index " << c.n;
    EXPECT_TRUE(samePoint(expected, grid.getPos(i, j, k))) << "flat index " << c.n;
    EXPECT_TRUE(samePoint(expected, grid.getField(i, j, k))) << "flat index " << c.n;
  }

  EXPECT_EQ(grid.getXmin(), -1.0);
  EXPECT_EQ(grid.getXmax(), 2.0);
  EXPECT_EQ(grid.getYmin(), 2.0);
  EXPECT_EQ(grid.getYmax(), 4.5);
  EXPECT_EQ(grid.getZmin(), 0.5);
  EXPECT_EQ(grid.getZmax(), 24.5);
  EXPECT_EQ(grid.xinc(), 0.5);
  EXPECT_EQ(grid.yinc(), 0.25);
  EXPECT_EQ(grid.zinc(), 2.0);
  EXPECT_TRUE(grid.isFilled());

  double top = 30.0;
  // Moving the upper face must leave the spacing alone; deriving it again would give (30 - 0.5) /
  // 12, not 2.
  grid.setZmax(top);
  EXPECT_EQ(grid.getZmax(), 30.0);
  EXPECT_EQ(grid.zinc(), 2.0);
}

// Calls setField on a filled grid and again after its chunks were cleared, since it has to work
// from the samples really stored.
TEST(fieldStorage, setFieldAnnouncesItselfAndReadsNoMissingSample) {
  vecField grid = makeGrid(3, 3, 3, origin0, unitSpacing, xyz);
  {
    consoleCapture console;
    grid.setField();
    EXPECT_EQ(console.str(), "in  ?\n");
  }
  // A grid without samples keeps its extents and spacings and is marked unfilled.
  for (auto* chunk : {&grid.fieldChunk0, &grid.fieldChunk1, &grid.fieldChunk2, &grid.fieldChunk3,
                      &grid.fieldChunk4, &grid.fieldChunk5, &grid.fieldChunk6, &grid.fieldChunk7}) {
    chunk->clear();
  }
  consoleCapture console;
  grid.setField();
  EXPECT_EQ(console.str(), "in  ?\n");
  // Dimensions of 3 x 3 x 3 would suggest 27 / 8 = 3 per chunk, so this 0 has to come from the
  // emptied chunks.
  EXPECT_EQ(grid.chunkSize, 0);
  EXPECT_EQ(grid.getXmax(), 2.0);
  EXPECT_EQ(grid.xinc(), 1.0);
  EXPECT_FALSE(grid.isFilled());
  EXPECT_TRUE(samePoint(point(0, 0, 0), grid.getPos(2, 2, 2)));
}

// Pins how a coordinate becomes a cell index: round down, except that a value just under a whole
// number counts as that number. Nothing is clamped, so indices below 0 or above the last sample,
// 4, come back as they are.
TEST(fieldStorage, cellLookupSnapsUpwardOnly) {
  // Spacing 0.5 along each axis, 5 samples from 0: t = (x - 0) / 0.5 is exact.
  const vecField grid = makeGrid(5, 5, 5, origin0, point(0.5, 0.5, 0.5), xyz);
  struct lookup {
    double t;
    int index;
  };
  // 2.999995 is 5e-6 short of 3 and snaps up, while 2.99998 is 2e-5 short and stays at 2, so the
  // tolerance lies between the two.
  const lookup cases[] = {{-0.000001, 0}, {-0.5, -1}, {2.999995, 3}, {2.99998, 2},
                          {3.2, 3},       {4.0, 4},   {0.0, 0},      {6.0, 6}};
  for (const lookup& c : cases) {
    for (int axis = 0; axis < 3; axis++) {
      double q[3] = {1.25, 1.25, 1.25};
      q[axis]     = c.t * 0.5;
      int ijk[3]  = {0, 0, 0};
      grid.getIndicies(q[0], q[1], q[2], ijk[0], ijk[1], ijk[2]);
      EXPECT_EQ(ijk[axis], c.index) << "t " << c.t << " axis " << axis;
      EXPECT_EQ(ijk[(axis + 1) % 3], 2);
      point p(q[0], q[1], q[2]);
      int pi = 0, pj = 0, pk = 0;
      grid.getIndicies(p, pi, pj, pk);
      EXPECT_EQ(pi, ijk[0]);
      EXPECT_EQ(pj, ijk[1]);
      EXPECT_EQ(pk, ijk[2]);
    }
  }
  // A NaN coordinate gives an index below every grid; no undefined conversion.
  double nan = std::numeric_limits<double>::quiet_NaN(), y = 1.0, z = 1.0;
  int i = 0, j = 0, k = 0;
  grid.getIndicies(nan, y, z, i, j, k);
  EXPECT_EQ(i, INT_MIN);
  EXPECT_EQ(j, 2);
}

// A point exactly on a face is inside and the nearest double beyond it is not, so checkIn allows
// no tolerance, unlike getIndicies.
TEST(fieldStorage, boundsTestIncludesFacesOnly) {
  const vecField grid = makeGrid(3, 4, 5, point(-1.0, 0.0, 2.0), point(0.5, 0.25, 1.0), xyz);
  point upper(grid.getXmax(), grid.getYmax(), grid.getZmax());
  point lower(grid.getXmin(), grid.getYmin(), grid.getZmin());
  EXPECT_TRUE(grid.checkIn(upper));
  EXPECT_TRUE(grid.checkIn(lower));
  const double inf = std::numeric_limits<double>::infinity();
  for (int axis = 0; axis < 3; axis++) {
    for (int side = 0; side < 2; side++) {
      double q[3]             = {-0.5, 0.5, 3.0};
      const double face[2][3] = {{grid.getXmin(), grid.getYmin(), grid.getZmin()},
                                 {grid.getXmax(), grid.getYmax(), grid.getZmax()}};
      // Only one coordinate leaves the box, by the smallest possible step. The upper x face is 0,
      // and the next double would vanish in x - xMin = 1, so the face itself has to be compared.
      q[axis]                 = std::nextafter(face[side][axis], side == 0 ? -inf : inf);
      point p(q[0], q[1], q[2]);
      EXPECT_FALSE(grid.checkIn(p)) << "axis " << axis << " side " << side;
    }
  }
}

// Grows an empty grid, then shrinks it. New slots must start as zero points, and a sample must
// survive while its slot is below the new length.
TEST(fieldStorage, reSizeVecsKeepsSamplesWithinTheNewLength) {
  int zero = 0;
  vecField grid(zero, zero, zero);
  int size = 5, lastSize = 9;
  grid.reSizeVecs(size, lastSize);
  EXPECT_EQ(grid.chunkSize, 5);
  for (const auto* chunk :
       {&grid.fieldChunk0, &grid.fieldChunk1, &grid.fieldChunk2, &grid.fieldChunk3,
        &grid.fieldChunk4, &grid.fieldChunk5, &grid.fieldChunk6}) {
    ASSERT_EQ(chunk->size(), 5u);
    EXPECT_TRUE(samePoint(point(0, 0, 0), (*chunk)[4].getPos()));
    EXPECT_TRUE(samePoint(point(0, 0, 0), (*chunk)[4].getPoint()));
  }
  EXPECT_EQ(grid.fieldChunk7.size(), 9u);

  double a = 1.0, b = 2.0, c = 3.0;
  point v(4.0, 5.0, 6.0);
  vecFieldPoint sample(a, b, c, v);
  int n = 6;
  grid.setFieldVal(n, size, sample); // chunk 1, slot 1
  int smaller = 3, lastSmaller = 2;
  grid.reSizeVecs(smaller, lastSmaller);
  EXPECT_EQ(grid.chunkSize, 3);
  ASSERT_EQ(grid.fieldChunk1.size(), 3u);
  EXPECT_TRUE(samePoint(point(1, 2, 3), grid.fieldChunk1[1].getPos()));
  EXPECT_TRUE(samePoint(point(4, 5, 6), grid.fieldChunk1[1].getPoint()));
  EXPECT_EQ(grid.fieldChunk7.size(), 2u);

  // A slot that no chunk holds is never written.
  int beyond = 7 * 3 + 2;
  // Index 23 maps to chunk 23 / 3 = 7, slot 23 - 21 = 2, one past the two slots left there.
  grid.setFieldVal(beyond, smaller, sample);
  EXPECT_EQ(grid.fieldChunk7.size(), 2u);
}

// Deletion is partial: flat indices from 16 up stay readable and the extents stay, while lookups
// into the emptied parts give zero.
TEST(fieldStorage, deleteFieldEmptiesTheFirstTwoChunksAndTheCurrent) {
  vecField grid = makeGrid(4, 4, 4, origin0, unitSpacing, xyz); // chunks of 8
  grid.calculateCurrent();
  consoleCapture console;
  grid.deleteField();
  EXPECT_EQ(console.str(), "fields have been deleted ?0 0\n");
  EXPECT_TRUE(grid.fieldChunk0.empty());
  EXPECT_TRUE(grid.fieldChunk1.empty());
  EXPECT_TRUE(grid.currentLow.empty());
  EXPECT_TRUE(grid.currentHigh.empty());
  EXPECT_EQ(grid.fieldChunk2.size(), 8u);
  EXPECT_TRUE(samePoint(point(0, 0, 1), grid.getPos(0, 0, 1)));   // flat 16, fieldChunk2
  EXPECT_TRUE(samePoint(point(3, 3, 3), grid.getPos(3, 3, 3)));   // flat 63, fieldChunk7
  EXPECT_TRUE(samePoint(point(0, 0, 0), grid.getField(1, 1, 0))); // emptied: zero, no read
  EXPECT_TRUE(samePoint(point(0, 0, 0), grid.getCurrent(3, 3, 3)));
  EXPECT_EQ(grid.getXmax(), 3.0);
}

// Each list holds four samples, and chunkSize becomes that length, not 8 / 8 = 1. Sample (1, 1, 1)
// is flat 7, so chunk 1, slot 3: the last entry of the second list.
TEST(fieldStorage, twoListConstructorBuildsAFilledGrid) {
  std::vector<vecFieldPoint> first, second;
  for (int n = 0; n < 8; n++) {
    double x = 0.5 * (n % 2), y = 0.25 * ((n / 2) % 2), z = -1.0 + 2.0 * (n / 4);
    point v(n, -n, 2 * n);
    (n < 4 ? first : second).emplace_back(x, y, z, v);
  }
  int two = 2;
  consoleCapture console;
  vecField grid(first, second, two, two, two);
  EXPECT_EQ(console.str(), "");
  EXPECT_EQ(grid.chunkSize, 4);
  EXPECT_TRUE(samePoint(second.back().getPos(), grid.getPos(1, 1, 1)));
  EXPECT_TRUE(samePoint(point(7, -7, 14), grid.getField(1, 1, 1)));
  EXPECT_EQ(grid.getZmax(), second.back().getZ());
  EXPECT_EQ(grid.getXmax(), 0.5);
  EXPECT_EQ(grid.getYmax(), 0.25);
  EXPECT_EQ(grid.zinc(), 2.0);
  EXPECT_TRUE(grid.isFilled());
}

TEST(fieldStorage, lookupsOutsideTheGridReturnZero) {
  vecField grid = makeGrid(3, 4, 5, origin0, unitSpacing,
                           [](double, double, double) { return point(1, 1, 1); });
  grid.calculateCurrent();
  precomputeWithoutMatrix(grid);
  // Each axis needs its own check: (3, 0, 0) has flat index 3, which is the real sample (0, 1, 0),
  // and with a field of 1 everywhere such a read would show. The INT_MAX row would overflow a flat
  // index computed before the check.
  const int outside[][3] = {{-1, 0, 0}, {3, 0, 0}, {0, -1, 0},      {0, 4, 0},
                            {0, 0, -1}, {0, 0, 5}, {INT_MIN, 0, 0}, {INT_MAX, INT_MAX, INT_MAX}};
  for (const auto& o : outside) {
    const int i = o[0], j = o[1], k = o[2];
    for (const point& v : {grid.getPos(i, j, k), grid.getField(i, j, k), grid.getCurrent(i, j, k),
                           grid.getXderiv(i, j, k), grid.getXYZderiv(i, j, k)}) {
      EXPECT_TRUE(samePoint(point(0, 0, 0), v)) << i << " " << j << " " << k;
    }
  }
  EXPECT_TRUE(samePoint(point(1, 1, 1), grid.getField(2, 3, 4)));
  EXPECT_EQ(grid.getInvmatCoeff(0, 0), 0.0); // no matrix was read
  EXPECT_EQ(grid.getInvmatCoeff(-1, 3), 0.0);
}
