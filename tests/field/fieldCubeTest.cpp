/*
 * Checks vecField and interpolate on small grids whose field is a known formula, so that expected
 * values can be worked out by hand. Samples enter through makeGrid, the two-list constructor or
 * the text readers; calculateCurrent and preComputeDerivatives then derive further tables from
 * them, and interpolate reads field, current or tables at a point. The order matters: current
 * gives zero until calculateCurrent has run, and getFieldTricubic refuses without a complete
 * inverse matrix. Console text is compared literally in many tests, so a changed message breaks
 * them.
 */
#include "field/fieldCube.h"

#include <climits>
#include <cmath>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fieldTestSupport.h"

namespace {

// Copies the corners, so the result is a snapshot that later calls on the same object do not
// change. The order only has to be the same for two snapshots that are compared.
std::vector<point> corners(const interpolate& at) {
  return {at.c000, at.c010, at.c001, at.c011, at.c100, at.c110, at.c101, at.c111};
}

// With this origin and unit spacing a sample's position equals its index triple, as in getPos(3,
// 3, 3) = (3, 3, 3).
const point origin0(0.0, 0.0, 0.0);
const point unitSpacing(1.0, 1.0, 1.0);

// The product is linear along each axis when the other two are held. Differences, one-sided ones
// included, and trilinear interpolation therefore reproduce it up to rounding, which makes it the
// standard test field here.
point xyz(double x, double y, double z) {
  const double v = x * y * z;
  return point(v, v, v);
}

} // namespace

// ---- storage ---------------------------------------------------------------------------------

TEST(fieldStorage, flatIndexChoosesChunkAndSlot) {
  // 7 x 11 x 13 = 1001 samples: chunks of 125, fieldChunk7 holds 126.
  const fieldFunction flat = [](double x, double y, double z) { return point(x, y, z); };
  // 1001 does not divide by 8, so this grid shows where the remainder goes: seven chunks of 125
  // and one of 126.
  vecField grid = makeGrid(7, 11, 13, point(-1.0, 2.0, 0.5), point(0.5, 0.25, 2.0), flat);
  ASSERT_EQ(grid.chunkSize, 125);
  for (const auto* chunk :
       {&grid.fieldChunk0, &grid.fieldChunk1, &grid.fieldChunk2, &grid.fieldChunk3,
        &grid.fieldChunk4, &grid.fieldChunk5, &grid.fieldChunk6}) {
    EXPECT_EQ(chunk->size(), 125u);
  }
  EXPECT_EQ(grid.fieldChunk7.size(), 126u);

  // Pairs a flat index with the storage place it must map to, so that the raw chunk and the (i, j,
  // k) lookups can be checked against the same position.
  struct placement {
    int n;
    const std::vector<vecFieldPoint>* chunk;
    size_t slot;
  };
  // Flat 124 closes the first chunk and 125 opens the second; 1000 is the last sample, slot 1000 -
  // 875 = 125 of the larger chunk.
  const placement cases[] = {{124, &grid.fieldChunk0, 124},
                             {125, &grid.fieldChunk1, 0},
                             {878, &grid.fieldChunk7, 3},
                             {1000, &grid.fieldChunk7, 125}};
  for (const placement& c : cases) {
    // x runs fastest, then y, then z: 1000 gives i = 6, j = 142 % 11 = 10 and k = 1000 / 77 = 12,
    // the upper corner.
    const int i = c.n % 7, j = (c.n / 7) % 11, k = c.n / 77;
    const point expected(-1.0 + 0.5 * i, 2.0 + 0.25 * j, 0.5 + 2.0 * k);
    EXPECT_TRUE(samePoint(expected, (*c.chunk)[c.slot].getPos())) << "flat index " << c.n;
    EXPECT_TRUE(samePoint(expected, grid.getPos(i, j, k))) << "flat index " << c.n;
    EXPECT_TRUE(samePoint(expected, grid.getField(i, j, k))) << "flat index " << c.n;
  }

  // The maxima follow from origin plus spacing times (dimension - 1), for example -1 + 0.5 * 6 = 2
  // along x.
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
  // The setter changes the face only. The spacing belongs to the stored samples, and cell lookups
  // would shift if it followed the new maximum.
  grid.setZmax(top);
  EXPECT_EQ(grid.getZmax(), 30.0);
  EXPECT_EQ(grid.zinc(), 2.0);
}

// Repeating setField on a filled grid is harmless to its output, and on a cleared one it must
// reset chunkSize and the filled mark while the old extents remain.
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
  EXPECT_EQ(grid.chunkSize, 0);
  EXPECT_EQ(grid.getXmax(), 2.0);
  EXPECT_EQ(grid.xinc(), 1.0);
  EXPECT_FALSE(grid.isFilled());
  EXPECT_TRUE(samePoint(point(0, 0, 0), grid.getPos(2, 2, 2)));
}

// The spacing of 0.5 is a power of two, so multiplying t by 0.5 and dividing again gives back the
// same t and the cases test the snapping alone.
TEST(fieldStorage, cellLookupSnapsUpwardOnly) {
  // Spacing 0.5 along each axis, 5 samples from 0: t = (x - 0) / 0.5 is exact.
  const vecField grid = makeGrid(5, 5, 5, origin0, point(0.5, 0.5, 0.5), xyz);
  struct lookup {
    double t;
    int index;
  };
  // Going down from -0.5 gives -1, not 0, so the rule is a floor and not a truncation; -0.000001
  // is near enough to 0 to snap up. 6.0 lies past the last sample and still returns 6.
  const lookup cases[] = {{-0.000001, 0}, {-0.5, -1}, {2.999995, 3}, {2.99998, 2},
                          {3.2, 3},       {4.0, 4},   {0.0, 0},      {6.0, 6}};
  for (const lookup& c : cases) {
    for (int axis = 0; axis < 3; axis++) {
      // The axes not under test stay at 1.25 / 0.5 = 2.5, hence cell 2, which shows that the axes
      // are handled separately.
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
  // Only the NaN axis is affected; y = 1.0 still gives 1.0 / 0.5 = 2.
  grid.getIndicies(nan, y, z, i, j, k);
  EXPECT_EQ(i, INT_MIN);
  EXPECT_EQ(j, 2);
}

// The box is closed: all three upper or lower coordinates may lie on a face at once.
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
      // One representable step outward on one axis is enough to be outside. The other two
      // coordinates stay well within the box, so each face is tested by itself.
      q[axis]                 = std::nextafter(face[side][axis], side == 0 ? -inf : inf);
      point p(q[0], q[1], q[2]);
      EXPECT_FALSE(grid.checkIn(p)) << "axis " << axis << " side " << side;
    }
  }
}

// Resizing sets seven chunks to the first length and fieldChunk7 to the second. It keeps what fits
// and fills new slots with zero points.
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
  // The sample sits in slot 1, below the new length of 3, so it must come through. It keeps its
  // slot, not its flat index, which becomes 1 * 3 + 1 = 4.
  grid.reSizeVecs(smaller, lastSmaller);
  EXPECT_EQ(grid.chunkSize, 3);
  ASSERT_EQ(grid.fieldChunk1.size(), 3u);
  EXPECT_TRUE(samePoint(point(1, 2, 3), grid.fieldChunk1[1].getPos()));
  EXPECT_TRUE(samePoint(point(4, 5, 6), grid.fieldChunk1[1].getPoint()));
  EXPECT_EQ(grid.fieldChunk7.size(), 2u);

  // A slot that no chunk holds is never written.
  int beyond = 7 * 3 + 2;
  // With chunks of 3, index 23 means slot 2 of fieldChunk7, which now ends at slot 1; the call
  // must neither write nor grow the chunk.
  grid.setFieldVal(beyond, smaller, sample);
  EXPECT_EQ(grid.fieldChunk7.size(), 2u);
}

// The grid stays usable after the deletion: chunks 2 to 7 keep their samples, and a lookup checks
// that its slot exists before it reads.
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

// The lists split at z: samples 0 to 3 lie at z = -1 and 4 to 7 at z = 1. The constructor has to
// derive extents and spacing without printing.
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
  // Chunks here are as long as a list. Flat 7 therefore falls in chunk 7 / 4 = 1, slot 3, which is
  // second.back().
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
  // One step outside on each face, then extreme values. (0, 4, 0) has flat index 12, the same as
  // sample (0, 0, 1), so a range check on the flat index alone would let it through.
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

// ---- readers ---------------------------------------------------------------------------------

namespace {

// Eight sample lines of a 2 x 2 x 2 grid in flat order: position (1 + 0.5 i, 0.25 j, 2 k - 1),
// field (n, 10 n, -n), velocity (n + 0.5, n, 0), scalar 100 + n, then an ignored extra number.
std::string cubeLines(bool tenColumns) {
  std::string text;
  for (int n = 0; n < 8; n++) {
    std::ostringstream line;
    // Sample 5, for example, becomes "1.5 0 1 5 50 -5". The mix of tab and spaces makes the
    // readers accept either as a separator.
    line << 1 + 0.5 * (n % 2) << " " << 0.25 * ((n / 2) % 2) << "\t" << 2 * (n / 4) - 1 << " " << n
         << " " << 10 * n << " " << -n;
    if (tenColumns) {
      line << " " << n + 0.5 << " " << n << " 0 " << 100 + n;
    }
    // The surplus number follows the last column in both layouts, so a reader must stop after the
    // columns it needs.
    line << " 99\n";
    text += line.str();
  }
  return text;
}

// Eight samples give 8 / 8 = 1 per chunk. The extents must come from the positions in the file,
// since the header holds only dimensions.
void expectCubeExtents(const vecField& grid) {
  EXPECT_EQ(grid.getXDimen(), 2);
  EXPECT_EQ(grid.getYDimen(), 2);
  EXPECT_EQ(grid.getZDimen(), 2);
  EXPECT_EQ(grid.chunkSize, 1);
  EXPECT_EQ(grid.getXmin(), 1.0);
  EXPECT_EQ(grid.getXmax(), 1.5);
  EXPECT_EQ(grid.getYmin(), 0.0);
  EXPECT_EQ(grid.getYmax(), 0.25);
  EXPECT_EQ(grid.getZmin(), -1.0);
  EXPECT_EQ(grid.getZmax(), 1.0);
  EXPECT_EQ(grid.xinc(), 0.5);
  EXPECT_EQ(grid.yinc(), 0.25);
  EXPECT_EQ(grid.zinc(), 2.0);
  EXPECT_TRUE(grid.isFilled());
}

} // namespace

// The grid starts as 0 x 0 x 0, so its size can come only from the three header lines. With one
// sample per chunk, sample n must land in chunk n, slot 0.
TEST(fieldReaders, justFieldFillsOneSamplePerChunk) {
  tempFolder folder;
  const std::string path = folder.write("cube.txt", "2\n2\n2\n" + cubeLines(false));
  int zero               = 0;
  vecField grid(zero, zero, zero);
  consoleCapture console;
  grid.readInFileJustField(path.c_str());
  // The reader prints the first line after its loop; the second is the one setField prints.
  EXPECT_EQ(console.str(), "post loop\nin  ?\n");
  expectCubeExtents(grid);
  const std::vector<vecFieldPoint>* chunks[8] = {
      &grid.fieldChunk0, &grid.fieldChunk1, &grid.fieldChunk2, &grid.fieldChunk3,
      &grid.fieldChunk4, &grid.fieldChunk5, &grid.fieldChunk6, &grid.fieldChunk7};
  for (int n = 0; n < 8; n++) {
    ASSERT_EQ(chunks[n]->size(), 1u);
    EXPECT_TRUE(samePoint(point(n, 10 * n, -n), (*chunks[n])[0].getPoint())) << n;
    EXPECT_TRUE(samePoint(point(n, 10 * n, -n), grid.getField(n % 2, (n / 2) % 2, n / 4))) << n;
  }
}

// Each header line yields one dimension from its first number, with the fraction cut off: "3.9 7"
// gives 3 and "2e0" gives 2. The sample lines end in a carriage return and line feed, which must
// not spoil the last number.
TEST(fieldReaders, headerNumbersAreTruncated) {
  tempFolder folder;
  std::string text = "3.9 7\n2\n2e0\n";
  for (int n = 0; n < 12; n++) {
    text += std::to_string(n % 3) + " " + std::to_string((n / 3) % 2) + " " +
            std::to_string(n / 6) + " 1 2 3\r\n";
  }
  const std::string path = folder.write("g.txt", text);
  int zero               = 0;
  vecField grid(zero, zero, zero);
  consoleCapture console;
  grid.readInFileJustField(path.c_str());
  EXPECT_EQ(grid.getXDimen(), 3);
  EXPECT_EQ(grid.getYDimen(), 2);
  EXPECT_EQ(grid.getZDimen(), 2);
  EXPECT_EQ(grid.chunkSize, 1);
  // Twelve samples leave 12 / 8 = 1 for each of the first seven chunks and 12 - 7 = 5 for the
  // last.
  EXPECT_EQ(grid.fieldChunk7.size(), 5u);
  EXPECT_EQ(grid.getXmax(), 2.0);
  EXPECT_EQ(grid.getZmax(), 1.0);
  EXPECT_TRUE(samePoint(point(1, 2, 3), grid.getField(2, 1, 1)));
}

// One pass over the file fills three grids at the same positions: field vectors, velocities, and
// the scalar repeated in all three components.
TEST(fieldReaders, tenColumnsFillThreeGridsAlike) {
  tempFolder folder;
  const std::string path = folder.write("cube.txt", "2\n2\n2\n" + cubeLines(true));
  int one = 1, five = 5;
  // The starting dimensions differ on purpose between the grids, so the test fails if one keeps
  // its old size.
  vecField grid(one, one, one), velField(five, five, five), velField2(one, five, one);
  consoleCapture console;
  grid.readInFileWvels(path.c_str(), velField, velField2);
  EXPECT_EQ(console.str(), "post loop\nin  ?\npost loop\nin  ?\nset field 2\nin  ?\n");
  for (const vecField* g : {&grid, &velField, &velField2}) {
    expectCubeExtents(*g);
  }
  for (int n = 0; n < 8; n++) {
    const int i = n % 2, j = (n / 2) % 2, k = n / 4;
    EXPECT_TRUE(samePoint(point(n, 10 * n, -n), grid.getField(i, j, k)));
    EXPECT_TRUE(samePoint(point(n + 0.5, n, 0), velField.getField(i, j, k)));
    EXPECT_TRUE(samePoint(point(100 + n, 100 + n, 100 + n), velField2.getField(i, j, k)));
    EXPECT_TRUE(samePoint(grid.getPos(i, j, k), velField2.getPos(i, j, k)));
  }
}

// A failed open does not end the readers early. They go on to the closing steps with nothing read,
// which is why the messages run together on one line and the grids end up unfilled.
TEST(fieldReaders, missingFileCompletesItsLineWithPostLoop) {
  int zero = 0;
  vecField grid(zero, zero, zero), velField(zero, zero, zero), velField2(zero, zero, zero);
  {
    consoleCapture console;
    grid.readInFileJustField("/nonexistent/field.txt");
    EXPECT_EQ(console.str(), "file failed to openpost loop\nin  ?\n");
  }
  consoleCapture console;
  grid.readInFileWvels("/nonexistent/field.txt", velField, velField2);
  EXPECT_EQ(console.str(),
            "file failed to openpost loop\nin  ?\npost loop\nin  ?\nset field 2\nin  ?\n");
  EXPECT_FALSE(grid.isFilled());
  EXPECT_FALSE(velField2.isFilled());
}

// A line that lacks a needed number leaves its sample at zero but still uses up its slot, so later
// samples do not shift. Lines beyond the product of the dimensions are ignored.
TEST(fieldReaders, shortAndSurplusLinesStayInsideTheGrid) {
  // Sample 2 lacks a number, sample 5 has none; three lines follow the eighth.
  std::string lines[8];
  std::istringstream all(cubeLines(true));
  // getline strips the line feeds, which are added back when the edited lines are joined.
  for (std::string& line : lines) {
    std::getline(all, line);
  }
  // This keeps the first nine columns of sample 2 and drops the scalar, so six-column reading
  // succeeds and ten-column reading does not.
  lines[2]         = "1 0.25 -1 2 20 -2 2.5 2 0";
  lines[5]         = "";
  std::string text = "2\n2\n2\n";
  for (const std::string& line : lines) {
    text += line + "\n";
  }
  text += "7 7 7 7 7 7 7 7 7 7\n8 8 8 8 8 8 8 8 8 8\n\n";
  tempFolder folder;
  const std::string path = folder.write("g.txt", text);

  int zero = 0;
  vecField justField(zero, zero, zero), grid(zero, zero, zero), velField(zero, zero, zero),
      velField2(zero, zero, zero);
  consoleCapture console;
  justField.readInFileJustField(path.c_str());
  grid.readInFileWvels(path.c_str(), velField, velField2);
  for (const vecField* g : {&justField, &grid, &velField, &velField2}) {
    size_t stored = 0;
    for (const auto* chunk : {&g->fieldChunk0, &g->fieldChunk1, &g->fieldChunk2, &g->fieldChunk3,
                              &g->fieldChunk4, &g->fieldChunk5, &g->fieldChunk6, &g->fieldChunk7}) {
      stored += chunk->size();
    }
    // Eight slots in total, although ten non-empty or short lines and an empty one follow each
    // other after the header.
    EXPECT_EQ(stored, 8u);
    EXPECT_TRUE(samePoint(point(1.5, 0.25, 1), g->getPos(1, 1, 1))); // the eighth line
    EXPECT_TRUE(samePoint(point(0, 0, 0), g->getPos(1, 0, 1)));      // the empty line
    // Xmin stays 1.0 although sample 5 now lies at (0, 0, 0), so the extents cannot be the minimum
    // over all stored positions.
    expectCubeExtents(*g);
  }
  // Nine numbers are enough for the field file but short for the ten-column reader.
  EXPECT_TRUE(samePoint(point(2, 20, -2), justField.getField(0, 1, 0)));
  // The line does hold a complete field vector, yet the ten-column reader discards the whole line,
  // in all three grids.
  EXPECT_TRUE(samePoint(point(0, 0, 0), grid.getField(0, 1, 0)));
  EXPECT_TRUE(samePoint(point(0, 0, 0), velField.getField(0, 1, 0)));
  EXPECT_TRUE(samePoint(point(0, 0, 0), velField2.getPos(0, 1, 0)));
  // Sample 3 follows the short line and still carries its own velocity, (3 + 0.5, 3, 0).
  EXPECT_TRUE(samePoint(point(3.5, 3, 0), velField.getField(1, 1, 0)));
}

namespace {

// One file that must be refused: name becomes the test's suffix and text is the whole file
// content.
struct headerCase {
  const char* name;
  const char* text;
};

// Has no set-up of its own; it only ties the parameter type to the suite.
class refusedHeader : public ::testing::TestWithParam<headerCase> {};

} // namespace

// Runs both readers on each bad header. A refusal has to clear grids that held samples, report
// once, and still go through the usual closing messages.
TEST_P(refusedHeader, leavesEveryGridEmptyAndUnfilled) {
  tempFolder folder;
  const std::string path = folder.write("g.txt", GetParam().text);
  const std::string refusal =
      "field file header refused: dimensions must be at least 1, their product below 2^31\n";
  for (bool tenColumns : {false, true}) {
    // Grids filled before: the refusal must not leave their old samples behind.
    vecField grid      = makeGrid(2, 2, 2, origin0, unitSpacing, xyz);
    // Copies of a filled grid, so each of the three has old samples that the refusal must remove.
    vecField velField  = grid;
    vecField velField2 = grid;
    consoleCapture console;
    if (tenColumns) {
      grid.readInFileWvels(path.c_str(), velField, velField2);
      EXPECT_EQ(console.str(),
                refusal + "post loop\nin  ?\npost loop\nin  ?\nset field 2\nin  ?\n");
    } else {
      grid.readInFileJustField(path.c_str());
      EXPECT_EQ(console.str(), refusal + "post loop\nin  ?\n");
    }
    for (const vecField* g : {&grid, &velField, &velField2}) {
      // The field-only reader is not given these two grids, so they keep their samples and are not
      // checked.
      if (!tenColumns && g != &grid) {
        continue;
      }
      EXPECT_FALSE(g->isFilled());
      EXPECT_EQ(g->getXDimen() + g->getYDimen() + g->getZDimen(), 0);
      EXPECT_EQ(g->chunkSize, 0);
      for (const auto* chunk :
           {&g->fieldChunk0, &g->fieldChunk1, &g->fieldChunk2, &g->fieldChunk3, &g->fieldChunk4,
            &g->fieldChunk5, &g->fieldChunk6, &g->fieldChunk7}) {
        EXPECT_TRUE(chunk->empty());
      }
    }
    // An emptied grid must also be harmless to query: the point is reported as outside and the
    // result is zero, with no sample read.
    interpolate at;
    bool outOfGrid = false;
    point p(0.5, 0.5, 0.5);
    EXPECT_TRUE(samePoint(point(0, 0, 0), at.getField(p, outOfGrid, grid)));
    EXPECT_TRUE(outOfGrid);
  }
}

// The cases sit at the edges of the rule. 0.5 is cut to 0; 2048 * 2048 * 512 is exactly 2^31, one
// more than the largest 32-bit int; 3e9 cubed is 2.7e28, which would overflow a 64-bit product
// too. A missing or unreadable dimension is refused like a zero one.
INSTANTIATE_TEST_SUITE_P(
    fieldReaders, refusedHeader,
    ::testing::Values(headerCase{"zero", "0\n2\n2\n1 1 1 1 1 1\n"},
                      headerCase{"negative", "2\n-2\n2\n1 1 1 1 1 1\n"},
                      headerCase{"belowOne", "2\n2\n0.5\n1 1 1 1 1 1\n"},
                      headerCase{"productIsTwoToThe31", "2048\n2048\n512\n1 1 1 1 1 1\n"},
                      headerCase{"productBeyondTheInt64Range", "3e9\n3e9\n3e9\n"},
                      headerCase{"hugeNumber", "1e300\n2\n2\n"},
                      headerCase{"noNumber", "two\n2\n2\n1 1 1 1 1 1\n"},
                      headerCase{"twoLinesOnly", "2\n2"}, headerCase{"emptyFile", ""}),
    [](const ::testing::TestParamInfo<headerCase>& param) {
      // GoogleTest needs names that are unique and made of letters, digits and underscores, so the
      // name fields contain no spaces or signs.
      return std::string(param.param.name);
    });

// ---- curl and current ------------------------------------------------------------------------

TEST(fieldCurrent, rotationHasUniformCurlAcrossTheLowHighSplit) {
  // F = (-y, x, 0): curl (0, 0, 2) at every sample, boundaries included.
  vecField grid = makeGrid(7, 11, 13, point(-1.0, 2.0, 0.5), point(0.5, 0.25, 2.0),
                           [](double x, double y, double) { return point(-y, x, 0.0); });
  // The field is linear, so one-sided differences at the faces are as exact as central ones: curl
  // z = 1 - (-1) = 2 at every sample.
  grid.calculateCurrent();
  // The current is stored in two parts, the first chunkSize samples and the rest: 1001 - 125 =
  // 876.
  EXPECT_EQ(grid.currentLow.size(), 125u);
  EXPECT_EQ(grid.currentHigh.size(), 876u);
  for (int k = 0; k < 13; k++) {
    for (int j = 0; j < 11; j++) {
      for (int i = 0; i < 7; i++) {
        ASSERT_TRUE(samePoint(point(0, 0, 2), grid.getCurrent(i, j, k))) << i << j << k;
      }
    }
  }
  // Flat index 125 is sample (6, 6, 1), slot 0 of currentHigh, with its position beside it.
  EXPECT_TRUE(samePoint(grid.getPos(6, 6, 1), grid.currentHigh[0].getPos()));
  // Sample (5, 6, 1) is flat 5 + 7 * (6 + 11) = 124, the last slot of the low part.
  EXPECT_TRUE(samePoint(grid.getPos(5, 6, 1), grid.currentLow[124].getPos()));
}

// A square tells the difference formulas apart: central ones give the exact slope 2x, one-sided
// ones are off by h, upward at the first sample and downward at the last.
TEST(fieldCurrent, oneSidedDifferencesAtTheEnds) {
  // F = (0, 0, x^2): curl y = -dFz/dx = -2x inside, -(2x + h) first, -(2x - h) last.
  const double h = 0.25, x0 = 0.5;
  // With two samples there is no interior. Both ends use the same pair, and both formulas agree: 2
  // * 0.5 + 0.25 = 1.25 and 2 * 0.75 - 0.25 = 1.25.
  for (int nx : {2, 5}) {
    vecField grid = makeGrid(nx, 3, 3, point(x0, 0, 0), point(h, 1, 1),
                             [](double x, double, double) { return point(0, 0, x * x); });
    grid.calculateCurrent();
    for (int i = 0; i < nx; i++) {
      const double x    = x0 + i * h;
      // The end cases come first because the central formula needs a neighbour on both sides.
      const double dFdx = i == 0 ? 2 * x + h : (i == nx - 1 ? 2 * x - h : 2 * x);
      for (int j = 0; j < 3; j++) {
        for (int k = 0; k < 3; k++) {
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
        // Each component has its own slopes, so swapped components or axes show up. The constants
        // 1, 2 and 3 must drop out of every derivative.
        return point(1 + 0.5 * x - 2 * y + 4 * z, 2 - x + 0.25 * y + z, 3 + 2 * x + y - 0.5 * z);
      });
  precomputeWithoutMatrix(grid);
  for (int i = 0; i < 4; i++) {
    for (int j = 0; j < 5; j++) {
      for (int k = 0; k < 6; k++) {
        EXPECT_TRUE(samePoint(point(0.5, -1, 2), grid.getXderiv(i, j, k)));
        EXPECT_TRUE(samePoint(point(-2, 0.25, 1), grid.getYderiv(i, j, k)));
        EXPECT_TRUE(samePoint(point(4, 1, -0.5), grid.getZderiv(i, j, k)));
        for (const point& mixed : {grid.getXYderiv(i, j, k), grid.getXZderiv(i, j, k),
                                   grid.getYZderiv(i, j, k), grid.getXYZderiv(i, j, k)}) {
          EXPECT_TRUE(samePoint(point(0, 0, 0), mixed));
        }
      }
    }
  }
}

// Mixed derivatives of a product are not zero, so this checks what the linear field cannot. At
// sample (0, 0, 0), with x = -1, y = 0.5, z = 2, the x slope is 0.5 * 2 = 1, the xy derivative is
// 2 and the xyz derivative is 1.
TEST(fieldDerivatives, productFieldIsExactAtFacesEdgesAndCorners) {
  vecField grid = makeGrid(3, 4, 5, point(-1, 0.5, 2), point(0.5, 0.25, 2), xyz);
  precomputeWithoutMatrix(grid);
  for (int i = 0; i < 3; i++) {
    for (int j = 0; j < 4; j++) {
      for (int k = 0; k < 5; k++) {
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

// Follows one row across the split between the two table parts: samples i = 0 to 5 have flat
// indices 119 to 124, and i = 6 has 125.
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
  for (int i = 0; i < 7; i++) {
    const double x    = i * h;
    // The first sample gives (h^2 - 0) / h = 0.5, and the last, at x = 3, gives 2 * 3 - 0.5 = 5.5.
    // In between, the slope is 2x.
    const double dFdx = i == 0 ? h : (i == 6 ? 2 * 3.0 - h : 2 * x);
    EXPECT_TRUE(samePoint(point(dFdx, 0, 0), grid.getXderiv(i, 6, 1))) << i;
  }
  // Sample (5, 6, 1) is flat index 124, sample (6, 6, 1) flat index 125.
  EXPECT_TRUE(samePoint(point(5, 0, 0), grid.xDerivLow[124]));
  // Slot 0 of the high part holds flat index 125, so its slot is the flat index minus chunkSize.
  EXPECT_TRUE(samePoint(point(5.5, 0, 0), grid.xDerivHigh[0]));
}

namespace {

std::string matrixText(int lines, int numbers, const char* end = "\n") {
  std::string text;
  for (int c = 0; c < lines; c++) {
    for (int r = 0; r < numbers; r++) {
      text += (r == 0 ? "" : " ") + std::to_string(c * 100 + r);
    }
    text += end;
  }
  return text;
}

// One matrix file together with the shape it must give after reading.
struct inverseCase {
  const char* name;
  std::string text;
  std::vector<size_t> rowLengths; // of every row read, in order
};

// Carries the matrix cases to the test below and adds no state.
class inverseFile : public ::testing::TestWithParam<inverseCase> {};

} // namespace

// The matrix file is read from the current folder under a fixed name, so the file must be written
// and the folder entered before preComputeDerivatives runs. Irregular files are still accepted at
// this stage, without a message.
TEST_P(inverseFile, givesItsRowsToTheMatrix) {
  const inverseCase& c = GetParam();
  tempFolder folder;
  folder.write("inverse.txt", c.text);
  vecField grid = makeGrid(3, 3, 3, origin0, unitSpacing, xyz);
  insideFolder inside(folder.path);
  consoleCapture console;
  grid.preComputeDerivatives();
  EXPECT_EQ(console.str(), "");
  // Has to stop the test on a mismatch, because the loop below indexes invMat by the expected row
  // count.
  ASSERT_EQ(grid.invMat.size(), c.rowLengths.size());
  for (size_t row = 0; row < c.rowLengths.size(); row++) {
    ASSERT_EQ(grid.invMat[row].size(), c.rowLengths[row]) << "row " << row;
  }
  const double firstRowEnd = grid.getInvmatCoeff(0, static_cast<int>(c.rowLengths[0]) - 1);
  EXPECT_TRUE(std::isnan(firstRowEnd) || firstRowEnd == static_cast<double>(c.rowLengths[0] - 1));
  EXPECT_TRUE(samePoint(point(1, 1, 1), grid.getXYZderiv(1, 1, 1)));
}

// At most 64 rows of 64 numbers are kept, and surplus is dropped. A final line feed below that
// limit opens one more row with a single failed read, so ten lines give eleven rows; without the
// line feed there is none. A blank after the last number adds one failed read, turning 3 entries
// into 4.
INSTANTIATE_TEST_SUITE_P(
    fieldDerivatives, inverseFile,
    ::testing::Values(
        inverseCase{"sixtyFourBySixtyFour", matrixText(64, 64), std::vector<size_t>(64, 64)},
        inverseCase{"seventyLinesGiveSixtyFourRows", matrixText(70, 64),
                    std::vector<size_t>(64, 64)},
        inverseCase{"seventyNumbersGiveSixtyFour", matrixText(1, 70) + matrixText(63, 64),
                    std::vector<size_t>(64, 64)},
        inverseCase{"tenLinesGiveElevenRows", matrixText(10, 3), {3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 1}},
        inverseCase{"noFinalLineFeed", matrixText(2, 5) + "1 2", {5, 5, 2}},
        inverseCase{"blanksAfterTheLastNumber", matrixText(2, 3, " \r\n"), {4, 4, 1}}),
    [](const ::testing::TestParamInfo<inverseCase>& param) {
      return std::string(param.param.name);
    });

// A failed read still takes a place in its row, so the text "1 2 " gives 1, 2, NaN and the empty
// line gives one NaN. The final line feed adds the fourth row.
TEST(fieldDerivatives, failedReadsContributeNaN) {
  tempFolder folder;
  folder.write("inverse.txt", "1 2 \n\n3 x 4\n");
  vecField grid = makeGrid(3, 3, 3, origin0, unitSpacing, xyz);
  insideFolder inside(folder.path);
  grid.preComputeDerivatives();
  ASSERT_EQ(grid.invMat.size(), 4u);
  EXPECT_EQ(grid.invMat[0].size(), 3u);
  EXPECT_TRUE(std::isnan(grid.invMat[0][2]));
  EXPECT_TRUE(std::isnan(grid.invMat[1][0]));
  EXPECT_EQ(grid.invMat[2][0], 3.0);
  EXPECT_TRUE(std::isnan(grid.invMat[2][1]));
}

// The derivative tables do not depend on the matrix, so they must be complete even if it cannot be
// loaded. 60 samples split into 60 / 8 = 7 low entries and 53 high ones.
TEST(fieldDerivatives, missingInverseFileStillFillsTheTables) {
  tempFolder folder;
  vecField grid = makeGrid(3, 4, 5, origin0, unitSpacing, xyz);
  insideFolder inside(folder.path);
  consoleCapture console;
  grid.preComputeDerivatives();
  EXPECT_EQ(console.str(), "inverse interpolation file failed to open\n");
  EXPECT_TRUE(grid.invMat.empty());
  EXPECT_EQ(grid.xyzDerivLow.size(), 7u);
  EXPECT_EQ(grid.xyzDerivHigh.size(), 53u);
  EXPECT_TRUE(samePoint(point(1, 1, 1), grid.getXYZderiv(2, 3, 4)));
  // The xy derivative of the product field is z, which is 4 at sample (0, 0, 4).
  EXPECT_TRUE(samePoint(point(4, 4, 4), grid.getXYderiv(0, 0, 4)));
}

// Rows are added, not replaced, so a repeated call doubles the matrix. Code that uses it must rely
// on the first 64 rows rather than on the size.
TEST(fieldDerivatives, secondCallAppendsTheRowsAgain) {
  tempFolder folder;
  folder.write("inverse.txt", matrixText(64, 64));
  vecField grid = makeGrid(3, 3, 3, origin0, unitSpacing, xyz);
  insideFolder inside(folder.path);
  grid.preComputeDerivatives();
  grid.preComputeDerivatives();
  ASSERT_EQ(grid.invMat.size(), 128u);
  for (size_t row = 0; row < 64; row++) {
    EXPECT_EQ(grid.invMat[row + 64], grid.invMat[row]);
  }
  EXPECT_EQ(grid.getInvmatCoeff(127, 63), 6363.0);
}

// ---- trilinear and tricubic interpolation ----------------------------------------------------

namespace {

// Query points in grid coordinates u (x = xMin + u hx, ...) on a 5 x 5 x 5 grid, with the
// coordinates at which xyz must be reproduced: those in the first cell go to the grid minimum.
struct queryCase {
  // Measured in cells from the grid minimum; at turns it into a position.
  double u[3];
  // Equal to u except for values below 1, which become 0, because points in the first cell are
  // evaluated as if they lay on the lower face.
  double expected[3];
};

// The entries cover inner points, grid lines, faces and the upper corner, then the first cell
// along one, two and three axes. 0.5 and 0.875 must give the same result, which shows that the
// position within the first cell has no influence.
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

// Unequal origin and spacing per axis, so a mix-up of axes changes the result. The box runs from
// 0.5 to 2.5 in x, -1 to 0 in y and 2 to 6 in z.
const point productOrigin(0.5, -1.0, 2.0);
const point productSpacing(0.5, 0.25, 1.0);

// For example, u = (2.5, 1.25, 3.75) becomes (1.75, -0.6875, 5.75), where the product field is
// about -6.918.
point at(const double u[3]) {
  return point(productOrigin.getX() + u[0] * productSpacing.getX(),
               productOrigin.getY() + u[1] * productSpacing.getY(),
               productOrigin.getZ() + u[2] * productSpacing.getZ());
}

} // namespace

// Compares with the formula and not with stored samples, so wrong cell choice and wrong weights
// both show.
TEST(fieldInterpolation, trilinearReproducesTheProductField) {
  vecField grid = makeGrid(5, 5, 5, productOrigin, productSpacing, xyz);
  interpolate interp;
  for (const queryCase& q : productQueries) {
    point p        = at(q.u);
    const point e  = at(q.expected);
    // Starts as true so that getField has to write false itself; the tests for outside points
    // start from false for the same reason.
    bool outOfGrid = true;
    const point v  = interp.getField(p, outOfGrid, grid);
    EXPECT_FALSE(outOfGrid);
    EXPECT_TRUE(nearPoint(xyz(e.getX(), e.getY(), e.getZ()), v, 1e-13))
        << "u " << q.u[0] << " " << q.u[1] << " " << q.u[2];
  }
  // At the upper corner the result is c111, the last sample; at a sample c000 holds it.
  point corner(grid.getXmax(), grid.getYmax(), grid.getZmax());
  bool outOfGrid = true;
  // The upper corner has no cell of its own and is taken as the far end of the last cell, where
  // all the weight falls on c111.
  EXPECT_TRUE(samePoint(interp.getField(corner, outOfGrid, grid), interp.c111));
  EXPECT_TRUE(samePoint(grid.getField(4, 4, 4), interp.c111));
  // A sample at or beyond index 1 on each axis is the lowest corner of its own cell, so the
  // offsets are zero and only c000 counts.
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
    // The second cell holds h^2 = 0.25 and 4 h^2 = 1. Continuing that line one cell down gives 2 *
    // 0.25 - 1 = -0.5, although the sample at x = 0 is 0.
    EXPECT_TRUE(samePoint(point(-2 * h * h, 0, 0), interp.getField(p, outOfGrid, grid))) << x;
    EXPECT_FALSE(outOfGrid);
  }
}

// A rejected point must leave the interpolator as it was, whichever of the three queries is asked.
TEST(fieldInterpolation, pointsOutsideTheBoxLeaveTheCornersUntouched) {
  vecField grid = makeGrid(4, 4, 4, origin0, unitSpacing, xyz);
  grid.calculateCurrent();
  tempFolder folder;
  // Current and derivative tables are filled first, so a zero result below is due to the point and
  // not to missing data.
  precompute(grid, folder);
  interpolate interp;
  point inside(1.5, 1.5, 1.5);
  bool outOfGrid = true;
  interp.getField(inside, outOfGrid, grid);
  // Taken after a successful query, so the corners hold the nonzero samples of cell (1, 1, 1) and
  // any overwriting would be noticed.
  const std::vector<point> before = corners(interp);

  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  std::vector<point> outside;
  for (int axis = 0; axis < 3; axis++) {
    for (double face : {0.0, 3.0}) {
      double q[3] = {1.5, 1.5, 1.5};
      // The nearest double beyond the face, so a tolerance in the bounds test would fail here.
      q[axis]     = std::nextafter(face, face == 0.0 ? -inf : inf);
      outside.emplace_back(q[0], q[1], q[2]);
    }
  }
  // NaN makes every ordered comparison false, so a test that looks only for "below minimum or
  // above maximum" would accept it.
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
  // The point lies inside the grid, so this zero comes from the missing current table.
  EXPECT_TRUE(samePoint(point(0, 0, 0), interp.current(none, grid))); // no table yet
  grid.calculateCurrent();
  // Includes both opposite corners and points in first cells. Continuing a uniform current into
  // the first cell leaves it uniform, so the expected value is the same throughout.
  const point queries[] = {{0.3, 0.1, 0.6}, {-1, -1, 0},    {1, 1.25, 1.25},
                           {1, 0.2, 0.7},   {-0.9, 1.2, 1}, {0.0, 0.5, 0.5}};
  for (point p : queries) {
    EXPECT_TRUE(nearPoint(point(0, 0, 2), interp.current(p, grid), 1e-14))
        << p.getX() << " " << p.getY() << " " << p.getZ();
  }
  // After current the corners hold currents; after getField, field vectors.
  point p(0.3, 0.1, 0.6);
  interp.current(p, grid);
  // The three digits are offsets along x, y and z. The point lies 2.6, about 1.47 and 2.4 cells
  // from the minimum, so its cell is (2, 1, 2) and c101 is sample (3, 1, 3).
  EXPECT_TRUE(samePoint(point(0, 0, 2), interp.c101));
  bool outOfGrid = true;
  interp.getField(p, outOfGrid, grid);
  EXPECT_TRUE(samePoint(grid.getField(3, 1, 3), interp.c101));
}

// Uses the same queries as the trilinear test, so both interpolants must treat faces and first
// cells alike.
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
  // Keeps the results made with 64 rows, for comparison after the matrix has doubled.
  for (const queryCase& q : productQueries) {
    point p        = at(q.u);
    bool outOfGrid = true;
    first.push_back(interp.getFieldTricubic(p, outOfGrid, grid));
  }
  // Fills the same tables again and appends the same rows. The results must be identical, not just
  // close, which holds only if the same weights are used.
  precompute(grid, folder);
  ASSERT_EQ(grid.invMat.size(), 128u);
  for (size_t n = 0; n < first.size(); n++) {
    point p        = at(productQueries[n].u);
    bool outOfGrid = true;
    EXPECT_TRUE(samePoint(first[n], interp.getFieldTricubic(p, outOfGrid, grid)));
  }
}

// A tricubic has 64 coefficients, one per monomial, so passing all 64 terms checks the whole
// matrix and the order in which corner values and derivatives are fed into it.
TEST(fieldInterpolation, tricubicReproducesEveryMonomialOfItsCell) {
  // P = U^p V^q W^s with U = (x - xc) / hx etc., (xc, yc, zc) the lowest corner of cell
  // (2, 2, 2). With the field and exact derivative tables of P, the interpolant is P itself
  // there: P(tx, ty, tz) = tx^p ty^q tz^s.
  const double h[3] = {0.5, 0.25, 2.0};
  vecField grid     = makeGrid(5, 5, 5, origin0, point(h[0], h[1], h[2]), xyz);
  tempFolder folder;
  // Must come before the loop: it loads the matrix and sizes the tables, whose entries are then
  // overwritten. Its own differences would not do, since a central difference of U^3 at U = 0
  // gives (1 - (-1)) / 2 = 1 where the slope is 0.
  precompute(grid, folder);
  ASSERT_EQ(grid.invMat.size(), 64u);

  // d^order/dt^order of t^e, order 0 or 1.
  const auto term = [](double t, int e, int order) {
    if (order == 0) {
      return std::pow(t, e);
    }
    // The case e = 0 is split off because pow(0, -1) is infinite, and 0 times infinity would give
    // NaN at the corner t = 0.
    return e == 0 ? 0.0 : e * std::pow(t, e - 1);
  };
  // One derivative table in its two parts, with the order of differentiation along x, y and z. The
  // pointers are not const because the test writes through them.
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
  // Offsets within the cell, from 0 to below 1. At (0, 0, 0) only the constant term is 1; the
  // others must vanish.
  const double local[][3] = {
      {0.25, 0.625, 0.875}, {0.5, 0.125, 0.375}, {0.0, 0.0, 0.0}, {0.9, 0.3, 0.6}};
  interpolate interp;
  for (int r = 0; r < 64; r++) {
    // Splits r into base-4 digits: r = 27 gives exponents 3, 2 and 1, since 3 + 4 * 2 + 16 * 1 =
    // 27.
    const int e[3] = {r % 4, (r / 4) % 4, r / 16};
    for (int k = 0; k < 5; k++) {
      for (int j = 0; j < 5; j++) {
        for (int i = 0; i < 5; i++) {
          // Measured in cells from the corner of cell (2, 2, 2), so samples below it have negative
          // coordinates.
          const double u[3] = {i - 2.0, j - 2.0, k - 2.0};
          const auto value  = [&](const int order[3]) {
            double v = 1.0;
            for (int a = 0; a < 3; a++) {
              // The tables hold derivatives by x, y and z, not by cell units, so each
              // differentiated axis divides by its spacing. For U^3 at i = 3 the slope 3 becomes 3
              // / 0.5 = 6.
              v = v * term(u[a], e[a], order[a]) / (order[a] == 1 ? h[a] : 1.0);
            }
            // Different multiples per component, so mixed-up components cannot cancel out.
            return point(v, 2 * v, -v);
          };
          int n             = i + 5 * (j + 5 * k);
          const int none[3] = {0, 0, 0};
          point F           = value(none);
          double x = i * h[0], y = j * h[1], z = k * h[2];
          vecFieldPoint sample(x, y, z, F);
          // Replaces the field sample only; the derivative tables do not follow and are set in the
          // loop below.
          grid.setFieldVal(n, grid.chunkSize, sample);
          for (const table& t : tables) {
            const size_t at                               = static_cast<size_t>(n);
            // 125 samples give chunkSize 15, so n = 14 is the last low entry and n = 15 is slot 0
            // of the high part.
            const size_t cs                               = static_cast<size_t>(grid.chunkSize);
            (at < cs ? (*t.low)[at] : (*t.high)[at - cs]) = value(t.order);
          }
        }
      }
    }
    for (const auto& l : local) {
      // Starts at the cell's corner, two cells from the origin. An inner cell is needed because
      // first-cell points would be moved to the lower face.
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

// The matrix must have at least 64 rows of 64 weights before it is used. The refusal gives zero, a
// message and outOfGrid = true, although the point is inside the box, so callers cannot tell the
// two causes apart by the flag.
TEST(fieldInterpolation, tricubicRefusesAnIncompleteMatrix) {
  vecField grid = makeGrid(4, 4, 4, origin0, unitSpacing, xyz);
  tempFolder folder;
  precompute(grid, folder);
  const std::vector<std::vector<double>> complete = grid.invMat;
  std::vector<std::vector<double>> shortRows      = complete;
  shortRows[17].pop_back();
  // No rows at all, one row too few, and the full count with one row a single weight short; the
  // last shows that row lengths are checked as well as their number.
  const std::vector<std::vector<double>> matrices[] = {
      {}, std::vector<std::vector<double>>(complete.begin(), complete.begin() + 63), shortRows};
  interpolate interp;
  for (const auto& m : matrices) {
    grid.invMat = m;
    point p(1.5, 1.5, 1.5);
    bool outOfGrid = false;
    // Created anew for each matrix, so the message must appear exactly once per refusal.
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
  // Both faces and two inner points. At x = 1.125 the product is 1.0546875; moving the point to
  // the lower face would give 0.9375 instead.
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
