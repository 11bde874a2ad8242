// The field grid readers and the tricubic weight file.
#include "field/fieldCube.h"

#include <cmath>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fieldTestSupport.h"
#include "host/hostLimits.h"

// ---- readers ---------------------------------------------------------------------------------

namespace {

// Eight sample lines of a 2 x 2 x 2 grid in flat order: position (1 + 0.5 i, 0.25 j, 2 k - 1),
// field (n, 10 n, -n), velocity (n + 0.5, n, 0), scalar 100 + n, then an ignored extra number.
std::string cubeLines(bool tenColumns) {
  std::string text;
  for (int n = 0; n < 8; n++) {
    std::ostringstream line;
    line << 1 + 0.5 * (n % 2) << " " << 0.25 * ((n / 2) % 2) << "\t" << 2 * (n / 4) - 1 << " " << n
         << " " << 10 * n << " " << -n;
    if (tenColumns) {
      line << " " << n + 0.5 << " " << n << " 0 " << 100 + n;
    }
    // The surplus number is the seventh column in the short form and the eleventh in the long one,
    // so a reader that took one column too many would pick up 99.
    line << " 99\n";
    text += line.str();
  }
  return text;
}

// These values follow from cubeLines: eight samples give chunkSize 8 / 8 = 1, and each increment
// is the extent divided by one interval, such as (1.5 - 1) / 1 = 0.5 along x. Exact comparison
// works because the coordinates are binary fractions.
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

TEST(fieldReaders, justFieldFillsOneSamplePerChunk) {
  tempFolder folder;
  const std::string path = folder.write("cube.txt", "2\n2\n2\n" + cubeLines(false));
  int zero               = 0;
  vecField grid(zero, zero, zero);
  consoleCapture console;
  grid.readInFileJustField(path.c_str());
  EXPECT_EQ(console.str(), "post loop\nin  ?\n");
  expectCubeExtents(grid);
  // With chunkSize 1, sample n is the sole entry of chunk n. Checking the chunks directly and then
  // through getField ties the storage layout to the index arithmetic of the accessor.
  const std::vector<vecFieldPoint>* chunks[8] = {
      &grid.fieldChunk0, &grid.fieldChunk1, &grid.fieldChunk2, &grid.fieldChunk3,
      &grid.fieldChunk4, &grid.fieldChunk5, &grid.fieldChunk6, &grid.fieldChunk7};
  for (int n = 0; n < 8; n++) {
    ASSERT_EQ(chunks[n]->size(), 1u);
    EXPECT_TRUE(samePoint(point(n, 10 * n, -n), (*chunks[n])[0].getPoint())) << n;
    EXPECT_TRUE(samePoint(point(n, 10 * n, -n), grid.getField(n % 2, (n / 2) % 2, n / 4))) << n;
  }
}

TEST(fieldReaders, headerNumbersAreTruncated) {
  tempFolder folder;
  // The first header line must yield 3, dropping both the fraction and the second number, and 2e0
  // must be read as 2. That makes 3 * 2 * 2 = 12 samples, which the loop below writes with
  // carriage returns before the line feeds.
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
  // 12 / 8 gives chunkSize 1, so the first seven chunks hold one sample each and the last takes
  // the remaining 12 - 7 = 5.
  EXPECT_EQ(grid.fieldChunk7.size(), 5u);
  EXPECT_EQ(grid.getXmax(), 2.0);
  EXPECT_EQ(grid.getZmax(), 1.0);
  EXPECT_TRUE(samePoint(point(1, 2, 3), grid.getField(2, 1, 1)));
}

TEST(fieldReaders, tenColumnsFillThreeGridsAlike) {
  tempFolder folder;
  const std::string path = folder.write("cube.txt", "2\n2\n2\n" + cubeLines(true));
  // The starting sizes differ from the file's and from one another, so the reader has to resize
  // the three grids itself.
  int one = 1, five = 5;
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
    // A scalar column has no direction, so its value is stored in all three components of the
    // second extra grid, alongside the same positions as in the main grid.
    EXPECT_TRUE(samePoint(point(100 + n, 100 + n, 100 + n), velField2.getField(i, j, k)));
    EXPECT_TRUE(samePoint(grid.getPos(i, j, k), velField2.getPos(i, j, k)));
  }
}

TEST(fieldReaders, fileThatDoesNotOpenIsReportedOnItsOwnLine) {
  // Grids filled before: a failed read must not leave their old samples passing for the file's.
  vecField grid      = makeGrid(2, 2, 2, origin0, unitSpacing, xyz);
  vecField velField  = grid;
  vecField velField2 = grid;
  {
    // The inner block ends this capture before the next one starts, so each expected string covers
    // the output of one read only.
    consoleCapture console;
    grid.readInFileJustField("/nonexistent/field.txt");
    EXPECT_EQ(console.str(), "file failed to open\npost loop\nin  ?\n");
  }
  EXPECT_FALSE(grid.isFilled());
  EXPECT_EQ(grid.getXDimen(), 0);
  // The read above emptied this grid, so it is refilled from a copy; otherwise the next check
  // could not tell a cleared grid from one that was already empty.
  grid = velField;
  consoleCapture console;
  grid.readInFileWvels("/nonexistent/field.txt", velField, velField2);
  EXPECT_EQ(console.str(),
            "file failed to open\npost loop\nin  ?\npost loop\nin  ?\nset field 2\nin  ?\n");
  for (const vecField* g : {&grid, &velField, &velField2}) {
    EXPECT_FALSE(g->isFilled());
    EXPECT_TRUE(g->fieldChunk0.empty());
  }
}

namespace {

// Sample line n of an nx x ny x nz grid, written with four decimals as a real file would be:
// position (1 + 0.5 i, 0.25 j, 2 k - 1), field (n, 10 n, -n) + 0.125, velocity (n + 0.5, n, 0),
// scalar 100 + n.
std::string sampleLine(int n, int nx, int ny, bool tenColumns) {
  // The line number is decoded with nx and ny alone, so n may run past the last sample of the
  // grid. For a 2 x 2 x 2 grid, n = 8 gives k = 2, which is how surplus lines are made.
  const int i = n % nx, j = (n / nx) % ny, k = n / (nx * ny);
  std::ostringstream line;
  line.setf(std::ios::fixed);
  line.precision(4);
  // The offsets are multiples of 1/8 and fit into four decimals, so the text reads back to the
  // exact doubles. Adding 0.125 also keeps sample 0 from having a zero field, which would look the
  // same as a sample that was not stored.
  line << 1 + 0.5 * i << " " << 0.25 * j << "\t" << 2.0 * k - 1 << " " << n + 0.125 << " "
       << 10 * n + 0.125 << " " << -n + 0.125;
  if (tenColumns) {
    line << " " << n + 0.5 << " " << n << " 0 " << 100 + n;
  }
  return line.str() + "\n";
}

// The range is half open: from is written and to is not, so 0 to 4 gives samples 0, 1, 2 and 3.
std::string sampleLines(int from, int to, int nx, int ny, bool tenColumns) {
  std::string text;
  for (int n = from; n < to; n++) {
    text += sampleLine(n, nx, ny, tenColumns);
  }
  return text;
}

// What the readers must make of one file, for the six- and the ten-column form.
struct readCase {
  const char* name;
  std::function<std::string(bool tenColumns)> text;
  // The argument is the count of numbers a sample line must hold, 6 or 10, because some messages
  // quote it or a size derived from it.
  std::function<std::string(int needed)> report; ///< lines printed before "post loop"
  int dims[3];                                   ///< dimensions kept (0 0 0: refused header)
  // Bit 0 stands for the first sample, so 0x0F means samples 0 to 3 were stored and the rest must
  // read as zero.
  unsigned long long stored;                     ///< bit n: sample n holds line n's values
  bool filled;
};

std::string header(int nx, int ny, int nz) {
  return std::to_string(nx) + "\n" + std::to_string(ny) + "\n" + std::to_string(nz) + "\n";
}

std::string cube(bool ten) { return header(2, 2, 2) + sampleLines(0, 8, 2, 2, ten); }

std::string noReport(int) { return ""; }

// The refusal of a header whose sample store does not fit: on a machine with more memory than
// that, the refusal of a file far too short for its samples.
std::string hugeHeaderReport(int needed) {
  // 1290^3 is 2146689000, just under 2^31 = 2147483648, so this header passes the range check and
  // has to be refused for its size instead.
  const double samples = 1290.0 * 1290.0 * 1290.0;
  // The ten-column form fills three grids, so it needs three times the sample store of the
  // six-column form.
  const double need = samples * (needed == 10 ? 3 : 1) * static_cast<double>(sizeof(vecFieldPoint));
  const memoryLimit usable = usableMemory();
  if (need > usable.bytes) {
    return "field file header refused: 1290 x 1290 x 1290 samples need " + formatBytes(need) +
           ", " + formatBytes(usable.bytes) + " usable (" + usable.source + ")\n";
  }
  // The smallest sample line has one character and one separator per number, that is 2 * needed
  // bytes, and the final line feed may be absent, hence the minus 1.
  return "field file header refused: 1290 x 1290 x 1290 samples need at least " +
         formatBytes(samples * 2 * needed - 1) + " of sample lines, 0 bytes follow the header\n";
}

std::string rangeRefusal(int) {
  return "field file header refused: dimensions must be at least 1, their product below 2^31\n";
}

const readCase readCases[] = {
    {"completeWithSurplusLines",
     [](bool ten) { return cube(ten) + sampleLines(8, 11, 2, 2, ten) + "\n\n"; },
     noReport,
     {2, 2, 2},
     0xFF,
     true},
    {"headerOnly",
     [](bool) { return header(2, 2, 2); },
     [](int needed) {
       // Eight samples of 2 * needed bytes less one final line feed give 95 bytes for six columns
       // and 159 for ten.
       return "field file header refused: 2 x 2 x 2 samples need at least " +
              std::to_string(16 * needed - 1) +
              " bytes of sample lines, 0 bytes follow the header\n";
     },
     {0, 0, 0},
     0,
     false},
    {"truncatedAfterFourSamples",
     [](bool ten) { return header(2, 2, 2) + sampleLines(0, 4, 2, 2, ten); },
     [](int) { return std::string("field file: samples missing: 4, first at line 8\n"); },
     {2, 2, 2},
     0x0F,
     false},
    {"cutInTheMiddleOfALine",
     [](bool ten) {
       const std::string text = header(2, 2, 2) + sampleLines(0, 6, 2, 2, ten);
       return text.substr(0, text.size() - sampleLine(5, 2, 2, ten).size() + 14);
     },
     [](int needed) {
       return "field file: sample lines without " + std::to_string(needed) +
              " readable numbers: 1, first at line 9\nfield file: samples missing: 2, first at "
              "line 10\n";
     },
     {2, 2, 2},
     0x1F,
     false},
    {"badSamples",
     [](bool ten) {
       std::string lines[8];
       for (int n = 0; n < 8; n++) {
         lines[n] = sampleLine(n, 2, 2, ten);
       }
       lines[0].replace(0, 6, "nan");        // the first sample: its box corner
       lines[2].replace(0, 6, "1e400");      // beyond the double range
       lines[3] = "1.0000 0.2500 -1.0000\n"; // too few numbers
       lines[6].replace(0, 6, "one");        // a word
       std::string text = header(2, 2, 2);
       for (const std::string& line : lines) {
         text += line;
       }
       return text;
     },
     [](int needed) {
       return "field file: sample lines without " + std::to_string(needed) +
              " readable numbers: 4, first at line 4\n";
     },
     {2, 2, 2},
     0xB2,
     false},
    {"oneSampleAlongAnAxis",
     [](bool ten) { return header(3, 3, 1) + sampleLines(0, 9, 3, 3, ten); },
     [](int) {
       // The nine samples are stored and the dimensions kept, but one sample along z spans no
       // cell, so the grid must not count as filled.
       return std::string("field file: grid 3 x 3 x 1 needs at least 2 samples along every axis\n");
     },
     {3, 3, 1},
     0x1FF,
     false},
    {"headerTooLargeToFit",
     [](bool) { return header(1290, 1290, 1290); },
     hugeHeaderReport,
     {0, 0, 0},
     0,
     false},
    {"zero",
     [](bool ten) { return "0\n2\n2\n" + sampleLines(0, 8, 2, 2, ten); },
     rangeRefusal,
     {0, 0, 0},
     0,
     false},
    {"negative", [](bool) { return std::string("2\n-2\n2\n"); }, rangeRefusal, {0, 0, 0}, 0, false},
    {"belowOne",
     [](bool) { return std::string("2\n2\n0.5\n"); },
     rangeRefusal,
     {0, 0, 0},
     0,
     false},
    {"productIsTwoToThe31",
     [](bool) { return std::string("2048\n2048\n512\n"); },
     rangeRefusal,
     {0, 0, 0},
     0,
     false},
    {"hugeNumber",
     [](bool) { return std::string("1e300\n2\n2\n"); },
     rangeRefusal,
     {0, 0, 0},
     0,
     false},
    {"noNumber",
     [](bool ten) { return "two\n2\n2\n" + sampleLines(0, 8, 2, 2, ten); },
     rangeRefusal,
     {0, 0, 0},
     0,
     false},
    {"twoLinesOnly",
     [](bool) { return std::string("2\n2"); },
     [](int) {
       // The second line has no line feed and still counts as a line; it is the third dimension
       // that is absent.
       return std::string("field file header refused: the file holds fewer than three lines\n");
     },
     {0, 0, 0},
     0,
     false},
    {"emptyFile",
     [](bool) { return std::string(); },
     [](int) {
       return std::string("field file header refused: the file holds fewer than three lines\n");
     },
     {0, 0, 0},
     0,
     false},
};

class readerCase : public ::testing::TestWithParam<readCase> {};

} // namespace

// Each file is read in both column forms and the result is checked at three levels: the console
// report, the stored samples and extents, and the way interpolation behaves on the resulting grid.
TEST_P(readerCase, storesReportsAndRefusesAsTheFileDeserves) {
  const readCase& c = GetParam();
  for (bool ten : {false, true}) {
    SCOPED_TRACE(ten ? "ten columns" : "six columns");
    tempFolder folder;
    const std::string path = folder.write("g.txt", c.text(ten));
    // Grids filled before, so that stale samples or extents would show.
    vecField grid      = makeGrid(2, 2, 2, origin0, unitSpacing, xyz);
    vecField velField  = grid;
    vecField velField2 = grid;
    {
      consoleCapture console;
      if (ten) {
        grid.readInFileWvels(path.c_str(), velField, velField2);
        // The report on the file must come before the fixed progress lines. Comparing the whole
        // text also shows that a good file prints nothing extra.
        EXPECT_EQ(console.str(),
                  c.report(10) + "post loop\nin  ?\npost loop\nin  ?\nset field 2\nin  ?\n");
      } else {
        grid.readInFileJustField(path.c_str());
        EXPECT_EQ(console.str(), c.report(6) + "post loop\nin  ?\n");
      }
    }
    const int nx = c.dims[0], ny = c.dims[1], nz = c.dims[2];
    for (const vecField* g : {&grid, &velField, &velField2}) {
      EXPECT_EQ(g->getXDimen(), nx);
      EXPECT_EQ(g->getYDimen(), ny);
      EXPECT_EQ(g->getZDimen(), nz);
      EXPECT_EQ(g->isFilled(), c.filled);
      // The six-column reader is given the main grid only, so the two copies still hold their
      // initial samples and are left out of the comparison.
      if (!ten) {
        break;
      }
    }
    // A refused header has dimensions 0 0 0, so this loop does not run for it and the chunks are
    // checked for emptiness further down. The largest grid reaching this point has nine samples,
    // well within the 64 bits of the mask.
    for (int n = 0; n < nx * ny * nz; n++) {
      const int i = n % nx, j = (n / nx) % ny, k = n / (nx * ny);
      const bool stored    = ((c.stored >> n) & 1) != 0;
      // A sample that was not stored must read as zero in position and field alike, not as the xyz
      // values that filled the grid before the read.
      const point position = stored ? point(1 + 0.5 * i, 0.25 * j, 2.0 * k - 1) : point(0, 0, 0);
      const point field    = stored ? point(n + 0.125, 10 * n + 0.125, -n + 0.125) : point(0, 0, 0);
      EXPECT_TRUE(samePoint(position, grid.getPos(i, j, k))) << "sample " << n;
      EXPECT_TRUE(samePoint(field, grid.getField(i, j, k))) << "sample " << n;
      if (ten) {
        const double S = stored ? 100 + n : 0;
        EXPECT_TRUE(
            samePoint(stored ? point(n + 0.5, n, 0) : point(0, 0, 0), velField.getField(i, j, k)));
        EXPECT_TRUE(samePoint(point(S, S, S), velField2.getField(i, j, k)));
      }
    }
    if (c.dims[0] == 0) {
      for (const auto* chunk : {&grid.fieldChunk0, &grid.fieldChunk1, &grid.fieldChunk7}) {
        EXPECT_TRUE(chunk->empty());
      }
    }

    // Inside the box the file describes: refused on an unfilled grid, a value on a filled one.
    grid.calculateCurrent();
    precompute(grid, folder);
    interpolate at;
    // This is the centre of the 2 x 2 x 2 box, which spans 1 to 1.5, 0 to 0.25 and -1 to 1.
    point p(1.25, 0.125, 0.0);
    bool outOfGrid        = !c.filled;
    const point trilinear = at.getField(p, outOfGrid, grid);
    EXPECT_EQ(outOfGrid, !c.filled);
    outOfGrid = !c.filled;
    consoleCapture console;
    const point tricubic = at.getFieldTricubic(p, outOfGrid, grid);
    EXPECT_EQ(outOfGrid, !c.filled);
    EXPECT_EQ(console.str(), "");
    if (!c.filled) {
      EXPECT_TRUE(samePoint(point(0, 0, 0), trilinear));
      EXPECT_TRUE(samePoint(point(0, 0, 0), tricubic));
      EXPECT_TRUE(samePoint(point(0, 0, 0), at.current(p, grid)));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(fieldReaders, readerCase, ::testing::ValuesIn(readCases),
                         [](const ::testing::TestParamInfo<readCase>& param) {
                           // GoogleTest builds the test name from this string, so the names in the
                           // table must be unique and consist of letters and digits.
                           return std::string(param.param.name);
                         });

// ---- the tricubic weight file ----------------------------------------------------------------

namespace {

std::string matrixText(int lines, int numbers, const char* end = "\n") {
  std::string text;
  for (int c = 0; c < lines; c++) {
    for (int r = 0; r < numbers; r++) {
      // The value encodes its place as 100 * line + position, which stays unambiguous while a line
      // has at most 100 numbers. Counting starts again at 0 with each call, so joined texts repeat
      // values.
      text += (r == 0 ? "" : " ") + std::to_string(c * 100 + r);
    }
    text += end;
  }
  return text;
}

// The text of a 64 x 64 weight file with one token replaced.
std::string withToken(int line, int number, const std::string& token) {
  std::string text;
  for (int c = 0; c < 64; c++) {
    for (int r = 0; r < 64; r++) {
      text +=
          (r == 0 ? "" : " ") + (c == line && r == number ? token : std::to_string(c * 100 + r));
    }
    text += "\n";
  }
  return text;
}

struct inverseCase {
  const char* name;
  std::string text;
  // The test also uses this text as its switch: an empty report selects the checks for an accepted
  // matrix, any other the checks for a refusal.
  std::string report; ///< "" for a file taken as 64 rows of 64 weights
};

class inverseFile : public ::testing::TestWithParam<inverseCase> {};

} // namespace

TEST_P(inverseFile, givesSixtyFourRowsOrNothing) {
  const inverseCase& c = GetParam();
  tempFolder folder;
  folder.write("inverse.txt", c.text);
  vecField grid = makeGrid(3, 3, 3, origin0, unitSpacing, xyz);
  // The weight file is found through the working directory, so the folder is entered before the
  // derivatives are computed. Declared after the folder, this object is also destroyed before it.
  insideFolder inside(folder.path);
  {
    consoleCapture console;
    grid.preComputeDerivatives();
    EXPECT_EQ(console.str(), c.report);
  }
  EXPECT_TRUE(samePoint(point(1, 1, 1), grid.getXYZderiv(1, 1, 1))); // the tables, in any case
  interpolate at;
  point p(1.5, 1.5, 1.5);
  bool outOfGrid = false;
  consoleCapture console;
  // The returned point is ignored because the weights are only place markers; what counts is
  // whether the call accepts the matrix.
  at.getFieldTricubic(p, outOfGrid, grid);
  if (c.report.empty()) {
    ASSERT_EQ(grid.invMat.size(), 64u);
    for (size_t row = 0; row < 64; row++) {
      ASSERT_EQ(grid.invMat[row].size(), 64u) << "row " << row;
    }
    // The first index is the line and the second the position in it; with the two swapped the
    // result would be 6300.
    EXPECT_EQ(grid.getInvmatCoeff(0, 63), 63.0); // the 64th number of the first line
    EXPECT_FALSE(outOfGrid);
    EXPECT_EQ(console.str(), "");
  } else {
    // No partial matrix is kept, and tricubic interpolation refuses to run without one.
    EXPECT_TRUE(grid.invMat.empty());
    EXPECT_TRUE(outOfGrid);
    EXPECT_EQ(console.str(), "tricubic interpolation needs 64 rows of 64 inverse weights\n");
  }
}

INSTANTIATE_TEST_SUITE_P(
    fieldInverseFile, inverseFile,
    ::testing::Values(
        inverseCase{"sixtyFourBySixtyFour", matrixText(64, 64), ""},
        inverseCase{"seventyLinesGiveSixtyFourRows", matrixText(70, 64), ""},
        inverseCase{"seventyNumbersGiveSixtyFour", matrixText(1, 70) + matrixText(63, 64), ""},
        inverseCase{"blanksAndCarriageReturns", matrixText(64, 64, " \r\n"), ""},
        inverseCase{"noFinalLineFeed", matrixText(64, 64).substr(0, matrixText(64, 64).size() - 1),
                    ""},
        inverseCase{"emptyFile", "",
                    "inverse interpolation file refused: 0 lines of weights, 64 needed\n"},
        inverseCase{"tenLines", matrixText(10, 64),
                    "inverse interpolation file refused: 10 lines of weights, 64 needed\n"},
        inverseCase{"shortLine", matrixText(2, 64) + matrixText(1, 5) + matrixText(61, 64),
                    "inverse interpolation file refused: line 3 holds 5 readable weights, 64 "
                    "needed\n"},
        inverseCase{"emptyLine", matrixText(20, 64) + "\n" + matrixText(43, 64),
                    "inverse interpolation file refused: line 21 holds 0 readable weights, 64 "
                    "needed\n"},
        inverseCase{"word", withToken(1, 10, "x"),
                    "inverse interpolation file refused: line 2 holds 10 readable weights, 64 "
                    "needed\n"},
        inverseCase{"nan", withToken(40, 0, "nan"),
                    "inverse interpolation file refused: line 41 holds 0 readable weights, 64 "
                    "needed\n"},
        inverseCase{"beyondTheDoubleRange", withToken(63, 63, "1e400"),
                    "inverse interpolation file refused: line 64 holds 63 readable weights, 64 "
                    "needed\n"}),
    [](const ::testing::TestParamInfo<inverseCase>& param) {
      return std::string(param.param.name);
    });

TEST(fieldInverseFile, missingInverseFileStillFillsTheTables) {
  tempFolder folder;
  vecField grid = makeGrid(3, 4, 5, origin0, unitSpacing, xyz);
  insideFolder inside(folder.path);
  consoleCapture console;
  grid.preComputeDerivatives();
  EXPECT_EQ(console.str(), "inverse interpolation file failed to open\n");
  EXPECT_TRUE(grid.invMat.empty());
  // The grid has 3 * 4 * 5 = 60 samples, so chunkSize is 60 / 8 = 7 and the high table holds the
  // other 53. The tables must be complete even though no weights could be read.
  EXPECT_EQ(grid.xyzDerivLow.size(), 7u);
  EXPECT_EQ(grid.xyzDerivHigh.size(), 53u);
  EXPECT_TRUE(samePoint(point(1, 1, 1), grid.getXYZderiv(2, 3, 4)));
  EXPECT_TRUE(samePoint(point(4, 4, 4), grid.getXYderiv(0, 0, 4)));
}

TEST(fieldInverseFile, secondCallAppendsTheRowsAgain) {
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
  // A refused file later leaves the matrix as it was.
  folder.write("inverse.txt", matrixText(3, 64));
  consoleCapture console;
  grid.preComputeDerivatives();
  EXPECT_EQ(grid.invMat.size(), 128u);
}
