/*
 * Checks the writing of map files: number formatting, column layout, trailer sums and the
 * replacement of an earlier map. A pendingMapFile is opened on a target, takes the records, then
 * the trailer, and commit puts the result in place; dropped before that, it leaves the target as
 * it was. Records are one flat array of doubles, cut into rows by the layout: 10 values for
 * obsMapLayout, 18 for potMapLayout. The trailer sums what the records wrote, so it has to follow
 * them. Failures come back as false with a reason in the error string.
 */
#include "io/mapFile.h"
#include "io/mapFileDetail.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <sstream>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "support/gridFactory.h"
#include "support/tempFolder.h"

namespace {

// Writes records through a pending map file and returns the file's text.
std::string writeMap(const tempFolder& folder, const std::vector<double>& records,
                     const mapLayout& layout, int precision) {
  const std::string target = folder.file("map.txt");
  // The four calls below keep the order the class needs. They use EXPECT, so after a failure the
  // helper runs on and the caller's comparison fails as well.
  pendingMapFile map;
  std::string error;
  EXPECT_TRUE(map.open(target, error)) << error;
  EXPECT_TRUE(map.writeRecords(records, layout, precision, error)) << error;
  EXPECT_TRUE(map.writeTrailer(precision, error)) << error;
  EXPECT_TRUE(map.commit(error)) << error;
  return readFile(target);
}

// Splits at line feeds and drops them, so a missing feed at the end of the file does not show
// here.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    out.push_back(line);
  }
  return out;
}

} // namespace

TEST(mapFile, observedColumnsAndTrailer) {
  tempFolder folder;
  const std::vector<double> records = {
      0, 0.5,  2,  3,    0,   0,   0,  0,   0,   0,   // zero sums print as -0
      1, 0.25, -2, 1e-7, 0.5, 1.5, -2, 2.5, 1e6, -3}; // |-2| * (-0.5) goes to trailer line 7
  const std::vector<std::string> got      = lines(writeMap(folder, records, obsMapLayout(), 6));
  const std::vector<std::string> expected = {"0 0.5 2 3 -0 -0 -0 -0 -0 -0",
                                             "1 0.25 -2 1e-07 -0.5 -1.5 2 -2.5 -1e+06 3",
                                             "-0.5",
                                             "-1.5",
                                             "2",
                                             "-2.5",
                                             "-1e+06",
                                             "3",
                                             "-1"};
  EXPECT_EQ(got, expected);
}

TEST(mapFile, potentialCombinedColumnsAndTrailer) {
  tempFolder folder;
  // The 18 values become 22 columns. Printed column 11 is -(1 + 2 + 3) = -6, column 12 is the -0.5
  // that comes from r[5], and r[10] = 7 moves on to column 13.
  std::vector<double> r(18, 0.0);
  r[4]                               = 1;
  r[6]                               = 2;
  r[8]                               = 3;
  r[5]                               = 0.5;
  r[10]                              = 7;
  const std::vector<double> records  = r;
  const std::vector<std::string> got = lines(writeMap(folder, records, potMapLayout(), 6));
  ASSERT_EQ(got.size(), 1u + 18u);
  EXPECT_EQ(got[0], "0 0 0 0 -1 -0.5 -2 -0 -3 -0 -6 -0.5 -7 -0 -0 -0 -0 -0 -0 -0 -0 -0");
  // Trailer line k sums column k + 4; line 7 is column 11, line 17 column 21 (a -0 column
  // added to +0 gives +0).
  EXPECT_EQ(got[1], "-1");
  EXPECT_EQ(got[7], "-6");
  EXPECT_EQ(got[8], "-0.5");
  EXPECT_EQ(got[9], "-7");
  EXPECT_EQ(got[17], "0");
}

TEST(mapFile, precisionSeventeenReadsBackToTheSameBits) {
  tempFolder folder;
  const double awkward[] = {0.1,     1.0 / 3.0,           5e-324, 1.7976931348623157e308,
                            -2.5e-7, 0.15915494309 * 0.5, 1e300,  123456789.123456789};
  std::vector<double> records;
  // Each value fills a whole record, and the first column is written with its sign unchanged, so
  // the start of a line can be read back directly. 17 significant digits are enough to restore any
  // double.
  for (double v : awkward) {
    records.insert(records.end(), 10, v);
  }
  const std::vector<std::string> got = lines(writeMap(folder, records, obsMapLayout(), 17));
  for (size_t n = 0; n < std::size(awkward); n++) {
    EXPECT_EQ(std::strtod(got[n].c_str(), nullptr), awkward[n]) << got[n];
  }
}

TEST(mapFile, failedRunLeavesTheEarlierMap) {
  tempFolder folder;
  const std::string target = folder.write("map.txt", "earlier map\n");
  {
    // The inner block makes the map's destructor run before the checks below.
    pendingMapFile map;
    std::string error;
    ASSERT_TRUE(map.open(target, error));
    ASSERT_TRUE(map.writeRecords(std::vector<double>(10, 1.0), obsMapLayout(), 6, error));
    // Dropped without commit, as when a run fails after the sweep.
  }
  EXPECT_EQ(readFile(target), "earlier map\n");
  // ls -A lists hidden files too, so a leftover temporary file would be counted whatever its name;
  // the earlier map has to be the only entry.
  EXPECT_EQ(std::system(("test $(ls -A '" + folder.path + "' | wc -l) -eq 1").c_str()), 0)
      << "the temporary file was not removed";
}

TEST(mapFile, refusesUnwritablePlacesBeforeWriting) {
  tempFolder folder;
  // One target lies in a folder that does not exist, the other is itself a folder. Both are
  // refused by open, before any records are formatted.
  struct {
    std::string target;
    const char* reason;
  } cases[] = {{folder.file("missing/map.txt"), "No such file"}, {folder.path, "folder"}};
  for (const auto& c : cases) {
    pendingMapFile map;
    std::string error;
    EXPECT_FALSE(map.open(c.target, error)) << c.target;
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
  }
}

TEST(mapFile, newMapHasOrdinaryPermissions) {
  tempFolder folder;
  writeMap(folder, {}, obsMapLayout(), 6);
  struct stat info {};
  ASSERT_EQ(::stat(folder.file("map.txt").c_str(), &info), 0);
  // The mask can only be read by setting it, so it is set to 0 and put back at once. With a mask
  // of 022 the map must have 0644; a file left private to its owner would fail.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(info.st_mode & 0777, 0666 & ~mask);
  EXPECT_EQ(readFile(folder.file("map.txt")), "0\n0\n0\n0\n0\n0\n0\n"); // empty map: trailer only
}

TEST(mapFile, numbersAreThoseOfPrintfGeneralFormat) {
  gridFactory make(1234);
  std::vector<double> values = {0.0,
                                -0.0,
                                1e-5,
                                1e-4,
                                123456.0,
                                1234567.0,
                                0.1,
                                5e-324,
                                1.7976931348623157e308,
                                std::numeric_limits<double>::infinity(),
                                -std::numeric_limits<double>::infinity(),
                                std::numeric_limits<double>::quiet_NaN(),
                                -std::numeric_limits<double>::quiet_NaN()};
  for (int n = 0; n < 20000; n++) {
    values.push_back(make.awkward(1e4, true));
    // Scales by powers of two from -100 to 99, so that both the fixed and the exponent form of %g
    // come up at every precision.
    values.push_back(std::ldexp(make.symmetric(1.0), static_cast<int>(make.unit() * 200) - 100));
  }
  char expected[64], got[64];
  for (double v : values) {
    for (int precision = 1; precision <= 17; precision++) {
      const int length = std::snprintf(expected, sizeof expected, "%.*g", precision, v);
      // The length leaves out any terminator, and the text is then compared over just that length.
      ASSERT_EQ(formatNumber(got, sizeof got, v, precision), length);
      ASSERT_EQ(std::string(got, static_cast<size_t>(length)), std::string(expected))
          << "precision " << precision;
    }
  }
}

TEST(mapFile, largeMapsKeepRecordOrder) {
  // More records than one round of formatting blocks, so that blocks formatted at the same time
  // must land in order.
  tempFolder folder;
  gridFactory make(77);
  // 655483 records. The extra 123 keep the count from being a multiple of 16384, so the end is
  // uneven as well.
  const size_t count = 16384 * 40 + 123;
  std::vector<double> records(count * 10);
  for (double& v : records) {
    v = make.symmetric(1e3);
  }
  std::string expected;
  char number[64];
  for (size_t n = 0; n < count; n++) {
    for (int k = 0; k < 10; k++) {
      // The sign rule of the observed layout, repeated here on its own so that the expected text
      // does not rest on the code under test.
      const double v = k < 4 ? records[n * 10 + static_cast<size_t>(k)]
                             : -records[n * 10 + static_cast<size_t>(k)];
      std::snprintf(number, sizeof number, k == 0 ? "%.9g" : " %.9g", v);
      expected += number;
    }
    expected += '\n';
  }
  // The bytes do not depend on the formatting threads, one of them or more than the blocks.
  for (int threads : {1, 3, 64}) {
    const std::string target = folder.file("map.txt");
    pendingMapFile map;
    std::string error;
    ASSERT_TRUE(map.open(target, error)) << error;
    ASSERT_TRUE(map.writeRecords(records, obsMapLayout(), 9, error, threads)) << error;
    ASSERT_TRUE(map.writeTrailer(9, error) && map.commit(error)) << error;
    const std::string text = readFile(target);
    ASSERT_GT(text.size(), expected.size());
    // A plain true or false, because a failed string comparison would print many megabytes. The
    // trailer after the records is left to the line count, which adds its 7 lines.
    EXPECT_TRUE(text.compare(0, expected.size(), expected) == 0) << threads << " threads";
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), static_cast<long>(count + 7));
  }
}

TEST(mapFile, publicCallsRefuseWhatWouldOverflowOrMisplace) {
  // 64-byte number buffers hold any double at up to 17 digits; more is refused, not written.
  tempFolder folder;
  const std::vector<double> record(10, 1.0 / 3.0);
  std::string error;
  {
    pendingMapFile unopened;
    // Without open there is no file to write to, and the call reports that instead of failing
    // silently.
    EXPECT_FALSE(unopened.writeRecords(record, obsMapLayout(), 6, error));
    EXPECT_NE(error.find("not open"), std::string::npos) << error;
  }
  // Both ends just outside the range and values far beyond it. The trailer formats numbers too and
  // has to refuse them as well.
  for (int precision : {0, -1, 18, 41, 1000}) {
    pendingMapFile map;
    ASSERT_TRUE(map.open(folder.file("map.txt"), error));
    EXPECT_FALSE(map.writeRecords(record, obsMapLayout(), precision, error)) << precision;
    EXPECT_NE(error.find("precision must be from 1 to 17"), std::string::npos) << error;
    EXPECT_FALSE(map.writeTrailer(precision, error)) << precision;
  }
  pendingMapFile map;
  ASSERT_TRUE(map.open(folder.file("map.txt"), error));
  // 15 values are one and a half records; they are refused as a whole, not written as far as they
  // go.
  EXPECT_FALSE(map.writeRecords(std::vector<double>(15, 0.0), obsMapLayout(), 6, error));
  EXPECT_NE(error.find("whole number of 10-value records"), std::string::npos) << error;
  // None of the maps here was committed, so the target must not exist.
  EXPECT_FALSE(std::ifstream(folder.file("map.txt")).good()) << "no refused map was written";
  char number[8];
  // In full the number is -0.33333333333333331, 20 characters. The result is the count that fits,
  // 7 of the 8 bytes, not the length it would have had, so a caller can use it as the size of the
  // text.
  EXPECT_EQ(formatNumber(number, sizeof number, -1.0 / 3.0, 17), 7) << "cut to the buffer";
}
