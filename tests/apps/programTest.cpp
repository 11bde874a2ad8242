// The two programs end to end: console lines byte for byte, the map against the library and
// against closed forms, exit statuses, and that a failed run leaves an earlier map untouched.
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "engine/footpointGrids.h"
#include "engine/windingSweep.h"
#include "io/componentTable.h"
#include "kernel/windingKernel.h"
#include "support/gridFactory.h"
#include "support/tempFolder.h"

#include "programRun.h"

TEST(twistMap, consoleLinesAndMapMatchTheKernel) {
  tempFolder folder;
  const int nx = 4, ny = 3;
  writeFixture(folder, nx, ny, 5);
  const runResult r = run(folder, mapProgram + " --precision 17 --method literal -- " + tables +
                                      " 4 3 1.5 0.75 20 map.txt");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "20\n4 4\nhere 4 3\nescaped ?\nescaped for loop?\nall done? \n");
  EXPECT_EQ(r.err, "");

  // The same records straight from the kernel, on grids built from the same files.
  std::ostringstream quiet;
  componentTable t[6];
  const char* names[] = {"vx", "vy", "vz", "bx", "by", "bz"};
  for (int k = 0; k < 6; k++) {
    t[k] = readComponentTable(folder.file(std::string(names[k]) + ".txt"), names[k], nx, ny, quiet,
                              quiet);
  }
  scaleVelocity(t[0], t[1], t[2], t[3], t[4], t[5]);
  const obsGrids g = buildGrids(t[0], t[1], t[2], t[3], t[4], t[5]);
  const double x0 = 0, lx = nx * 1.5, ly = ny * 0.75, threshold = 20;
  const windingKernel kernel(x0, x0, lx, ly, nx, ny);
  const auto rows = parseMap(readFile(folder.file("map.txt")));
  ASSERT_EQ(rows.size(), static_cast<size_t>(nx * ny + 7));
  double trailer[7] = {0, 0, 0, 0, 0, 0, 0};
  for (int i = 0; i < nx; i++) {
    for (int j = 0; j < ny; j++) {
      const std::vector<double> rec =
          kernel.getWindingObs(i, j, g.footpointVelocityGrid, g.fieldGrid, g.velocityGrid,
                               g.alignedVelocityGrid, threshold);
      const std::vector<double>& row = rows[static_cast<size_t>(i * ny + j)];
      ASSERT_EQ(row.size(), 10u);
      for (int k = 0; k < 10; k++) {
        EXPECT_EQ(row[static_cast<size_t>(k)],
                  k < 4 ? rec[static_cast<size_t>(k)] : -rec[static_cast<size_t>(k)]);
      }
      for (int k = 0; k < 6; k++) {
        trailer[k] = trailer[k] - rec[static_cast<size_t>(k + 4)];
      }
      trailer[6] = (std::fabs(rec[2]) * (-rec[4])) + trailer[6];
    }
  }
  for (int k = 0; k < 7; k++) {
    EXPECT_EQ(rows[static_cast<size_t>(nx * ny + k)].at(0), trailer[k]) << "trailer " << k;
  }
}

TEST(twistMap, rigidRotationMatchesTheClosedForm) {
  // u = w (-y, x) gives every pair the cross term w d2, so a sign-weighted sum is
  // invTwoPi w dx dy s0 times the signed count of admitted sources off the target's row and
  // column, and a flux-weighted one invTwoPi w dx dy B0.z times the sum of their bz. With a
  // vertical field the footpoint velocity is the velocity itself and the aligned part is 0.
  tempFolder folder;
  const int nx = 7, ny = 5;
  const double cellX = 1.2, cellY = 0.8, w = 0.3, threshold = 1.0;
  const double dx = nx * cellX / (nx - 1), dy = ny * cellY / (ny - 1);
  auto bz = [](int i, int j) { return ((i * 3 + j * 5) % 7 - 3) * 0.75; }; // some below 1
  writeTable(folder, "vx.txt", nx, ny, [&](int, int j) { return -w * (j * dy); });
  writeTable(folder, "vy.txt", nx, ny, [&](int i, int) { return w * (i * dx); });
  writeTable(folder, "vz.txt", nx, ny, [](int i, int j) { return 0.1 * i - 0.2 * j; });
  writeTable(folder, "bx.txt", nx, ny, [](int, int) { return 0.0; });
  writeTable(folder, "by.txt", nx, ny, [](int, int) { return 0.0; });
  writeTable(folder, "bz.txt", nx, ny, bz);
  const runResult r = run(folder, mapProgram + " --precision 17 " + tables + " 7 5 1.2 0.8 1 m");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const auto rows = parseMap(readFile(folder.file("m")));
  ASSERT_EQ(rows.size(), static_cast<size_t>(nx * ny + 7));
  const double invTwoPi = 0.15915494309;
  for (int p = 0; p < nx; p++) {
    for (int q = 0; q < ny; q++) {
      const double b0  = bz(p, q);
      double signCount = 0, fluxSum = 0;
      if (std::fabs(b0) > threshold) {
        for (int i = 0; i < nx; i++) {
          for (int j = 0; j < ny; j++) {
            if (i != p && j != q && std::fabs(bz(i, j)) > threshold) {
              signCount += bz(i, j) > 0 ? 1 : -1;
              fluxSum += bz(i, j);
            }
          }
        }
      }
      const double s0                = b0 > 0 ? 1 : (b0 < 0 ? -1 : 0);
      const double signSum           = invTwoPi * w * dx * dy * s0 * signCount;
      const double fluxTerm          = invTwoPi * w * dx * dy * b0 * fluxSum;
      const std::vector<double>& row = rows[static_cast<size_t>(p * ny + q)];
      const double tolerance         = 1e-12 * (1 + std::fabs(fluxTerm));
      EXPECT_NEAR(row[4], -signSum, 1e-12) << p << ", " << q;
      EXPECT_NEAR(row[6], -signSum, 1e-12) << p << ", " << q;
      EXPECT_NEAR(row[5], -fluxTerm, tolerance) << p << ", " << q;
      EXPECT_NEAR(row[7], -fluxTerm, tolerance) << p << ", " << q;
      EXPECT_EQ(row[8], 0.0);
      EXPECT_EQ(row[9], 0.0);
      if (b0 != 0.0) {
        EXPECT_EQ(row[3], 0.0); // vz vanishes under a vertical field
      }
    }
  }
}

namespace {

std::string programName(bool reference) { return reference ? "twistMapRef" : "twistMap"; }

// Runs a map program in a folder holding the fixture tables (and potby.txt, a copy of bypot.txt).
runResult runProgram(const tempFolder& folder, bool reference, const std::string& arguments) {
  writeFixture(folder, 4, 3, 9);
  folder.write("potby.txt", readFile(folder.file("bypot.txt")));
  return run(folder, (reference ? mapRefProgram : mapProgram) + " " + arguments);
}

/// A run that completes, with the console lines it prints before the three closing ones.
struct consoleCase {
  const char* name;      ///< the test's name
  bool reference;        ///< twistMapRef, else twistMap
  std::string arguments; ///< after the program
  std::string console;
};

void PrintTo(const consoleCase& c, std::ostream* out) {
  *out << programName(c.reference) << " " << c.arguments;
}

class consoleLines : public ::testing::TestWithParam<consoleCase> {};

// Tables that do not open are named in the console, in the order the program reads them, and
// the run goes on with zeros for them; arguments are read up to their leading number.
TEST_P(consoleLines, nameEveryTableThatDoesNotOpenAndEchoTheArguments) {
  const consoleCase& c = GetParam();
  tempFolder folder;
  const runResult r = runProgram(folder, c.reference, c.arguments);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, c.console + "escaped ?\nescaped for loop?\nall done? \n");
  const auto rows = parseMap(readFile(folder.file("m")));
  ASSERT_EQ(rows.size(), 4u * 3u + (c.reference ? 18u : 7u));
  EXPECT_EQ(rows[0].size(), c.reference ? 22u : 10u);
}

std::vector<consoleCase> consoleCases() {
  const std::string missing = "0.5\ninvalid  vx file\ninvalid  vy file\ninvalid  vz file\n"
                              "invalid  bx file\n";
  std::vector<consoleCase> all;
  all.push_back({"threshold", false, tables + " 4 3 1 1 0.5 m", "0.5\n4 4\nhere 4 3\n"});
  all.push_back({"leadingNumbers", false, tables + " 4abc 3 1 1 1e-3 m", "0.001\n4 4\nhere 4 3\n"});
  all.push_back({"oneTableMissing", false,
                 "vx.txt nope.txt vz.txt bx.txt by.txt bz.txt 4 3 1 1 0.5 m",
                 "0.5\ninvalid  vy file\n4 4\nhere 4 3\n"});
  all.push_back({"everyTableMissing", false, "a b c d e f 4 3 1 1 0.5 m",
                 missing + "invalid  by file\ninvalid  bz file\n4 4\nhere 4 3\n"});
  all.push_back({"potentialByEchoed", true, tables + " 4 3 1 1 0.5 bxpot.txt potby.txt m",
                 "0.5\npotby.txt\n4 4\n"});
  all.push_back({"byAndPotentialByMissing", true,
                 "vx.txt vy.txt vz.txt bx.txt no-by.txt bz.txt 4 3 1 1 0.5 bxpot.txt no-bypot m",
                 "0.5\ninvalid  by file\nno-bypot\ninvalid  by pot file\n4 4\n"});
  all.push_back({"everyTableMissing", true, "a b c d e f 4 3 1 1 0.5 g h m",
                 missing + "invalid  bx pot file\ninvalid  by file\nh\ninvalid  by pot file\n"
                           "invalid  bz file\n4 4\n"});
  return all;
}

INSTANTIATE_TEST_SUITE_P(programs, consoleLines, ::testing::ValuesIn(consoleCases()),
                         [](const ::testing::TestParamInfo<consoleCase>& about) {
                           return programName(about.param.reference) + "_" + about.param.name;
                         });

/// A run refused before any table is read: with the usage text for a bad command line (and
/// --help), with one line on standard error for a map that cannot be written.
struct refusalCase {
  const char* name;      ///< the test's name
  bool reference;        ///< twistMapRef, else twistMap
  std::string arguments; ///< after the program
  int status;
  bool usage;
};

void PrintTo(const refusalCase& c, std::ostream* out) {
  *out << programName(c.reference) << " " << c.arguments;
}

class refusedRuns : public ::testing::TestWithParam<refusalCase> {};

TEST_P(refusedRuns, readNoTableAndWriteNoMap) {
  const refusalCase& c      = GetParam();
  const std::string program = programName(c.reference);
  tempFolder folder;
  const runResult r = runProgram(folder, c.reference, c.arguments);
  EXPECT_EQ(r.status, c.status);
  if (c.usage) {
    EXPECT_NE(r.out.find("usage: " + program + " [options] vx vy vz bx by bz nx ny"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("invalid"), std::string::npos) << "no file was read";
  } else {
    EXPECT_EQ(r.out, "") << "the map is checked before anything else";
    EXPECT_EQ(r.err.find(program + ": cannot write map file '"), 0u) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }
  EXPECT_FALSE(std::ifstream(folder.file("m")).good()) << "a refused run wrote a map";
}

std::vector<refusalCase> refusalCases() {
  const std::string grid = tables + " 4 3 1 1 0.5";
  const std::string pot  = " bxpot.txt bypot.txt";
  std::vector<refusalCase> all;
  all.push_back({"elevenArguments", false, grid, 2, true});
  all.push_back({"oneWideGrid", false, tables + " 1 3 1 1 0.5 m", 2, true});
  all.push_back({"emptyGrid", false, tables + " 4 0 1 1 0.5 m", 2, true});
  all.push_back({"beyond32Bits", false, tables + " 4 4294967299 1 1 0.5 m", 2, true});
  all.push_back(
      {"moreMemoryThanTheMachine", false, tables + " 4000000 4000000 1 1 0.5 m", 2, true});
  all.push_back({"precision18", false, "--precision 18 " + grid + " m", 2, true});
  all.push_back({"threads0", false, "--threads 0 " + grid + " m", 2, true});
  all.push_back({"unknownMethod", false, "--method fast " + grid + " m", 2, true});
  all.push_back({"unknownOption", false, "--frobnicate " + grid + " m", 2, true});
  all.push_back({"help", false, "--help", 0, true});
  all.push_back({"mapFolderMissing", false, grid + " no/such/folder/m", 1, false});
  all.push_back({"mapIsAFolder", false, grid + " .", 1, false});
  all.push_back({"thirteenArguments", true, grid + pot, 2, true});
  all.push_back({"oneWideGrid", true, tables + " 4 1 1 1 0.5" + pot + " m", 2, true});
  all.push_back({"help", true, "--help", 0, true});
  all.push_back({"mapFolderMissing", true, grid + pot + " no/folder/m", 1, false});
  return all;
}

INSTANTIATE_TEST_SUITE_P(programs, refusedRuns, ::testing::ValuesIn(refusalCases()),
                         [](const ::testing::TestParamInfo<refusalCase>& about) {
                           return programName(about.param.reference) + "_" + about.param.name;
                         });

} // namespace

TEST(twistMap, failedWriteLeavesTheEarlierMapUntouched) {
  if (threadSanitizer()) {
    GTEST_SKIP() << "the ThreadSanitizer runtime cannot run under a file size limit";
  }
  tempFolder folder;
  writeFixture(folder, 12, 10, 21);
  const std::string earlier = "an earlier map\n";
  folder.write("m", earlier);
  // A file size limit of 4 KiB makes the map's writes fail partway; no trap: the program itself
  // takes SIGXFSZ as a failed write instead of being killed by it.
  const runResult r = run(folder, "ulimit -f 4; " + mapProgram + " " + tables + " 12 10 1 1 0 m");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "twistMap: cannot write map file 'm': write failed: File too large\n");
  EXPECT_EQ(readFile(folder.file("m")), earlier);
  EXPECT_EQ(r.out.find("all done?"), std::string::npos);
  EXPECT_EQ(run(folder, "ls -A | grep -c partial || true").out, "0\n")
      << "the temporary file was removed";
}

TEST(twistMap, mapsAreTheSameAtEveryThreadCountAndExactMethod) {
  tempFolder folder;
  writeFixture(folder, 23, 17, 33);
  std::vector<std::string> runs = {"--threads 1 --method literal", "--threads 7 --method literal"};
  if (sweepMethodAvailable(sweepMethod::exact)) {
    runs.push_back("--threads 1 --method exact");
    runs.push_back("--threads 7 --method exact");
  }
  std::string first;
  for (const std::string& options : runs) {
    const runResult r =
        run(folder, mapProgram + " --precision 17 " + options + " " + tables + " 23 17 1 1 5 m");
    ASSERT_EQ(r.status, 0) << options;
    const std::string map = readFile(folder.file("m"));
    if (first.empty()) {
      first = map;
    }
    EXPECT_EQ(map, first) << options;
  }
}

TEST(twistMapRef, combinedColumnsAndTrailer) {
  tempFolder folder;
  const int nx = 9, ny = 6;
  writeFixture(folder, nx, ny, 41);
  const runResult r = run(folder, mapRefProgram + " --precision 17 " + tables +
                                      " 9 6 1 1 30 bxpot.txt bypot.txt m");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const auto rows = parseMap(readFile(folder.file("m")));
  ASSERT_EQ(rows.size(), static_cast<size_t>(nx * ny + 18));
  std::vector<double> sums(18, 0.0);
  for (int n = 0; n < nx * ny; n++) {
    const std::vector<double>& c = rows[static_cast<size_t>(n)];
    ASSERT_EQ(c.size(), 22u);
    // Each combined column is the negated sum of one family's three sums.
    EXPECT_EQ(c[10], (c[4] + c[6]) + c[8]);
    EXPECT_EQ(c[11], (c[5] + c[7]) + c[9]);
    EXPECT_EQ(c[20], (c[14] + c[16]) + c[18]);
    EXPECT_EQ(c[21], (c[15] + c[17]) + c[19]);
    for (int k = 0; k < 18; k++) {
      sums[static_cast<size_t>(k)] += c[static_cast<size_t>(k + 4)];
    }
  }
  for (int k = 0; k < 18; k++) {
    EXPECT_EQ(rows[static_cast<size_t>(nx * ny + k)].at(0), sums[static_cast<size_t>(k)])
        << "trailer line " << k + 1;
  }
}

TEST(twistMap, progressGoesToStandardErrorOnlyWhenAsked) {
  tempFolder folder;
  writeFixture(folder, 12, 10, 3);
  const std::string console = "0.5\n12 12\nhere 12 10\nescaped ?\nescaped for loop?\nall done? \n";
  const runResult quiet     = run(folder, mapProgram + " " + tables + " 12 10 1 1 0.5 m");
  EXPECT_EQ(quiet.out, console);
  EXPECT_EQ(quiet.err, "") << "standard error is not a terminal here";
  for (const char* method : {"literal", "exact", "fft"}) {
    sweepMethod m;
    ASSERT_TRUE(parseSweepMethod(method, m));
    if (!sweepMethodAvailable(m)) {
      continue;
    }
    const runResult shown = run(folder, mapProgram + " --progress --method " + method + " " +
                                            tables + " 12 10 1 1 0.5 m");
    EXPECT_EQ(shown.out, console) << method;
    const size_t last = shown.err.rfind("sweep 100.0 %  elapsed ");
    ASSERT_NE(last, std::string::npos) << method << ": " << shown.err;
    EXPECT_NE(shown.err.find("  left 0:00\n", last), std::string::npos) << shown.err;
  }
}

// An fft run whose error bound is large against a column's values says so on standard error, for
// that column only; the same data with the exact method, and ordinary data, warn of nothing.
TEST(twistMap, fftWarnsOfColumnsItMayHaveGotWrong) {
  if (!sweepMethodAvailable(sweepMethod::fft)) {
    GTEST_SKIP() << "no fft method in this build";
  }
  tempFolder folder;
  const int nx = 12, ny = 9;
  writeFixture(folder, nx, ny, 21);
  const std::string arguments = tables + " 12 9 1 1 5 map.txt";
  const runResult quiet       = run(folder, mapProgram + " --method fft " + arguments);
  EXPECT_EQ(quiet.status, 0);
  EXPECT_EQ(quiet.err.find("warning"), std::string::npos) << quiet.err;
  // A huge plasma velocity at a footpoint with a tiny bz and a strong horizontal field.
  writeTable(folder, "vx.txt", nx, ny, [&](int i, int j) { return i == 6 && j == 4 ? 1e12 : 1.0; });
  writeTable(folder, "bz.txt", nx, ny,
             [&](int i, int j) { return i == 6 && j == 4 ? 1e-9 : 50.0; });
  const runResult loud = run(folder, mapProgram + " --method fft " + arguments);
  EXPECT_EQ(loud.status, 0);
  EXPECT_NE(loud.err.find("twistMap: warning: map column 8 may be off by up to"), std::string::npos)
      << loud.err;
  EXPECT_EQ(loud.err.find("map column 7 "), std::string::npos) << loud.err;
  const runResult exact = run(folder, mapProgram + " --method exact " + arguments);
  EXPECT_EQ(exact.err.find("warning"), std::string::npos) << exact.err;
}

// Every program says the version that the VERSION file sets.
TEST(twistMap, versionIsTheOneTheSourceTreeSets) {
  std::ifstream file(std::string(TWIST_SOURCE_DIR) + "/VERSION");
  std::string version;
  file >> version;
  ASSERT_FALSE(version.empty());
  tempFolder folder;
  for (const std::string& program : {mapProgram, mapRefProgram}) {
    const runResult r = run(folder, program + " --version");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, program.substr(program.rfind('/') + 1) + " " + version + "\n");
  }
}
