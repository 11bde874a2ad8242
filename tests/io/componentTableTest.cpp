/*
 * Checks how text tables become grids of doubles: each line gives one cell, x runs fastest, and
 * whatever is odd about the file ends up in the warnings. Most tests write a small file into a
 * temporary folder, read it with readComponentTable and compare the cells and the exact or partial
 * messages. Two others go below that call: extractValue is held against formatted stream
 * extraction, and readTableInRanges against the serial reading of the same file. The table is
 * indexed [i][j] while the file runs along i first, so cell m is table[m % nx][m / nx] throughout.
 * Further tests cover endless input, missing files and values leaking from one file to the next.
 */
#include "io/componentTable.h"
#include "io/componentTableDetail.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <sstream>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/bitCompare.h"
#include "support/gridFactory.h"
#include "support/tempFolder.h"

namespace {

// One text file, its grid and the cells expected from it. The flag tells whether there is a
// warning at all; the wording is checked in oddLinesKeepTheirValuesAndAreReported.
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
  // Stops here on a wrong width, because the loop indexes the table without further checks.
  ASSERT_EQ(table.size(), static_cast<size_t>(c.nx));
  for (int m = 0; m < c.nx * c.ny; m++) {
    const double got = table[static_cast<size_t>(m % c.nx)][static_cast<size_t>(m / c.nx)];
    EXPECT_EQ(got, c.cells[static_cast<size_t>(m)]) << "cell " << m;
  }
  EXPECT_EQ(console.str(), "");
  // The comparison works both ways: a missing warning fails, and so does one that nobody expected.
  EXPECT_EQ(!warnings.str().empty(), c.warns) << warnings.str();
}

// A line gives its first number and text without a number gives 0. A blank line repeats the value
// before it: in firstNumberOfALine the fourth line is empty and takes the 3 of the third. Blank
// lines at the start have nothing to repeat and give 0, without a warning. Missing lines leave
// zeros and surplus lines are not stored, and both of these warn.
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

TEST(componentTable, oddLinesKeepTheirValuesAndAreReported) {
  // Numbers too large for a double are read as the largest finite one with their sign, not as
  // infinity.
  const double huge = std::numeric_limits<double>::max();
  // The warnings are compared as a whole, so their order counts: lines that are not plain numbers,
  // then numbers out of range, then the count against the grid. Each of the first two gives one
  // message per file with a total, the first line concerned and the value read there. Too small
  // counts as out of range too: 1e-400 is read as 0 and makes the third in outOfRange. A number
  // standing before a NUL byte is still stored, as the 3 in nulEndsTheTable.
  struct {
    const char* name;
    std::string text;
    std::vector<double> cells; // 2 x 2, in file order
    std::string warnings;      // "@" stands for "warning: table vx (<path>)"
  } cases[] = {
      {"notNumbers",
       "nan\ninf\n0x1p3\n1,5\n",
       {0, 0, 0, 1},
       "@: 4 lines are not a plain number, the first is line 1 (read as 0)\n"},
      {"textAfterTheNumber",
       "1\n2 3\n4\n5 # note\n",
       {1, 2, 4, 5},
       "@: 2 lines are not a plain number, the first is line 2 (read as 2)\n"},
      {"outOfRange",
       "7\n1e400\n-1e400\n1e-400\n",
       {7, huge, -huge, 0},
       "@: 3 numbers are out of the range of doubles, the first on line 2 (read as "
       "1.79769e+308)\n"},
      {"bothKinds",
       "1e999\nabc\n",
       {huge, 0, 0, 0},
       "@: 1 line is not a plain number, the first is line 2 (read as 0)\n"
       "@: 1 number is out of the range of doubles, the first on line 1 (read as 1.79769e+308)\n"
       "warning: table vx (<path>) holds 2 values, the 2 x 2 grid has 4 cells\n"},
      {"byteOrderMarkSkipped",
       "\xEF\xBB\xBF"
       "7\n8\n9\n10\n",
       {7, 8, 9, 10},
       ""},
      {"byteOrderMarkOnlyAtTheStart",
       "7\n\xEF\xBB\xBF"
       "8\n9\n10\n",
       {7, 0, 9, 10},
       "@: 1 line is not a plain number, the first is line 2 (read as 0)\n"},
      {"plainWithBlanksAndCarriageReturns", " 1\r\n2 \r\n\t3\r\n+4.\r\n", {1, 2, 3, 4}, ""},
      {"nulEndsTheTable",
       std::string("1\n2\n3", 5) + '\0' + "4\n5\n",
       {1, 2, 3, 0},
       "@: a NUL byte on line 3, which no text table holds; the rest of the file is not read\n"
       "warning: table vx (<path>) holds 3 values, the 2 x 2 grid has 4 cells\n"},
      {"linesPastTheGridAreNotJudged",
       "1\n2\n3\n4\nnan\n",
       {1, 2, 3, 4},
       "warning: table vx (<path>) holds 5 values, the 2 x 2 grid has 4 cells\n"},
      {"leadingBlanksDoNotCountAgainstTheLine",
       std::string(10000, ' ') + "5\n6\n7\n8\n",
       {5, 6, 7, 8},
       ""},
      {"overlongLineKeepsItsFirstNumber",
       "9" + std::string(5000, ' ') + "x\n6\n7\n8\n",
       {9, 6, 7, 8},
       "@: 1 line is not a plain number, the first is line 1 (read as 9)\n"},
  };
  // A fresh folder for each case, whose path then goes into the expected text.
  for (const auto& c : cases) {
    tempFolder folder;
    const std::string path = folder.write("t.txt", c.text);
    std::ostringstream console, warnings;
    const componentTable table = readComponentTable(path, "vx", 2, 2, console, warnings);
    for (size_t m = 0; m < 4; m++) {
      EXPECT_EQ(table[m % 2][m / 2], c.cells[m]) << c.name << ", cell " << m;
    }
    std::string expected;
    for (char ch : c.warnings) {
      // Both branches have to be strings, hence the one-character std::string; adding ch to a
      // literal would be pointer arithmetic.
      expected += ch == '@' ? "warning: table vx (<path>)" : std::string(1, ch);
    }
    // Replaces each marker, those from "@" and those written out in full. The loop ends because
    // every pass removes one marker, provided the path does not contain the marker itself.
    for (size_t at; (at = expected.find("<path>")) != std::string::npos;) {
      expected.replace(at, 6, path);
    }
    EXPECT_EQ(warnings.str(), expected) << c.name;
    EXPECT_EQ(console.str(), "") << c.name;
  }
}

TEST(componentTable, endlessInputsEndAndKeepMemoryBounded) {
  // /dev/zero is one endless line of NUL bytes: it must end the reading, not grow a line.
  std::ostringstream console, warnings;
  const componentTable zeros = readComponentTable("/dev/zero", "bz", 3, 2, console, warnings);
  // Nothing precedes the first NUL byte, so all cells keep their zeros.
  EXPECT_EQ(zeros, componentTable(3, std::vector<double>(2, 0.0)));
  EXPECT_NE(warnings.str().find("a NUL byte on line 1"), std::string::npos) << warnings.str();

  // A 256 MiB line through a pipe: the reader keeps its first bytes only.
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  // A pipe holds far less than 256 MiB, so the writes block until the reader drains them. From the
  // same thread the test would wait for itself forever.
  std::thread writer([&ends] {
    const std::string block(1 << 20, '7');
    for (int k = 0; k < 256; k++) {
      // A failed or partial write ends the big line early instead of looping on.
      if (::write(ends[1], block.data(), block.size()) != static_cast<ssize_t>(block.size())) {
        break;
      }
    }
    ::write(ends[1], "\n2\n", 3);
    ::close(ends[1]);
  });
  // ru_maxrss is the highest value the process has reached, not the current one, so the growth
  // between two samples bounds what the reading added at its peak.
  rusage before{}, after{};
  ::getrusage(RUSAGE_SELF, &before);
  std::ostringstream quiet;
  const componentTable table =
      readComponentTable("/dev/fd/" + std::to_string(ends[0]), "vx", 2, 1, console, quiet);
  ::getrusage(RUSAGE_SELF, &after);
  // Joined before the read end is closed, because a write to a pipe without readers raises
  // SIGPIPE. A std::thread destroyed unjoined would also end the program.
  writer.join();
  ::close(ends[0]);
  // The short line after the huge one still lands in the second cell, so the rest of the long line
  // was skipped and not taken for further lines.
  EXPECT_EQ(table[1][0], 2.0);
  // This fragment occurs in the warning for a line that is not plain and in the one for a number
  // out of range, so either passes.
  EXPECT_NE(quiet.str().find(" line 1 (read as "), std::string::npos) << quiet.str();
  // The peak resident size (KiB) grew by far less than the line.
  EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 32 * 1024);
}

// The first file ends on 42 and the second starts with two blank lines. As blank lines repeat the
// value before them, a value kept between calls would show up as 42 in the first row, which has to
// be 0.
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

// The reader gathers runs of file rows before moving them to the table's rows: every line must
// still land in its own cell, whether the file ends on a row, inside one, inside a run, past the
// grid or at a NUL byte, and on grids too wide for a run (each line stored directly).
TEST(componentTable, linesLandInTheirCellsWhereverTheFileEnds) {
  struct {
    const char* name;
    int nx, ny;
    long long lines;   // lines written, line m holding m + 1
    long long nulLine; // 0-based line a NUL byte replaces, or -1
    bool finalFeed;
  } cases[] = {
      {"wholeRuns", 7, 32, 7 * 32, -1, true},
      {"partialRunAndRow", 7, 40, 7 * 37 + 3, -1, false},
      {"pastTheGrid", 5, 19, 5 * 19 + 40, -1, true},
      {"nulInsideARun", 6, 40, 6 * 40, 6 * 17 + 2, true},
      {"oneRowOfCells", 1, 50, 50, -1, true},
      {"tooWideForARun", 70000, 2, 70000 + 9, -1, true},
  };
  tempFolder folder;
  for (const auto& c : cases) {
    std::string text;
    for (long long m = 0; m < c.lines; m++) {
      // The NUL goes in front of the number, so this line stores nothing and the cells filled are
      // just those before it.
      if (m == c.nulLine) {
        text.push_back('\0');
      }
      text += std::to_string(m + 1);
      if (m + 1 < c.lines || c.finalFeed) {
        text.push_back('\n');
      }
    }
    std::ostringstream console, warnings;
    const componentTable table =
        readComponentTable(folder.write("t.txt", text), "bz", c.nx, c.ny, console, warnings);
    const long long stored = c.nulLine >= 0 ? c.nulLine : c.lines;
    ASSERT_EQ(table.size(), static_cast<size_t>(c.nx)) << c.name;
    // Mismatches are counted and reported once per case; the widest grid has 140000 cells, and a
    // message for each would bury the result.
    long long wrong = 0;
    for (long long m = 0; m < static_cast<long long>(c.nx) * c.ny; m++) {
      // Line m holds m + 1, so no filled cell is 0 and each value tells which line it came from.
      const double expected = m < stored ? static_cast<double>(m + 1) : 0.0;
      wrong += table[static_cast<size_t>(m % c.nx)][static_cast<size_t>(m / c.nx)] != expected;
    }
    EXPECT_EQ(wrong, 0) << c.name;
  }
}

TEST(componentTable, missingFileGivesItsMessageAndZeros) {
  std::ostringstream console, warnings;
  // Set by the hook, which sees whether the console is still empty at the moment it is called.
  bool echoed = false;
  const componentTable table =
      readComponentTable("/nonexistent/by.txt", "by pot", 2, 3, console, warnings,
                         [&] { echoed = console.str().empty(); });
  EXPECT_TRUE(echoed); // the hook runs after the open, before the message
  // A file that cannot be opened is reported on the console, not among the warnings, and does not
  // throw. The two blanks after "invalid" are part of the expected text.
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
  // One line feed in all, at the end: the short file gives a single warning.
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
  // Drawn from characters that occur in numbers, so random texts often come close to one: doubled
  // signs, bare exponents, second points. The x stands in for trailing text and hex prefixes.
  const std::string alphabet = "0123456789+-.eE \tx";
  for (int n = 0; n < 20000; n++) {
    std::string text;
    const int length = 1 + static_cast<int>(make.unit() * 12);
    for (int k = 0; k < length; k++) {
      // Needs unit() to stay below 1; at 1 the index would be one past the last of the 18
      // characters.
      text += alphabet[static_cast<size_t>(make.unit() * static_cast<double>(alphabet.size()))];
    }
    lines.push_back(text);
    char number[40];
    // Odd rounds print 17 digits, which pin a double down exactly, and even ones print six, as in
    // shorter tables.
    std::snprintf(number, sizeof number, n % 2 ? "%.17g" : "%.6g", make.awkward(1e3, false));
    lines.emplace_back(number);
  }
  // One stream serves all lines, so an error state or text left by one line would spoil a later
  // comparison.
  std::istringstream scratch;
  for (const std::string& line : lines) {
    // Both start at 42 because extraction leaves the variable alone when a line holds nothing but
    // blanks, yet sets it to 0 on text such as "abc". A start at 0 would hide the difference.
    double expected = 42.0, got = 42.0;
    std::istringstream(line) >> expected;
    extractValue(line, got, scratch);
    // Compares bytes, so that "-0" has to give a negative zero in both.
    EXPECT_EQ(std::memcmp(&expected, &got, sizeof got), 0)
        << "'" << line << "': stream " << expected << ", reader " << got;
  }
}

// A large file is read in ranges by several threads, each range starting after a line feed and
// its leading blank lines taking the value carried from the ranges before it: every table,
// message and warning must be those of one reading after another, whatever the ranges cut
// (blank runs, odd and out-of-range lines, kept-length cuts, a byte-order mark, a NUL byte, a
// missing last line feed, too few or too many lines).
TEST(componentTable, readingInRangesGivesTheSerialTablesAndWarnings) {
  tempFolder folder;
  gridFactory make(4242);
  // A whole number from 0 to n - 1, given unit() from 0 up to but not including 1.
  const auto pick = [&make](int n) { return static_cast<int>(make.unit() * n); };
  for (int trial = 0; trial < 60; trial++) {
    const int nx = 1 + pick(9), ny = 1 + pick(9);
    // From no lines at all to a little over twice the grid, so short, exact and overlong files all
    // occur.
    const int lines  = pick(2 * nx * ny + 3);
    std::string text = pick(6) == 0 ? "\xEF\xBB\xBF" : "";
    for (int m = 0; m < lines; m++) {
      // Seven of the twelve outcomes are odd or blank lines and the other five plain numbers,
      // enough for blank runs to follow both kinds.
      switch (pick(12)) {
      case 0:
        text += "";
        break;
      case 1:
        text += "  \t ";
        break;
      case 2:
        text += "abc";
        break;
      case 3:
        text += "1.5 2";
        break;
      case 4:
        text += "1e999";
        break;
      case 5:
        // 4200 blanks make a blank line, 4200 sevens a number far out of range; both are long
        // enough for many ranges to start inside them.
        text += std::string(4200, pick(2) == 0 ? ' ' : '7');
        break;
      case 6:
        text += std::to_string(pick(100)) + "\r";
        break;
      default:
        text += std::to_string(make.symmetric(1e3));
        break;
      }
      if (m + 1 < lines || pick(3) != 0) {
        text += "\n";
      }
    }
    if (!text.empty() && pick(8) == 0) {
      // Overwrites any byte, perhaps a line feed or part of the byte-order mark, so the NUL may
      // also join two lines or spoil the mark.
      text[static_cast<size_t>(pick(static_cast<int>(text.size())))] = '\0';
    }
    const std::string path = folder.write("t.txt", text);
    std::ostringstream serialConsole, serialWarnings;
    // The reference for all nine combinations below, read with the default thread setting.
    const componentTable serial =
        readComponentTable(path, "vz", nx, ny, serialConsole, serialWarnings);
    for (int threads : {2, 3, 7}) {
      for (long long range : {1LL, 5LL, 64LL}) {
        std::ostringstream console, warnings;
        // Calls the range reader directly with tiny ranges, so that even these small files are cut
        // in many places.
        const componentTable ranged =
            readTableInRanges(path, "vz", nx, ny, console, warnings, {}, threads, range);
        ASSERT_EQ(ranged.size(), serial.size());
        bool same = true;
        for (size_t i = 0; i < serial.size(); i++) {
          for (size_t j = 0; j < serial[i].size(); j++) {
            // Compares bits, so a zero with the wrong sign counts as a difference.
            same = same && sameBits(ranged[i][j], serial[i][j]);
          }
        }
        EXPECT_TRUE(same) << "trial " << trial << ", " << threads << " threads, range " << range;
        EXPECT_EQ(console.str(), serialConsole.str()) << trial;
        EXPECT_EQ(warnings.str(), serialWarnings.str()) << "trial " << trial << ", range " << range;
      }
    }
  }
}
