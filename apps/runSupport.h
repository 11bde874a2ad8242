// What both map programs share besides the reader, the sweep and the writer: the option words
// that come before the positional arguments, the numeric conversions of the grid arguments, the
// checks that refuse a bad command line before any file is read, and the error line format.
#pragma once

#include <string>
#include <vector>

#include "engine/windingSweep.h"

/// Options and positional arguments of one program run.
struct runOptions {
  int precision = 6; ///< significant digits of the map's numbers
  bool help     = false;
  std::vector<std::string> positional;
};

/// Reads the option words (each starting with "--", before the positional arguments, "--"
/// ending them) and collects the positional arguments. Returns false with error set on an
/// unknown option or a bad option value.
bool parseOptions(int argc, char** argv, runOptions& options, std::string& error);

/// The option part of the usage text, shared by both programs.
std::string optionUsage();

/// The grid arguments: nx, ny by strtol (base 10) and the three doubles by strtod, converted in
/// that order from the leading number of each text.
struct gridArguments {
  int nx                = 0;
  int ny                = 0;
  double cellSizeX      = 0.0;
  double cellSizeY      = 0.0;
  double fieldThreshold = 0.0;
};

/// Converts positional arguments 7 to 11 (1-based) and refuses a grid with fewer than two
/// footpoints along an axis, one beyond the 32-bit range, or one whose tables, grids and records
/// (bytesPerFootpoint each) would not fit in this machine's memory.
bool convertGridArguments(const std::vector<std::string>& positional, double bytesPerFootpoint,
                          gridArguments& grid, std::string& error);

/// Prints "<program>: cannot write map file '<path>': <reason>" on standard error.
void reportMapFailure(const char* program, const std::string& path, const std::string& reason);
