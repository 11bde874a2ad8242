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

TEST(twistMap, argumentConversionsAndMissingFiles) {
  tempFolder folder;
  writeFixture(folder, 4, 3, 9);
  struct {
    std::string arguments;
    std::string console;
  } cases[] = {
      {tables + " 4 3 1 1 0.5 m", "0.5\n4 4\nhere 4 3\n"},
      {tables + " 4abc 3 1 1 1e-3 m", "0.001\n4 4\nhere 4 3\n"},
      {"vx.txt nope.txt vz.txt bx.txt by.txt bz.txt 4 3 1 1 0.5 m",
       "0.5\ninvalid  vy file\n4 4\nhere 4 3\n"},
      {"a b c d e f 4 3 1 1 0.5 m",
       "0.5\ninvalid  vx file\ninvalid  vy file\ninvalid  vz file\ninvalid  bx file\n"
       "invalid  by file\ninvalid  bz file\n4 4\nhere 4 3\n"},
  };
  for (const auto& c : cases) {
    const runResult r = run(folder, mapProgram + " " + c.arguments);
    EXPECT_EQ(r.status, 0) << c.arguments;
    EXPECT_EQ(r.out, c.console + "escaped ?\nescaped for loop?\nall done? \n") << c.arguments;
    EXPECT_EQ(parseMap(readFile(folder.file("m"))).size(), 4u * 3u + 7u) << c.arguments;
  }
}

TEST(twistMap, badCommandLinesAndUnwritableMaps) {
  tempFolder folder;
  writeFixture(folder, 4, 3, 9);
  struct {
    std::string arguments;
    int status;
    bool usage;
  } cases[] = {
      {tables + " 4 3 1 1 0.5", 2, true},               // eleven arguments
      {tables + " 1 3 1 1 0.5 m", 2, true},             // one-wide grid
      {tables + " 4 0 1 1 0.5 m", 2, true},             // empty grid
      {tables + " 4 4294967299 1 1 0.5 m", 2, true},    // beyond 32 bits
      {tables + " 4000000 4000000 1 1 0.5 m", 2, true}, // more memory than the machine has
      {"--precision 18 " + tables + " 4 3 1 1 0.5 m", 2, true},
      {"--threads 0 " + tables + " 4 3 1 1 0.5 m", 2, true},
      {"--method fast " + tables + " 4 3 1 1 0.5 m", 2, true},
      {"--frobnicate " + tables + " 4 3 1 1 0.5 m", 2, true},
      {"--help", 0, true},
      {tables + " 4 3 1 1 0.5 no/such/folder/m", 1, false}, // map folder missing
      {tables + " 4 3 1 1 0.5 .", 1, false},                // map path is a folder
  };
  for (const auto& c : cases) {
    const runResult r = run(folder, mapProgram + " " + c.arguments);
    EXPECT_EQ(r.status, c.status) << c.arguments;
    if (c.usage) {
      EXPECT_NE(r.out.find("usage: twistMap [options] vx vy vz bx by bz nx ny"), std::string::npos)
          << c.arguments << "\n"
          << r.out;
      EXPECT_EQ(r.out.find("invalid"), std::string::npos) << "no file was read";
    } else {
      EXPECT_EQ(r.out, "") << "the map is checked before anything else";
      EXPECT_EQ(r.err.find("twistMap: cannot write map file '"), 0u) << r.err;
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
  }
  EXPECT_FALSE(std::ifstream(folder.file("m")).good()) << "no bad run wrote a map";
}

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

TEST(twistMapRef, consoleOrderOfTablesAndTheEcho) {
  tempFolder folder;
  writeFixture(folder, 4, 3, 17);
  folder.write("potby.txt", readFile(folder.file("bypot.txt")));
  struct {
    std::string arguments;
    std::string console;
  } cases[] = {
      {tables + " 4 3 1 1 0.5 bxpot.txt potby.txt m", "0.5\npotby.txt\n4 4\n"},
      {"vx.txt vy.txt vz.txt bx.txt no-by.txt bz.txt 4 3 1 1 0.5 bxpot.txt no-bypot m",
       "0.5\ninvalid  by file\nno-bypot\ninvalid  by pot file\n4 4\n"},
      {"a b c d e f 4 3 1 1 0.5 g h m",
       "0.5\ninvalid  vx file\ninvalid  vy file\ninvalid  vz file\ninvalid  bx file\n"
       "invalid  bx pot file\ninvalid  by file\nh\ninvalid  by pot file\ninvalid  bz file\n4 4\n"},
  };
  for (const auto& c : cases) {
    const runResult r = run(folder, mapRefProgram + " " + c.arguments);
    EXPECT_EQ(r.status, 0) << c.arguments;
    EXPECT_EQ(r.out, c.console + "escaped ?\nescaped for loop?\nall done? \n") << c.arguments;
    const auto rows = parseMap(readFile(folder.file("m")));
    ASSERT_EQ(rows.size(), 4u * 3u + 18u);
    EXPECT_EQ(rows[0].size(), 22u);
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

TEST(twistMapRef, badCommandLines) {
  tempFolder folder;
  struct {
    std::string arguments;
    int status;
  } cases[] = {{tables + " 4 3 1 1 0.5 bxpot.txt bypot.txt", 2},
               {tables + " 4 1 1 1 0.5 bxpot.txt bypot.txt m", 2},
               {tables + " 4 3 1 1 0.5 bxpot.txt bypot.txt no/folder/m", 1},
               {"--help", 0}};
  for (const auto& c : cases) {
    const runResult r = run(folder, mapRefProgram + " " + c.arguments);
    EXPECT_EQ(r.status, c.status) << c.arguments;
    EXPECT_EQ(r.out.find("invalid"), std::string::npos);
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
