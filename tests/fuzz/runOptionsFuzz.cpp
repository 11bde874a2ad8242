// libFuzzer target for the command line of the map programs: the input, split at NUL bytes,
// is the argument list. Options are parsed as the programs parse them and, with the twelve
// positional arguments of twistMap, the grid arguments converted; whatever is accepted must be
// a grid the sweep can take.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "apps/runSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> words{"twistMap"};
  std::string word;
  for (size_t k = 0; k < size && words.size() < 64; k++) {
    if (data[k] == '\0') {
      words.push_back(word);
      word.clear();
    } else {
      word.push_back(static_cast<char>(data[k]));
    }
  }
  words.push_back(word);
  std::vector<char*> argv;
  for (std::string& w : words) {
    argv.push_back(w.data());
  }
  argv.push_back(nullptr);

  runOptions options;
  std::string error;
  if (!parseOptions(static_cast<int>(words.size()), argv.data(), options, error)) {
    if (error.empty()) {
      std::abort();
    }
    return 0;
  }
  if (options.precision < 1 || options.precision > 17 || options.threads < 0 ||
      options.threads > 4096 || options.positional.size() >= words.size()) {
    std::abort();
  }
  if (options.positional.size() != 12) {
    return 0;
  }
  gridArguments grid;
  if (!convertGridArguments(options.positional, 144, options.method, obsRecordWidth, grid, error)) {
    if (error.empty()) {
      std::abort();
    }
    return 0;
  }
  const sweepGeometry geometry = mapGeometry(grid);
  if (grid.nx < 2 || grid.ny < 2 || !(grid.cellSizeX > 0) || !(grid.cellSizeY > 0) ||
      !std::isfinite(geometry.xLength) || !std::isfinite(geometry.yLength) ||
      !std::isfinite(grid.fieldThreshold)) {
    std::abort();
  }
  return 0;
}
