// twistFlow: plasma velocities from two vector magnetograms. Reads the six component tables of
// the two times, fits the affine flow of every window (flow/dave4vm.h) and writes the velocity
// tables vx, vy, vz that the map programs read, each in full or not at all.
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "flow/dave4vm.h"
#include "host/hostLimits.h"
#include "host/version.h"
#include "io/atomicFile.h"
#include "io/componentTable.h"

namespace {

// Turns six field tables and a grid description into three velocity tables. The command line is
// checked in full first, down to clashing file names and the memory the grid needs, and a bad one
// ends with status 2. The outputs are then opened and the inputs probed before any table is read.
// The six flat arrays go to the fit in one call, its three results are formatted and written, and
// the targets are replaced only once the three writes have succeeded. Failures after the command
// line, exceptions included, end with status 1.
const char* const usageText =
    "usage: twistFlow [options] bx1 by1 bz1 bx2 by2 bz2 nx ny spacingX spacingY dt window vx vy "
    "vz\n"
    "  bx1 by1 bz1     field tables at the first time: one number per line, x index fastest\n"
    "  bx2 by2 bz2     field tables at the second time\n"
    "  nx ny           pixels along x and y (each at least 1)\n"
    "  spacingX/Y      distance between pixels in km (not the map programs' cell size)\n"
    "  dt              seconds from the first time to the second (positive)\n"
    "  window          fitting window in pixels; an even width is raised by one\n"
    "  vx vy vz        output velocity tables in km/s; unsolved pixels are written as 0\n"
    "options (before the arguments; -- ends them):\n"
    "  --threads N     threads (default: OMP_NUM_THREADS, else the cores it may use)\n"
    "  --nan           write unsolved pixels as nan instead of 0\n"
    "  --help          print this text and exit\n"
    "  --version       print the version and exit\n";

// ---- the command line ------------------------------------------------------------------------

struct flowArguments {
  std::string tables[6]; // bx1 by1 bz1 bx2 by2 bz2
  int nx = 0, ny = 0;
  double dx = 0.0, dy = 0.0, dt = 0.0;
  int window = 0;
  std::string outputs[3]; // vx vy vz
  // Zero can only mean that the option was not given, since the parser refuses 0 as a value.
  int threads   = 0;
  bool writeNan = false;
  bool help     = false;
  bool version  = false;
};

// The whole text must be one base 10 number: "12x" stops at the x and is refused, "007" gives 7.
// errno is cleared first because strtol reports overflow only through it. Callers keep high within
// int, so the cast loses nothing, and value is untouched on failure.
bool parseInteger(const std::string& text, long low, long high, int& value) {
  char* end    = nullptr;
  errno        = 0;
  const long v = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || errno != 0 || *end != '\0' || v < low || v > high) {
    return false;
  }
  value = static_cast<int>(v);
  return true;
}

// Takes any form strtod reads, so "1e3" gives 1000. "1e400" is refused through errno, "inf" and
// "nan" through isfinite, and zero and negative numbers by the last test. As with the integers,
// value changes only on success.
bool parsePositive(const std::string& text, double& value) {
  char* end      = nullptr;
  errno          = 0;
  const double v = std::strtod(text.c_str(), &end);
  if (text.empty() || errno != 0 || *end != '\0' || !std::isfinite(v) || !(v > 0.0)) {
    return false;
  }
  value = v;
  return true;
}

// Fills the arguments or returns false with a message for the user. --help and --version return
// true at once with the remaining fields unset, so the caller must look at those two flags before
// using anything else.
bool parseCommandLine(int argc, char** argv, flowArguments& a, std::string& error) {
  std::vector<std::string> positional;
  bool options = true;
  for (int k = 1; k < argc; k++) {
    const std::string word = argv[k];
    if (options && word == "--") {
      options = false;
    } else if (options && word == "--help") {
      a.help = true;
      return true;
    } else if (options && word == "--version") {
      a.version = true;
      return true;
    } else if (options && word == "--nan") {
      a.writeNan = true;
    } else if (options && (word == "--threads" || word.rfind("--threads=", 0) == 0)) {
      std::string value;
      if (word == "--threads") {
        if (k + 1 >= argc) {
          error = "--threads needs a value";
          return false;
        }
        value = argv[++k];
      } else {
        // The prefix "--threads=" is 10 characters long, so "--threads=8" leaves "8"; with nothing
        // after the equals sign the text is empty and parseInteger refuses it.
        value = word.substr(10);
      }
      if (!parseInteger(value, 1, maxThreads, a.threads)) {
        error = "--threads needs a whole number from 1 to " + std::to_string(maxThreads) +
                ", got '" + value + "'";
        return false;
      }
    } else if (options && word.size() > 2 && word.compare(0, 2, "--") == 0) {
      error = "unknown option " + word;
      return false;
    } else {
      // The first positional argument ends the options, so a "--nan" placed after bx1 is counted
      // as one of the 15 arguments.
      options = false;
      positional.push_back(word);
    }
  }
  if (positional.size() != 15) {
    error = "expected 15 arguments, got " + std::to_string(positional.size());
    return false;
  }
  for (int k = 0; k < 6; k++) {
    a.tables[k] = positional[static_cast<size_t>(k)];
  }
  for (int k = 0; k < 3; k++) {
    // Positions 0 to 5 are the field tables, 6 to 11 the grid, times and window, and 12 to 14 the
    // outputs.
    a.outputs[k] = positional[12 + static_cast<size_t>(k)];
  }
  if (!parseInteger(positional[6], 1, 2147483647L, a.nx) ||
      !parseInteger(positional[7], 1, 2147483647L, a.ny)) {
    error = "nx and ny must be whole numbers of at least 1";
    return false;
  }
  if (!parsePositive(positional[8], a.dx) || !parsePositive(positional[9], a.dy)) {
    error = "spacingX and spacingY must be positive numbers (km)";
    return false;
  }
  if (!parsePositive(positional[10], a.dt)) {
    error = "dt must be a positive number (s)";
    return false;
  }
  if (!parseInteger(positional[11], 1, 2147483647L, a.window)) {
    error = "window must be a whole number of at least 1";
    return false;
  }
  // An output that is an input would be replaced before it is read; two equal outputs would
  // keep only the last table.
  const char* tableNames[6]  = {"bx1", "by1", "bz1", "bx2", "by2", "bz2"};
  const char* outputNames[3] = {"vx", "vy", "vz"};
  for (int k = 0; k < 3; k++) {
    for (int t = 0; t < 6; t++) {
      if (namesSameFile(a.outputs[k], a.tables[t])) {
        error = std::string("the ") + outputNames[k] + " file '" + a.outputs[k] + "' is the " +
                tableNames[t] + " table '" + a.tables[t] + "'";
        return false;
      }
    }
    // Comparing with the earlier outputs only covers each pair once: vy with vx, then vz with vx
    // and vy.
    for (int o = 0; o < k; o++) {
      if (namesSameTarget(a.outputs[k], a.outputs[o])) {
        error = std::string("the ") + outputNames[k] + " file '" + a.outputs[k] + "' is the " +
                outputNames[o] + " file '" + a.outputs[o] + "'";
        return false;
      }
    }
  }
  // Inputs as read (tables and flat frames), the fit's fields and the three outputs.
  const double pixels      = static_cast<double>(a.nx) * static_cast<double>(a.ny);
  // The sum is 177 bytes per pixel, so a 1000 x 1000 grid counts as 177 million bytes. Working in
  // double keeps nx times ny from overflowing an int.
  const double needed      = pixels * (6.0 * 8.0 + 6.0 * 8.0 + 7.0 * 8.0 + 1.0 + 3.0 * 8.0);
  const memoryLimit usable = usableMemory();
  // A limit of zero or less skips the size check.
  if (usable.bytes > 0.0 && needed > usable.bytes) {
    error = "a " + std::to_string(a.nx) + " x " + std::to_string(a.ny) + " grid needs about " +
            formatBytes(needed) + ", more than the " + formatBytes(usable.bytes) +
            " this process may use (" + usable.source + ")";
    return false;
  }
  return true;
}

// One table as a flat [j * nx + i] array; the component table holds cell (i, j) at [i][j].
std::vector<double> readFlat(const std::string& path, const char* label, int nx, int ny) {
  // The component table lives only until the return, so the two layouts are held together for one
  // table at a time, not for six.
  const componentTable table = readComponentTable(path, label, nx, ny, std::cout, std::cerr);
  std::vector<double> flat(static_cast<size_t>(nx) * static_cast<size_t>(ny));
  for (size_t i = 0; i < static_cast<size_t>(nx); i++) {
    for (size_t j = 0; j < static_cast<size_t>(ny); j++) {
      // With nx = 3, cell (2, 1) lands at 1 * 3 + 2 = 5.
      flat[j * static_cast<size_t>(nx) + i] = table[i][j];
    }
  }
  return flat;
}

// The table text: the shortest form of each double that reads back to the same bits, one a line;
// an unsolved (NaN) pixel as 0 or nan.
std::string formatTable(const std::vector<double>& values, bool writeNan) {
  std::string text;
  // 24 characters is the longest shortest-form double, sign and exponent included. The reserve
  // only saves reallocations; the string can still grow.
  text.reserve(values.size() * 24);
  char number[32];
  for (double v : values) {
    // NaN has to be caught before the conversion, which would write its own text for it whatever
    // writeNan says.
    if (std::isnan(v)) {
      text += writeNan ? "nan\n" : "0\n";
      continue;
    }
    const std::to_chars_result r = std::to_chars(number, number + sizeof number, v);
    // to_chars adds no terminating zero, so the end of the number is known only from r.ptr.
    text.append(number, r.ptr);
    text.push_back('\n');
  }
  return text;
}

// Returns the exit status: 0 for success, help and version, 2 for a bad command line, 1 for a file
// that cannot be used.
int run(int argc, char** argv) {
  flowArguments a;
  std::string error;
  if (!parseCommandLine(argc, argv, a, error)) {
    std::cerr << "twistFlow: " << error << "\n" << usageText;
    return 2;
  }
  if (a.help) {
    std::cout << usageText;
    return 0;
  }
  if (a.version) {
    std::cout << "twistFlow " << TWIST_VERSION << "\n";
    return 0;
  }
  atomicFile::removeOnSignals();

  // The three tables are created before any input is read, so that a bad output path fails at
  // once; each replaces its target only when written in full.
  const char* outputNames[3] = {"vx", "vy", "vz"};
  atomicFile outputs[3];
  for (int k = 0; k < 3; k++) {
    if (!outputs[k].open(a.outputs[k], error)) {
      std::cerr << "twistFlow: cannot write " << outputNames[k] << " file '" << a.outputs[k]
                << "': " << error << "\n";
      return 1;
    }
  }
  const char* tableNames[6] = {"bx1", "by1", "bz1", "bx2", "by2", "bz2"};
  for (int k = 0; k < 6; k++) {
    // Opens and closes each table as a probe, so an unreadable bz2 is reported before time is
    // spent reading the five tables ahead of it.
    if (!std::ifstream(a.tables[k])) {
      std::cerr << "twistFlow: cannot read " << tableNames[k] << " file '" << a.tables[k]
                << "': " << std::strerror(errno) << "\n";
      return 1;
    }
  }
  magnetogram first, second;
  first.bx  = readFlat(a.tables[0], tableNames[0], a.nx, a.ny);
  first.by  = readFlat(a.tables[1], tableNames[1], a.nx, a.ny);
  first.bz  = readFlat(a.tables[2], tableNames[2], a.nx, a.ny);
  second.bx = readFlat(a.tables[3], tableNames[3], a.nx, a.ny);
  second.by = readFlat(a.tables[4], tableNames[4], a.nx, a.ny);
  second.bz = readFlat(a.tables[5], tableNames[5], a.nx, a.ny);

  // The fit takes both times at once. The thread count, 0 when not given, is settled by the two
  // nested calls before the fit sees it.
  const dave4vmFlow flow = dave4vm(first, second, a.nx, a.ny, a.dx, a.dy, a.dt, a.window,
                                   resolveThreads(threadsWithinAddressSpace(a.threads, 0.0)));
  // These point into flow, which must outlive the loop below; the results are not copied.
  const std::vector<double>* velocity[3] = {&flow.U0, &flow.V0, &flow.W0};
  for (int k = 0; k < 3; k++) {
    const std::string text = formatTable(*velocity[k], a.writeNan);
    // Nothing is committed in this loop, so a failed write of any of the three tables leaves the
    // existing targets as they were.
    if (!outputs[k].write(text.data(), text.size(), error)) {
      std::cerr << "twistFlow: cannot write " << outputNames[k] << " file '" << a.outputs[k]
                << "': " << error << "\n";
      return 1;
    }
  }
  for (int k = 0; k < 3; k++) {
    if (!outputs[k].commit(error)) {
      std::cerr << "twistFlow: cannot write " << outputNames[k] << " file '" << a.outputs[k]
                << "': " << error << "\n";
      return 1;
    }
  }
  std::cerr << "twistFlow: " << flow.unsolved << " of "
            << static_cast<size_t>(a.nx) * static_cast<size_t>(a.ny) << " pixels unsolved ("
            << (a.writeNan ? "written as nan" : "written as 0") << ")\n";
  return 0;
}

} // namespace

// Turns exceptions derived from std::exception, running out of memory among them, into one line on
// standard error and status 1.
int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::exception& e) {
    std::cerr << "twistFlow: " << e.what() << "\n";
    return 1;
  }
}
