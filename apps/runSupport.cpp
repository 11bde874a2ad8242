#include "apps/runSupport.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <unistd.h>

namespace {

// The value of an option given as "--name value" or "--name=value".
bool optionValue(int argc, char** argv, int& k, const std::string& word, const std::string& name,
                 std::string& value, std::string& error) {
  if (word == name) {
    if (k + 1 >= argc) {
      error = name + " needs a value";
      return false;
    }
    value = argv[++k];
    return true;
  }
  value = word.substr(name.size() + 1);
  return true;
}

bool parseInteger(const std::string& text, long low, long high, long& value) {
  if (text.empty()) {
    return false;
  }
  char* end = nullptr;
  errno     = 0;
  value     = std::strtol(text.c_str(), &end, 10);
  return errno == 0 && *end == '\0' && value >= low && value <= high;
}

bool isOption(const std::string& word, const std::string& name) {
  return word == name || word.rfind(name + "=", 0) == 0;
}

} // namespace

bool parseOptions(int argc, char** argv, runOptions& options, std::string& error) {
  int k = 1;
  for (; k < argc; k++) {
    const std::string word = argv[k];
    if (word.rfind("--", 0) != 0) {
      break;
    }
    if (word == "--") {
      k++;
      break;
    }
    std::string value;
    if (word == "--help") {
      options.help = true;
    } else if (isOption(word, "--precision")) {
      long digits = 0;
      if (!optionValue(argc, argv, k, word, "--precision", value, error)) {
        return false;
      }
      if (!parseInteger(value, 1, 17, digits)) {
        error = "--precision takes a whole number from 1 to 17, not '" + value + "'";
        return false;
      }
      options.precision = static_cast<int>(digits);
    } else {
      error = "unknown option '" + word + "'";
      return false;
    }
  }
  for (; k < argc; k++) {
    options.positional.emplace_back(argv[k]);
  }
  return true;
}

std::string optionUsage() {
  return "options (before the arguments; -- ends them):\n"
         "  --precision N  significant digits of the map's numbers, 1 to 17 (default 6;\n"
         "                 17 writes every double so that it reads back to the same bits)\n"
         "  --help         print this text and exit\n";
}

bool convertGridArguments(const std::vector<std::string>& positional, double bytesPerFootpoint,
                          gridArguments& grid, std::string& error) {
  // The leading number of each text counts and the rest is ignored, as strtol and strtod do.
  const long nx       = std::strtol(positional[6].c_str(), nullptr, 10);
  const long ny       = std::strtol(positional[7].c_str(), nullptr, 10);
  grid.cellSizeX      = std::strtod(positional[8].c_str(), nullptr);
  grid.cellSizeY      = std::strtod(positional[9].c_str(), nullptr);
  grid.fieldThreshold = std::strtod(positional[10].c_str(), nullptr);
  // A one-wide grid has no spacing and no footpoint outside the excluded row and column.
  if (nx < 2 || nx > INT_MAX || ny < 2 || ny > INT_MAX) {
    error = "nx and ny must be whole numbers from 2 to " + std::to_string(INT_MAX) + " (got '" +
            positional[6] + "' and '" + positional[7] + "')";
    return false;
  }
  grid.nx = static_cast<int>(nx);
  grid.ny = static_cast<int>(ny);
  const double needed = static_cast<double>(nx) * static_cast<double>(ny) * bytesPerFootpoint;
  const double memory =
      static_cast<double>(sysconf(_SC_PHYS_PAGES)) * static_cast<double>(sysconf(_SC_PAGE_SIZE));
  if (memory > 0 && needed > memory) {
    char text[160];
    std::snprintf(text, sizeof text,
                  "a %ld x %ld grid needs about %.1f GiB, more than this machine's %.1f GiB", nx,
                  ny, needed / 1073741824.0, memory / 1073741824.0);
    error = text;
    return false;
  }
  return true;
}

void reportMapFailure(const char* program, const std::string& path, const std::string& reason) {
  std::cerr << program << ": cannot write map file '" << path << "': " << reason << "\n";
}
