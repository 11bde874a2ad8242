// The twistFlow command: its command line, the tables it writes (the library's doubles, unsolved
// pixels as 0 or nan) and its failures, which leave no file half-written.
#include <sys/wait.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "flow/dave4vm.h"
#include "support/bitCompare.h"
#include "support/tempFolder.h"

namespace {

// Runs the command with the given arguments; returns its exit status, with standard output and
// standard error in files of the folder.
int runFlow(const tempFolder& folder, const std::string& arguments) {
  const std::string command = std::string("'") + TWIST_FLOW_PROGRAM + "' " + arguments + " >'" +
                              folder.file("out.txt") + "' 2>'" + folder.file("err.txt") + "'";
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> all;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    all.push_back(line);
  }
  return all;
}

// A small smooth pair whose interior windows are all solved.
struct pairFiles {
  int nx = 23, ny = 19;
  magnetogram first, second;
  std::string arguments; // the six tables and the grid, dx, dy, dt, window
};

pairFiles writePair(const tempFolder& folder) {
  pairFiles p;
  const size_t n = static_cast<size_t>(p.nx * p.ny);
  for (magnetogram* m : {&p.first, &p.second}) {
    m->bx.resize(n);
    m->by.resize(n);
    m->bz.resize(n);
  }
  for (int j = 0; j < p.ny; j++) {
    for (int i = 0; i < p.nx; i++) {
      const size_t k = static_cast<size_t>(j * p.nx + i);
      for (int s = 0; s < 2; s++) {
        magnetogram& m = s == 0 ? p.first : p.second;
        const double x = i + 0.2 * s, y = j - 0.1 * s;
        m.bz[k] = 900.0 * std::cos(0.3 * x + 0.2) * std::cos(0.25 * y - 0.4) +
                  300.0 * std::sin(0.21 * x - 0.17 * y);
        m.bx[k] = 250.0 * std::sin(0.27 * x + 0.5) * std::cos(0.31 * y) + 40.0 * std::cos(0.4 * y);
        m.by[k] =
            -180.0 * std::cos(0.22 * x) * std::sin(0.29 * y + 0.3) + 30.0 * std::sin(0.35 * x);
      }
    }
  }
  const char* names[6]                = {"bx1", "by1", "bz1", "bx2", "by2", "bz2"};
  const std::vector<double>* parts[6] = {&p.first.bx,  &p.first.by,  &p.first.bz,
                                         &p.second.bx, &p.second.by, &p.second.bz};
  for (int c = 0; c < 6; c++) {
    std::ostringstream text;
    text.precision(17);
    for (double v : *parts[c]) {
      text << v << "\n";
    }
    p.arguments += "'" + folder.write(std::string(names[c]) + ".txt", text.str()) + "' ";
  }
  p.arguments += std::to_string(p.nx) + " " + std::to_string(p.ny) + " 360 420 720 7";
  return p;
}

TEST(twistFlow, writesTheLibrarysVelocitiesWithUnsolvedPixelsAsZeroOrNan) {
  tempFolder folder;
  const pairFiles p      = writePair(folder);
  const dave4vmFlow flow = dave4vm(p.first, p.second, p.nx, p.ny, 360.0, 420.0, 720.0, 7);
  const std::string out =
      " '" + folder.file("vx") + "' '" + folder.file("vy") + "' '" + folder.file("vz") + "'";
  for (const bool nanOption : {false, true}) {
    ASSERT_EQ(
        runFlow(folder, std::string(nanOption ? "--nan --threads 3 " : "") + p.arguments + out), 0)
        << readFile(folder.file("err.txt"));
    EXPECT_EQ(readFile(folder.file("err.txt")),
              "twistFlow: " + std::to_string(flow.unsolved) + " of " + std::to_string(p.nx * p.ny) +
                  " pixels unsolved (written as " + (nanOption ? "nan" : "0") + ")\n");
    const char* names[3]                   = {"vx", "vy", "vz"};
    const std::vector<double>* expected[3] = {&flow.U0, &flow.V0, &flow.W0};
    for (int c = 0; c < 3; c++) {
      const std::vector<std::string> table = lines(readFile(folder.file(names[c])));
      ASSERT_EQ(table.size(), expected[c]->size()) << names[c];
      for (size_t k = 0; k < table.size(); k++) {
        const double want = (*expected[c])[k];
        if (std::isnan(want)) {
          ASSERT_EQ(table[k], nanOption ? "nan" : "0") << names[c] << " line " << k;
        } else {
          // Every double is written so that it reads back to the same bits.
          ASSERT_TRUE(sameBits(std::strtod(table[k].c_str(), nullptr), want))
              << names[c] << " line " << k << ": " << table[k];
        }
      }
    }
  }
}

TEST(twistFlow, refusesABadCommandLineWithUsageAndStatusTwo) {
  tempFolder folder;
  const std::string six   = "a b c d e f ";
  const std::string out   = " vx vy vz";
  const std::string bad[] = {
      "",
      six + "10 10 1 1 1" + out,           // 14 arguments
      six + "0 10 1 1 1 5" + out,          // nx 0
      six + "10 1.5 1 1 1 5" + out,        // ny not whole
      six + "10 10 0 1 1 5" + out,         // spacing 0
      six + "10 10 1 nan 1 5" + out,       // spacing nan
      six + "10 10 1 1 -720 5" + out,      // dt negative
      six + "10 10 1 1 1 0" + out,         // window 0
      six + "100000 100000 1 1 1 5" + out, // larger than any memory here
      "--threads 0 " + six + "10 10 1 1 1 5" + out,
      "--frobnicate " + six + "10 10 1 1 1 5" + out,
  };
  for (const std::string& arguments : bad) {
    EXPECT_EQ(runFlow(folder, arguments), 2) << arguments;
    EXPECT_NE(readFile(folder.file("err.txt")).find("usage: twistFlow"), std::string::npos)
        << arguments;
  }
  EXPECT_EQ(runFlow(folder, "--help"), 0);
  EXPECT_EQ(readFile(folder.file("out.txt")).rfind("usage: twistFlow", 0), 0u);
}

TEST(twistFlow, failsWithoutTouchingTheTargetsOrLeavingTemporaryFiles) {
  tempFolder folder;
  const pairFiles p         = writePair(folder);
  const std::string earlier = folder.write("vx", "earlier\n");
  // An input that does not exist: status 1 after the outputs were opened, nothing replaced.
  std::string missing = p.arguments;
  missing.replace(missing.find("bz2.txt"), 7, "none.txt");
  EXPECT_EQ(runFlow(folder, missing + " '" + earlier + "' '" + folder.file("vy") + "' '" +
                                folder.file("vz") + "'"),
            1);
  EXPECT_NE(readFile(folder.file("err.txt")).find("cannot read bz2 file"), std::string::npos);
  EXPECT_EQ(readFile(earlier), "earlier\n");
  // An output folder that does not exist: status 1 before anything is read.
  EXPECT_EQ(runFlow(folder, p.arguments + " '" + earlier + "' '" + folder.file("no/vy") + "' '" +
                                folder.file("vz") + "'"),
            1);
  EXPECT_NE(readFile(folder.file("err.txt")).find("cannot write vy file"), std::string::npos);
  EXPECT_EQ(readFile(earlier), "earlier\n");
  EXPECT_FALSE(std::ifstream(folder.file("vy")).good());
  EXPECT_FALSE(std::ifstream(folder.file("vz")).good());
  // An output that is an input, or two equal outputs: a usage error, nothing replaced.
  const std::string bx1  = folder.file("bx1.txt");
  const std::string kept = readFile(bx1);
  const std::string vy = folder.file("vy"), vz = folder.file("vz");
  for (const std::string& outputs : {"'" + bx1 + "' '" + vy + "' '" + vz + "'",
                                     "'" + earlier + "' '" + vz + "' '" + folder.path + "/./vz'",
                                     "'" + earlier + "' '" + vy + "' '" + earlier + "'"}) {
    EXPECT_EQ(runFlow(folder, p.arguments + " " + outputs), 2) << outputs;
    EXPECT_NE(readFile(folder.file("err.txt")).find("' is the "), std::string::npos) << outputs;
  }
  EXPECT_EQ(readFile(bx1), kept);
  EXPECT_EQ(readFile(earlier), "earlier\n");
  EXPECT_FALSE(std::ifstream(vz).good());
  // No temporary file is left in the folder.
  const std::string listing =
      "ls -a '" + folder.path + "' | grep -c partial > '" + folder.file("count.txt") + "'";
  EXPECT_NE(std::system(listing.c_str()), -1);
  EXPECT_EQ(readFile(folder.file("count.txt")), "0\n");
}

} // namespace
