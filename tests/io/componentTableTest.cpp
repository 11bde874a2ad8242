#include "io/componentTable.h"
#include "io/componentTableDetail.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <sstream>

#include <gtest/gtest.h>

#include "support/gridFactory.h"
#include "support/tempFolder.h"

namespace {

struct readCase {
  const char* name;
  const char* text;
  int nx, ny;
  std::vector<double> cells; // in file order: cell m at (m mod nx, m div nx)
  bool warns;
};

class tableReading : public ::testing::TestWithParam<readCase> {};

} // namespace

TEST_P(tableReading, fillsCellsXFastest) {
  const readCase& c = GetParam();
  tempFolder folder;
  const std::string path = folder.write("t.txt", c.text);
  std::ostringstream console, warnings;
  const componentTable table = readComponentTable(path, "vx", c.nx, c.ny, console, warnings);
  ASSERT_EQ(table.size(), static_cast<size_t>(c.nx));
  for (int m = 0; m < c.nx * c.ny; m++) {
    const double got = table[static_cast<size_t>(m % c.nx)][static_cast<size_t>(m / c.nx)];
    EXPECT_EQ(got, c.cells[static_cast<size_t>(m)]) << "cell " << m;
  }
  EXPECT_EQ(console.str(), "");
  EXPECT_EQ(!warnings.str().empty(), c.warns) << warnings.str();
}

INSTANTIATE_TEST_SUITE_P(
    componentTable, tableReading,
    ::testing::Values(
        readCase{"withoutFinalLineFeed", "1\n2\n3\n4\n5\n6", 3, 2, {1, 2, 3, 4, 5, 6}, false},
        readCase{"finalLineFeedAddsNothing", "1\n2\n3\n4\n5\n6\n", 3, 2, {1, 2, 3, 4, 5, 6}, false},
        readCase{"shortFileLeavesZeros", "1\n2\n3\n4\n", 3, 2, {1, 2, 3, 4, 0, 0}, true},
        readCase{"longFileStoresNothingBeyond",
                 "1\n2\n3\n4\n5\n6\n7\n8\n",
                 3,
                 2,
                 {1, 2, 3, 4, 5, 6},
                 true},
        readCase{"firstNumberOfALine",
                 "  2.5 7\nabc\n3\n\n5\n-1e-3x\n",
                 3,
                 2,
                 {2.5, 0, 3, 3, 5, -1e-3},
                 true},
        readCase{"leadingBlankLineIsZero", "\n  \n7\n8\n9\n10\n", 3, 2, {0, 0, 7, 8, 9, 10}, false},
        readCase{"emptyFile", "", 3, 2, {0, 0, 0, 0, 0, 0}, true}),
    [](const ::testing::TestParamInfo<readCase>& param) { return std::string(param.param.name); });

TEST(componentTable, noValueCarriesOverBetweenFiles) {
  tempFolder folder;
  std::ostringstream console, warnings;
  const std::string first  = folder.write("a.txt", "1\n2\n3\n42\n");
  const std::string second = folder.write("b.txt", "\n\n5\n6\n");
  readComponentTable(first, "vx", 2, 2, console, warnings);
  const componentTable table = readComponentTable(second, "vy", 2, 2, console, warnings);
  EXPECT_EQ(table[0][0], 0.0);
  EXPECT_EQ(table[1][0], 0.0);
  EXPECT_EQ(table[0][1], 5.0);
}

TEST(componentTable, missingFileGivesItsMessageAndZeros) {
  std::ostringstream console, warnings;
  bool echoed = false;
  const componentTable table =
      readComponentTable("/nonexistent/by.txt", "by pot", 2, 3, console, warnings,
                         [&] { echoed = console.str().empty(); });
  EXPECT_TRUE(echoed); // the hook runs after the open, before the message
  EXPECT_EQ(console.str(), "invalid  by pot file\n");
  EXPECT_EQ(warnings.str(), "");
  EXPECT_EQ(table, componentTable(2, std::vector<double>(3, 0.0)));
}

TEST(componentTable, warningNamesTableCountAndGrid) {
  tempFolder folder;
  std::ostringstream console, warnings;
  readComponentTable(folder.write("bz.txt", "1\n2\n"), "bz", 2, 3, console, warnings);
  const std::string text = warnings.str();
  EXPECT_NE(text.find("bz"), std::string::npos);
  EXPECT_NE(text.find("2 values"), std::string::npos) << text;
  EXPECT_NE(text.find("2 x 3"), std::string::npos) << text;
  EXPECT_EQ(text.back(), '\n');
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1);
}

TEST(componentTable, lineValuesAreThoseOfFormattedExtraction) {
  // The reader's fast path must agree with extracting a double from a string stream, on the
  // plain numbers of real tables and on every odd text alike.
  std::vector<std::string> lines = {"1",
                                    "-2.5",
                                    "+3",
                                    "  \t7.25e-3 rest",
                                    "1e5x",
                                    "1ex",
                                    "1e+",
                                    "1E-2",
                                    ".5",
                                    "-.5",
                                    "5.",
                                    "+-5",
                                    "-",
                                    ".",
                                    "e5",
                                    "0x1p3",
                                    "nan",
                                    "inf",
                                    "-inf",
                                    "1e400",
                                    "-1e400",
                                    "1e-400",
                                    "4.9406564584124654e-324",
                                    "2.2250738585072011e-308",
                                    "1.7976931348623157e308",
                                    "00012.5000",
                                    "1.2.3",
                                    "12abc",
                                    "abc",
                                    "\v\f\r9",
                                    "3\r",
                                    "1,5",
                                    "1_000",
                                    "  -0",
                                    "-0.0e0",
                                    "123456789012345678901234567890",
                                    "0.1000000000000000055511151231257827021181583404541015625",
                                    "9007199254740993",
                                    "1e-5",
                                    "7 8"};
  gridFactory make(99);
  const std::string alphabet = "0123456789+-.eE \tx";
  for (int n = 0; n < 20000; n++) {
    std::string text;
    const int length = 1 + static_cast<int>(make.unit() * 12);
    for (int k = 0; k < length; k++) {
      text += alphabet[static_cast<size_t>(make.unit() * static_cast<double>(alphabet.size()))];
    }
    lines.push_back(text);
    char number[40];
    std::snprintf(number, sizeof number, n % 2 ? "%.17g" : "%.6g", make.awkward(1e3, false));
    lines.emplace_back(number);
  }
  std::istringstream scratch;
  for (const std::string& line : lines) {
    double expected = 42.0, got = 42.0;
    std::istringstream(line) >> expected;
    extractValue(line, got, scratch);
    EXPECT_EQ(std::memcmp(&expected, &got, sizeof got), 0)
        << "'" << line << "': stream " << expected << ", reader " << got;
  }
}
