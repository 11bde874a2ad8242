// Running the map programs from the tests: a shell command line in a test folder with both
// streams captured, the fixture tables, and the map read back as numbers.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <vector>

#include "support/gridFactory.h"
#include "support/sanitizers.h"
#include "support/tempFolder.h"

struct runResult {
  int status;
  std::string out;
  std::string err;
};

// Runs a shell command line inside folder, capturing both streams.
inline runResult run(const tempFolder& folder, const std::string& commandLine) {
  const std::string command =
      "cd '" + folder.path + "' && (" + commandLine + ") > .stdout 2> .stderr";
  const int raw = std::system(command.c_str());
  runResult result{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, readFile(folder.file(".stdout")),
                   readFile(folder.file(".stderr"))};
  return result;
}

inline std::vector<std::vector<double>> parseMap(const std::string& text) {
  std::vector<std::vector<double>> rows;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::vector<double> row;
    for (std::string word; fields >> word;) {
      row.push_back(std::strtod(word.c_str(), nullptr));
    }
    rows.push_back(row);
  }
  return rows;
}

// Writes a table in the component file format (x index fastest), with repr precision.
inline void writeTable(const tempFolder& folder, const std::string& name, int nx, int ny,
                       const std::function<double(int, int)>& value) {
  std::string text;
  char number[40];
  for (int j = 0; j < ny; j++) {
    for (int i = 0; i < nx; i++) {
      std::snprintf(number, sizeof number, "%.17g\n", value(i, j));
      text += number;
    }
  }
  folder.write(name, text);
}

const std::string mapProgram    = TWIST_MAP_PROGRAM;
const std::string mapRefProgram = TWIST_MAP_REF_PROGRAM;
/// The six component tables of writeFixture(), as program arguments.
const std::string tables = "vx.txt vy.txt vz.txt bx.txt by.txt bz.txt";

// A small random fixture of all eight tables.
inline void writeFixture(const tempFolder& folder, int nx, int ny, uint64_t seed) {
  gridFactory make(seed);
  for (const char* name : {"vx", "vy", "vz", "bx", "by", "bz", "bxpot", "bypot"}) {
    writeTable(folder, std::string(name) + ".txt", nx, ny,
               [&](int, int) { return make.symmetric(100.0); });
  }
}
