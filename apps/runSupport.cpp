/*
 * Carries a map program from its command line to its finished map file. runMapProgram parses and
 * checks the arguments, opens the output, hands the numerical work to the caller's compute
 * function, then writes and commits the result as text or FITS. Usage errors return 2, failures of
 * the run 1, success 0. Two file-level pointers, the program's name and the progress display, let
 * the terminate handler and showRunPhase reach the current run without being passed it. Memory
 * estimates, table reading and table release are offered separately, for the compute functions to
 * share.
 */
#include "apps/runSupport.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <new>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif

#include "host/hostLimits.h"
#include "host/version.h"
#include "io/atomicFile.h"
#include "io/componentTable.h"
#include "io/mapFits.h"

namespace {

// The "=" is part of the prefix tested, so "--threads=4" matches "--threads" but "--threadsX" does
// not.
bool isOption(const std::string& word, const std::string& name) {
  return word == name || word.rfind(name + "=", 0) == 0;
}

// The value of an option given as "--name value" or "--name=value".
bool optionValue(int argc, char** argv, int& k, const std::string& word, const std::string& name,
                 std::string& value, std::string& error) {
  // The following word is taken as the value whatever it looks like, even if it starts with
  // dashes. k is the caller's loop index, advanced here so that the value is not parsed again as a
  // word of its own.
  if (word == name) {
    if (k + 1 >= argc) {
      error = name + " needs a value";
      return false;
    }
    value = argv[++k];
    return true;
  }
  // Relies on isOption having matched, so the character after the name is "=". "--threads=" yields
  // an empty value, which is left to the option's own check to refuse.
  value = word.substr(name.size() + 1);
  return true;
}

// Accepts the text only when strtol consumes it to the end, so "8x" fails, and errno catches
// numbers beyond long. The empty text needs its own test: strtol would stop at its terminator and
// it would pass as 0. value may be overwritten even when the result is false.
bool parseInteger(const std::string& text, long low, long high, long& value) {
  if (text.empty()) {
    return false;
  }
  char* end = nullptr;
  errno     = 0;
  value     = std::strtol(text.c_str(), &end, 10);
  return errno == 0 && *end == '\0' && value >= low && value <= high;
}

// "-" alone and negative numbers ("-5", "-.5") are arguments, not options.
bool isOptionWord(const std::string& word) {
  if (word.size() < 2 || word[0] != '-') {
    return false;
  }
  // Index of the character that must be a digit for a negative number: 1 in "-5", 2 in "-.5". For
  // "-." that index is past the end, so the word counts as an option and is later refused as
  // unknown.
  const size_t digit = word[1] == '.' ? 2 : 1;
  return !(digit < word.size() && word[digit] >= '0' && word[digit] <= '9');
}

std::string optionUsage() {
  return "options (anywhere before --, which ends them):\n"
         "  --method M     literal, exact or fft (default exact: the same doubles as literal,\n"
         "                 much faster; fft is approximate, see the README for its bound)\n"
         "  --exclude R    sources left out of each target's sums besides those at or below\n"
         "                 the threshold: rowcol (default), the target's whole row and column,\n"
         "                 or target, only the target itself (pairs closer than the 1e-12 floor)\n"
         "  --projection P what is done to the velocity before the grids are built: scaled\n"
         "                 (default), each component times 1 - b_c^2 / |b|^2 where |b|^2 > 1e-5;\n"
         "                 perpendicular, v - (v.b) b / |b|^2; or none, the velocity as given\n"
         "  --threads N    threads of every step of the run (default: OMP_NUM_THREADS when\n"
         "                 it is set, else the cores this process may use)\n"
         "  --map-format F text (default: the map as defined) or fits (one image per\n"
         "                 column, the trailer in the primary header, the doubles unrounded)\n"
         "  --precision N  significant digits of the map's numbers, 1 to 17 (default 6;\n"
         "                 17 writes every double so that it reads back to the same bits)\n"
         "  --targets F:L  only the target rows i from F to L - 1 (0-based), each against every\n"
         "                 source: a band map, written with 17 digits, whose lines are those of\n"
         "                 the whole map; python3 -m twistmap merge joins the bands into the\n"
         "                 whole run's map file, byte for byte\n"
         "  --progress     show progress on standard error even when it is not a terminal\n"
         "  --help         print this text and exit\n"
         "  --version      print the version and exit\n";
}

void printUsage(const mapProgram& program) {
  std::cout
      << "usage: " << program.name << " [options] " << program.arguments << "\n"
      << "  vx vy vz bx by bz  component tables: one number per line, x index fastest\n"
         "  nx ny              footpoints along x and y (each at least 2)\n"
         "  cellSizeX/Y        positive cell sizes; the map spacing is nx * cellSizeX / (nx - 1)\n"
         "  fieldThreshold     footpoints whose field magnitude is not above it are left "
         "out\n"
      << program.description << optionUsage();
}

// The reason and the usage text go to standard output, and the returned 2 is meant to be passed on
// as the exit status.
int usageError(const mapProgram& program, const std::string& reason) {
  std::cout << program.name << ": " << reason << "\n";
  printUsage(program);
  return 2;
}

// The map column (1-based) of record entry k: the sums follow the first four entries in order,
// but the potential-referenced map puts its two footpoint totals (columns 11, 12) before the
// entries from 10 on.
int mapColumn(const mapLayout& layout, int k) {
  // With the potential-referenced width, entry 9 is column 10 and entry 10 is column 13, skipping
  // the two totals. In other layouts entry 10 is simply column 11.
  return layout.recordWidth == potRecordWidth && k >= 10 ? k + 3 : k + 1;
}

// An approximate method's sums whose stated bound is large against the column's values: one
// warning line each on standard error.
void warnLooseColumns(const mapProgram& program, const recordTable& records, int threads) {
  const double relative = 1e-6;
  for (int k : looseEntries(records, relative, threads)) {
    double largest = 0.0;
    // The records lie one after another, so stepping by the width from k visits one entry of each
    // record. A NaN never replaces the maximum, because std::max keeps its first argument when the
    // comparison is false.
    for (size_t at = static_cast<size_t>(k); at < records.values.size();
         at += static_cast<size_t>(records.width)) {
      largest = std::max(largest, std::fabs(records.values[at]));
    }
    char text[256];
    std::snprintf(
        text, sizeof text,
        "%s: warning: map column %d may be off by up to %.3g, more than %g of its largest "
        "value %.3g (the fft method's error bound); --method exact gives the exact sums",
        program.name, mapColumn(program.layout, k), records.errorBound[static_cast<size_t>(k)],
        relative, largest);
    std::cerr << text << "\n";
  }
}

void reportMapFailure(const char* program, const std::string& path, const std::string& reason) {
  std::cerr << program << ": cannot write map file '" << path << "': " << reason << "\n";
}

// Rounds to whole seconds before splitting, so 59.6 gives "1:00" and not "0:60". 65 gives "1:05"
// and 3725 gives "1:02:05".
std::string clockText(double seconds) {
  const long s = std::lround(seconds);
  char text[32];
  if (s >= 3600) {
    std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", s / 3600, (s / 60) % 60, s % 60);
  } else {
    std::snprintf(text, sizeof text, "%ld:%02ld", s / 60, s % 60);
  }
  return text;
}

// Progress of a sweep on standard error: a line redrawn in place on a terminal (four times a
// second at most), one line a second otherwise, and the final state once the sweep is over.
// Time is counted from the sweep's first report. The phases of the run around the sweep
// (reading, building the grids, writing) get a line each, timed from the start of the run.
// Standard output is never touched.
class progressDisplay {
public:
  explicit progressDisplay(bool terminal) : inPlace(terminal) {}

  void update(long long done, long long total) {
    const clock::time_point now = clock::now();
    if (!started) {
      started   = true;
      start     = now;
      // A first report may arrive with work already done. The estimate of the time left counts
      // only what is finished after it, since the clock starts here too.
      firstDone = done;
      // Dating the last display one second back lets the first report through the rate limit below
      // in both modes.
      last      = now - std::chrono::seconds(1);
    }
    lastTotal = total;
    // The limit does not apply once done reaches total, so the completed state is shown however
    // soon it follows the previous line.
    if (done < total &&
        std::chrono::duration<double>(now - last).count() < (inPlace ? 0.25 : 1.0)) {
      return;
    }
    last = now;
    show(done, total, now);
  }

  /// Shows the final state (when anything was shown, or always with always set) and ends the
  /// redrawn line.
  void finish(bool always) {
    // A sweep that never reported leaves started false, and then nothing is drawn, whatever always
    // says.
    if (started && (shown || always)) {
      show(lastTotal, lastTotal, clock::now());
    }
    endLine();
  }

  /// Ends a redrawn line when the sweep failed, without showing it as done.
  void abandon() { endLine(); }

  /// Shows, on a line of its own, that the run enters a phase, with the time since the run
  /// began.
  void phase(const char* name) {
    const double elapsed = std::chrono::duration<double>(clock::now() - runStart).count();
    // Closes a redrawn line first; otherwise the phase text would be appended to the sweep's line.
    endLine();
    std::fprintf(stderr, "%s at %.2f s\n", name, elapsed);
  }

private:
  using clock = std::chrono::steady_clock;

  void show(long long done, long long total, clock::time_point now) {
    const double elapsed = std::chrono::duration<double>(now - start).count();
    // An empty sweep counts as complete, which also avoids dividing by zero.
    const double share   = total > 0 ? static_cast<double>(done) / static_cast<double>(total) : 1.0;
    std::string left     = "?";
    if (done >= total) {
      left = clockText(0.0);
    } else if (done > firstDone) {
      // Scales the elapsed time by work left over work done since the first report. With a first
      // report at 100 of 1000 and 400 reached after 30 s, it is 30 * 600 / 300 = 60 s, shown as
      // "1:00". Until done passes firstDone there is no rate, and the text stays "?".
      left = clockText(elapsed * static_cast<double>(total - done) /
                       static_cast<double>(done - firstDone));
    }
    // The carriage return goes back to the start of the line, and the trailing spaces cover the
    // end of a slightly longer previous text.
    std::fprintf(stderr, "%ssweep %5.1f %%  elapsed %s  left %s%s", inPlace ? "\r" : "",
                 100.0 * share, clockText(elapsed).c_str(), left.c_str(), inPlace ? "   " : "\n");
    shown    = true;
    lineOpen = inPlace;
  }

  void endLine() {
    if (lineOpen) {
      std::fputc('\n', stderr);
      lineOpen = false;
    }
  }

  bool inPlace;
  bool started        = false;
  bool shown          = false;
  bool lineOpen       = false; // a redrawn line waits for its line feed
  long long firstDone = 0;
  long long lastTotal = 0;
  clock::time_point start;
  clock::time_point last;
  // Set when the display is constructed, so phase times include the work before the sweep, unlike
  // start, which waits for the first report.
  clock::time_point runStart = clock::now();
};

} // namespace

// Fills options from left to right and stops at the first error, leaving what was already parsed
// in place. --help and --version only set flags: a bad option after them is still an error.
// Positional words keep their order, which the later checks rely on to index them.
bool parseOptions(int argc, char** argv, runOptions& options, std::string& error) {
  // A build without the exact method falls back to literal as its default. Asking for an
  // unavailable method by name is an error instead, as tested below.
  options.method =
      sweepMethodAvailable(sweepMethod::exact) ? sweepMethod::exact : sweepMethod::literal;
  bool optionsEnded = false;
  for (int k = 1; k < argc; k++) {
    const std::string word = argv[k];
    // After "--" even "--help" is a positional argument; before it, negative numbers pass through
    // here as well.
    if (optionsEnded || !isOptionWord(word)) {
      options.positional.push_back(word);
      continue;
    }
    if (word == "--") {
      optionsEnded = true;
      continue;
    }
    std::string value;
    long number = 0;
    if (word == "--help") {
      options.help = true;
    } else if (word == "--version") {
      options.version = true;
    } else if (word == "--progress") {
      options.progress = true;
    } else if (isOption(word, "--precision")) {
      if (!optionValue(argc, argv, k, word, "--precision", value, error)) {
        return false;
      }
      if (!parseInteger(value, minMapPrecision, maxMapPrecision, number)) {
        error = "--precision takes a whole number from 1 to 17, not '" + value + "'";
        return false;
      }
      options.precision      = static_cast<int>(number);
      // Remembers that the number was asked for: runMapProgram refuses an explicit precision below
      // the maximum for a band map but silently raises the default.
      options.precisionGiven = true;
    } else if (isOption(word, "--threads")) {
      if (!optionValue(argc, argv, k, word, "--threads", value, error)) {
        return false;
      }
      if (!parseInteger(value, 1, maxThreads, number)) {
        error = "--threads takes a whole number from 1 to " + std::to_string(maxThreads) +
                ", not '" + value + "'";
        return false;
      }
      options.threads = static_cast<int>(number);
    } else if (isOption(word, "--map-format")) {
      if (!optionValue(argc, argv, k, word, "--map-format", value, error)) {
        return false;
      }
      if (value != "text" && value != "fits") {
        error = "--map-format takes text or fits, not '" + value + "'";
        return false;
      }
      options.fitsMap = value == "fits";
    } else if (isOption(word, "--targets")) {
      if (!optionValue(argc, argv, k, word, "--targets", value, error)) {
        return false;
      }
      const size_t colon = value.find(':');
      long last          = 0;
      // The colon test comes first because the substrings depend on it. LAST is exclusive, so
      // "0:10" selects rows 0 to 9 and "5:5" is refused as empty. Whether LAST fits the grid is
      // checked in runMapProgram, once nx is known.
      if (colon == std::string::npos || !parseInteger(value.substr(0, colon), 0, INT_MAX, number) ||
          !parseInteger(value.substr(colon + 1), 1, INT_MAX, last) || number >= last) {
        error =
            "--targets takes FIRST:LAST, whole numbers with 0 <= FIRST < LAST, not '" + value + "'";
        return false;
      }
      options.firstRow = static_cast<int>(number);
      options.lastRow  = static_cast<int>(last);
    } else if (isOption(word, "--method")) {
      if (!optionValue(argc, argv, k, word, "--method", value, error)) {
        return false;
      }
      if (!parseSweepMethod(value, options.method)) {
        error = "--method takes literal, exact or fft, not '" + value + "'";
        return false;
      }
      if (!sweepMethodAvailable(options.method)) {
        error = "--method " + value + " is not available in this build";
        return false;
      }
    } else if (isOption(word, "--exclude")) {
      if (!optionValue(argc, argv, k, word, "--exclude", value, error)) {
        return false;
      }
      if (!parseExclusionRule(value, options.exclude)) {
        error = "--exclude takes rowcol or target, not '" + value + "'";
        return false;
      }
    } else if (isOption(word, "--projection")) {
      if (!optionValue(argc, argv, k, word, "--projection", value, error)) {
        return false;
      }
      if (!parseVelocityProjection(value, options.projection)) {
        error = "--projection takes scaled, perpendicular or none, not '" + value + "'";
        return false;
      }
    } else {
      // Also reached by flags given a value, such as "--help=1", since the flags are compared as
      // whole words.
      error = "unknown option '" + word + "'";
      return false;
    }
  }
  return true;
}

namespace {

// How a grid argument was read, for messages: "'1e9' reads as 1".
template <typename number> std::string readAs(const std::string& text, number value) {
  std::ostringstream out;
  out << "'" << text << "' reads as " << value;
  return out.str();
}

} // namespace

// Estimates the peak as the larger of two moments: the inputs all held, or the sweep's working
// memory beside the inputs that remain after the release. With 10000 footpoints, 48 input bytes
// each and 24 of them freed, that is the larger of 480000 and 240000 plus the working bytes. Using
// doubles keeps nx * ny from overflowing an integer.
double runMemoryBytes(double inputBytesPerFootpoint, double freedBytesPerFootpoint,
                      sweepMethod method, int recordWidth, long long nx, long long ny) {
  const double n = static_cast<double>(nx) * static_cast<double>(ny);
  return std::max(n * inputBytesPerFootpoint,
                  n * (inputBytesPerFootpoint - freedBytesPerFootpoint) +
                      sweepWorkingBytes(method, recordWidth, nx, ny));
}

bool convertGridArguments(const std::vector<std::string>& positional, double inputBytesPerFootpoint,
                          sweepMethod method, int recordWidth, gridArguments& grid,
                          std::string& error, double freedBytesPerFootpoint) {
  // The leading number of each text counts and the rest is ignored, as strtol and strtod do;
  // a text with no leading number at all is refused.
  const char* names[] = {"nx", "ny", "cellSizeX", "cellSizeY", "fieldThreshold"};
  long counts[2]      = {0, 0};
  double reals[3]     = {0.0, 0.0, 0.0};
  for (size_t k = 0; k < 5; k++) {
    // The first six positionals are the component tables, so the numbers are entries 6 to 10. The
    // caller must have checked the argument count before this indexing.
    const std::string& text = positional[6 + k];
    char* end               = nullptr;
    if (k < 2) {
      counts[k] = std::strtol(text.c_str(), &end, 10);
    } else {
      reals[k - 2] = std::strtod(text.c_str(), &end);
    }
    // An end pointer still at the start means no number was converted, which sets "abc" apart from
    // a genuine 0.
    if (end == text.c_str()) {
      error = std::string(names[k]) + " must be a number, not '" + text + "'";
      return false;
    }
  }
  const long nx = counts[0];
  const long ny = counts[1];
  // A one-wide grid has no spacing and no footpoint outside the excluded row and column.
  if (nx < 2 || nx > INT_MAX || ny < 2 || ny > INT_MAX) {
    error = "nx and ny must be whole numbers from 2 to " + std::to_string(INT_MAX) + ": nx " +
            readAs(positional[6], nx) + ", ny " + readAs(positional[7], ny);
    return false;
  }
  for (size_t k = 0; k < 2; k++) {
    const double extent = static_cast<double>(counts[k]) * reals[k];
    // Written as a negated comparison so that NaN is refused too. The extent is tested separately
    // because a finite size can still overflow: 1e308 times 1000 is infinite.
    if (!(reals[k] > 0.0) || !std::isfinite(reals[k]) || !std::isfinite(extent)) {
      error = std::string("cell sizes must be positive finite numbers, with n times the size "
                          "finite: ") +
              names[2 + k] + " " + readAs(positional[8 + k], reals[k]);
      return false;
    }
  }
  // Zero and negative thresholds pass; only infinities and NaN are refused.
  if (!std::isfinite(reals[2])) {
    error = "fieldThreshold must be a finite number: " + readAs(positional[10], reals[2]);
    return false;
  }
  // The grid is filled before the memory test, so it may hold values although the function then
  // returns false.
  grid.cellSizeX      = reals[0];
  grid.cellSizeY      = reals[1];
  grid.fieldThreshold = reals[2];
  grid.nx             = static_cast<int>(nx);
  grid.ny             = static_cast<int>(ny);
  const double needed =
      runMemoryBytes(inputBytesPerFootpoint, freedBytesPerFootpoint, method, recordWidth, nx, ny);
  const memoryLimit memory = usableMemory();
  // A limit that is not positive counts as unknown, and the grid is then accepted without a memory
  // check.
  if (memory.bytes > 0 && needed > memory.bytes) {
    error = "a " + std::to_string(nx) + " x " + std::to_string(ny) + " grid needs about " +
            formatBytes(needed) + ", more than the " + formatBytes(memory.bytes) + " of the " +
            memory.source;
    return false;
  }
  return true;
}

// The lengths are n times the cell size while the spacing divides them by n - 1, so the spacing
// exceeds the cell size: 5 cells of 2 give a length of 10 and a spacing of 2.5.
sweepGeometry mapGeometry(const gridArguments& grid) {
  sweepGeometry geometry;
  geometry.xOrigin = 0.0;
  geometry.yOrigin = 0.0;
  geometry.xLength = grid.nx * grid.cellSizeX;
  geometry.yLength = grid.ny * grid.cellSizeY;
  geometry.nx      = grid.nx;
  geometry.ny      = grid.ny;
  return geometry;
}

std::string distanceFloorWarning(const gridArguments& grid, exclusionRule exclude) {
  const sweepGeometry geometry = mapGeometry(grid);
  // The kernel's spacing and its squared distances, as it forms them.
  const double dx = geometry.xLength / (geometry.nx - 1);
  const double dy = geometry.yLength / (geometry.ny - 1);
  // When the row and column are excluded, the closest remaining pair is diagonal; otherwise it is
  // a neighbour along one axis. With both spacings 8e-7 the diagonal gives 1.28e-12 and no
  // warning, while the single axis gives 6.4e-13 and a warning.
  const double nearest =
      exclude == exclusionRule::rowColumn ? dx * dx + dy * dy : std::min(dx * dx, dy * dy);
  if (nearest > 1e-12) {
    return std::string();
  }
  std::ostringstream text;
  text << "the spacing (" << dx << ", " << dy
       << ") puts neighbouring footpoints within the 1e-12 floor on the squared distance: "
          "their pairs are left out of every sum (give cell sizes in larger units)";
  return text.str();
}

namespace {

// Set before the terminate handler is installed, since endOnUncaught prints it. Only the pointer
// is kept, so the name must outlive the run.
const char* runningProgram = "";

// The display of the running program, when progress is shown.
progressDisplay* shownProgress = nullptr;

// Building the longer message allocates, which may fail again at this moment; the inner catch then
// settles for the text so far.
std::string outOfMemory() {
  std::string text = "out of memory";
  try {
    const memoryLimit usable = usableMemory();
    if (usable.bytes > 0) {
      text += ": this run needs more than the " + formatBytes(usable.bytes) + " of the " +
              usable.source;
    }
  } catch (const std::bad_alloc&) {
    // The short message then.
  }
  return text;
}

// Ends the process when an exception leaves a parallel region or a thread, where no caller can
// catch it: one line on standard error, the temporary files removed, status 1.
[[noreturn]] void endOnUncaught() {
  // Several threads of a parallel region may fail at once: the first one reports and ends the
  // process, the others wait for that.
  static std::atomic<bool> ending{false};
  // exchange returns the previous value, so exactly one thread sees false and goes on. The others
  // sleep in the loop until the process ends.
  if (ending.exchange(true)) {
    for (;;) {
      ::pause();
    }
  }
  atomicFile::removePending();
  const char* reason = "ended by an unexpected failure";
  // Declared outside the try blocks because reason may point into it until the message is printed.
  std::string text;
  // There is no current exception when terminate was reached some other way; the generic reason is
  // then used.
  if (const std::exception_ptr failure = std::current_exception()) {
    try {
      std::rethrow_exception(failure);
    } catch (const std::bad_alloc&) {
      try {
        text = outOfMemory();
      } catch (...) {
        text.clear();
      }
      reason = text.empty() ? "out of memory" : text.c_str();
    } catch (const std::exception& e) {
      reason = e.what();
    } catch (...) {
      // The generic reason.
    }
  }
  std::fprintf(stderr, "%s: %s\n", runningProgram, reason);
  std::fflush(stderr);
  // Leaves without running destructors or exit handlers, which could touch data that other threads
  // are still using. Since this need not flush the streams, standard error is flushed just before.
  std::_Exit(1);
}

} // namespace

namespace {

const char* methodName(sweepMethod method) {
  switch (method) {
  case sweepMethod::literal:
    return "literal";
  case sweepMethod::exact:
    return "exact";
  case sweepMethod::fft:
    return "fft";
  }
  return "";
}

// The map as FITS, with the WCS of the first input table that is a FITS image carrying one.
bool writeFitsFile(atomicFile& file, const mapProgram& program, const runOptions& options,
                   const gridArguments& grid, const recordTable& records, std::string& error) {
  fitsMapHeader header;
  header.program   = program.name;
  header.method    = methodName(options.method);
  header.exclude   = options.exclude == exclusionRule::target ? "target" : "rowcol";
  header.threshold = grid.fieldThreshold;
  for (size_t input : program.inputs) {
    // Stops at the first input that yields cards, so later tables are not consulted. If none does,
    // the cards stay empty and the map is written without them.
    header.cards = readTableWcsCards(options.positional[input]);
    if (!header.cards.empty()) {
      break;
    }
  }
  return writeFitsMap(file, records.values, program.layout, grid.nx, grid.ny, header, error,
                      options.threads);
}

} // namespace

void showRunPhase(const char* phase) {
  if (shownProgress != nullptr) {
    shownProgress->phase(phase);
  }
}

std::vector<componentTable> readInputTables(const std::vector<tableInput>& inputs, int nx, int ny,
                                            int threads) {
  const size_t count = inputs.size();
  std::vector<componentTable> tables(count);
  // Each table has its own text buffers, so threads never mix their lines; the text is printed
  // after the reading, in input order.
  std::vector<std::ostringstream> console(count), warnings(count);
  std::vector<std::exception_ptr> failures(count);
  std::vector<int> tableThreads(count, 1);
  std::atomic<size_t> next{0};
  const auto work = [&] {
    // The atomic increment gives each index to one thread only. As the vectors are sized
    // beforehand, workers write to separate elements and need no lock.
    for (size_t k = next++; k < count; k = next++) {
      try {
        const tableInput& input = inputs[k];
        std::function<void()> afterOpen;
        if (input.echoPath) {
          afterOpen = [&console, &input, k] { console[k] << input.path << "\n"; };
        }
        tables[k] = readComponentTable(input.path, input.label, nx, ny, console[k], warnings[k],
                                       afterOpen, tableThreads[k]);
      } catch (...) {
        // An exception leaving a thread would end the process, so it is stored and rethrown below
        // on the calling thread.
        failures[k] = std::current_exception();
      }
    }
  };
  // Each table is read by a thread of its own, from its own file, and the threads left over go
  // to the tables with the most bytes per thread, which read their files in ranges: the
  // readers share nothing but the counter that hands out the tables.
  const size_t allowed = static_cast<size_t>(resolveThreads(threads));
  const size_t readers = std::min(count, allowed);
  std::vector<double> bytes(count, 0.0);
  for (size_t k = 0; k < count; k++) {
    struct stat about {};
    // A path that cannot be examined, or is not a regular file such as a pipe, keeps size 0 and
    // attracts no extra threads. A missing file is not reported here but left to the reader.
    if (::stat(inputs[k].path.c_str(), &about) == 0 && S_ISREG(about.st_mode)) {
      bytes[k] = static_cast<double>(about.st_size);
    }
  }
  // Gives out the spare threads one at a time, each to the table with the most bytes per thread at
  // that point. With 4 threads for files of 600 and 100 bytes, both spares go to the first: 600
  // against 100, then 300 against 100. Ties go to the earlier table.
  for (size_t spare = allowed > count ? allowed - count : 0; spare > 0 && count > 0; spare--) {
    size_t most = 0;
    for (size_t k = 1; k < count; k++) {
      if (bytes[k] / tableThreads[k] > bytes[most] / tableThreads[most]) {
        most = k;
      }
    }
    if (bytes[most] <= 0.0) {
      break; // no file to read in ranges
    }
    tableThreads[most]++;
  }
  runOnThreads(readers, work);
  for (size_t k = 0; k < count; k++) {
    // The first failure in input order is the one rethrown, whichever thread failed first. Text of
    // the tables before it has been printed; its own and that of later tables is dropped.
    if (failures[k]) {
      std::rethrow_exception(failures[k]);
    }
    std::cout << console[k].str();
    std::cerr << warnings[k].str();
  }
  return tables;
}

void releaseTables(std::vector<componentTable>& tables) {
  // Swapping with an empty temporary frees the vector's storage as well as its tables, where
  // clear() would keep the capacity. On glibc the trim then offers the freed heap back to the
  // system.
  std::vector<componentTable>().swap(tables);
#ifdef __GLIBC__
  ::malloc_trim(0);
#endif
}

// The order of the steps matters: cheap checks come first, the output is opened before the
// computation, and the map is committed only when its contents are complete. compute receives the
// raw positionals along with the converted grid, and may report failure by throwing.
int runMapProgram(const mapProgram& program, int argc, char** argv, const mapComputation& compute) {
  // First of all: a closed standard descriptor would be taken by the next file opened, and
  // console lines would land in it.
  if (!openStandardDescriptors()) {
    std::fprintf(stderr, "%s: cannot open /dev/null for a closed standard descriptor\n",
                 program.name);
    return 1;
  }
  // Installed before any temporary file exists, so there is no moment at which a signal could
  // leave one behind unhandled.
  atomicFile::removeOnSignals();
  runningProgram = program.name;
  std::set_terminate(endOnUncaught);

  runOptions options;
  std::string error;
  if (!parseOptions(argc, argv, options, error)) {
    return usageError(program, error);
  }
  // Answered before the argument count is checked, so that "--help" works with nothing else on the
  // line.
  if (options.help) {
    printUsage(program);
    return 0;
  }
  if (options.version) {
    std::cout << program.name << " " << TWIST_VERSION << "\n";
    return 0;
  }
  // The indexing of the positionals from here on, by fixed position or through program.inputs and
  // program.mapArgument, depends on this count.
  if (options.positional.size() != program.argumentCount) {
    return usageError(program, "takes " + std::to_string(program.argumentCount) +
                                   " arguments, got " + std::to_string(options.positional.size()));
  }
  gridArguments grid;
  if (!convertGridArguments(options.positional, program.inputBytesPerFootpoint, options.method,
                            program.layout.recordWidth, grid, error,
                            program.freedBytesPerFootpoint)) {
    return usageError(program, error);
  }
  // lastRow is exclusive, so a value equal to nx is allowed and means up to the last row.
  if (options.lastRow > grid.nx) {
    return usageError(program, "--targets " + std::to_string(options.firstRow) + ":" +
                                   std::to_string(options.lastRow) + " goes past the grid's " +
                                   std::to_string(grid.nx) + " rows");
  }
  if (options.lastRow >= 0 && options.fitsMap) {
    return usageError(program, "a band map (--targets) is a text map, for the merge of bands; "
                               "leave out --map-format fits");
  }
  if (options.lastRow >= 0) {
    // The merge of band maps sums the trailer again from the lines: they must hold the doubles.
    if (options.precisionGiven && options.precision != maxMapPrecision) {
      return usageError(program, "a band map (--targets) is written with 17 digits, so that the "
                                 "merged map is the whole run's; leave out --precision");
    }
    options.precision = maxMapPrecision;
  }
  const std::string& mapPath = options.positional[program.mapArgument];
  if (mapPath.empty()) {
    return usageError(program, "the map path is empty");
  }
  for (size_t input : program.inputs) {
    // Checked before the output is opened, so that a mistyped map path cannot cost the user an
    // input table.
    if (namesSameFile(mapPath, options.positional[input])) {
      return usageError(program, "the map '" + mapPath + "' is the input table '" +
                                     options.positional[input] + "'");
    }
  }

  // The map's path is checked, and its temporary file made, before hours of sweeping.
  pendingMapFile map;
  atomicFile fitsMap;
  // Just one of the two files is opened, chosen by fitsMap; the writing and the commit below
  // repeat the same test and must agree with it.
  if (!(options.fitsMap ? fitsMap.open(mapPath, error) : map.open(mapPath, error))) {
    reportMapFailure(program.name, mapPath, error);
    return 1;
  }

  // Under an address-space limit every thread's stack and malloc arena count: fewer threads
  // where the limit leaves no room for more, rather than a failure inside the OpenMP runtime.
  const int fitting = threadsWithinAddressSpace(
      options.threads,
      runMemoryBytes(program.inputBytesPerFootpoint, program.freedBytesPerFootpoint, options.method,
                     program.layout.recordWidth, grid.nx, grid.ny));
  if (fitting != options.threads) {
    // The warning appears only when a positive thread count was requested; otherwise the count is
    // lowered silently.
    if (options.threads > 0) {
      std::cerr << program.name << ": warning: " << fitting << " threads instead of "
                << options.threads << ": the address-space limit leaves room for no more\n";
    }
    options.threads = fitting;
  }
  const std::string floorWarning = distanceFloorWarning(grid, options.exclude);
  if (!floorWarning.empty()) {
    std::cerr << program.name << ": warning: " << floorWarning << "\n";
  }

  std::cout << grid.fieldThreshold << "\n" << std::flush;

  sweepOptions sweep;
  sweep.method        = options.method;
  sweep.threads       = options.threads;
  sweep.exclude       = options.exclude;
  sweep.firstRow      = options.firstRow;
  sweep.lastRow       = options.lastRow;
  const bool terminal = ::isatty(STDERR_FILENO) == 1;
  progressDisplay display(terminal);
  // Without a terminal or --progress no callback is installed and shownProgress stays null, so the
  // phases are silent too.
  if (terminal || options.progress) {
    // Captures the display by reference, so sweep must not be used after display is gone.
    sweep.progress = [&display](long long done, long long total) { display.update(done, total); };
    shownProgress  = &display;
  }
  // Clears the pointer on each way out of the function. Being declared after display, it is
  // destroyed first, so shownProgress never refers to a dead object.
  struct forgetDisplay {
    ~forgetDisplay() { shownProgress = nullptr; }
  } forget;
  try {
    const recordTable records = compute(options.positional, grid, sweep, options.projection);
    // Ends the redrawn line before the warnings below, which also go to standard error.
    display.finish(options.progress);
    warnLooseColumns(program, records, options.threads);

    std::cout << "escaped ?\n" << std::flush;
    showRunPhase("writing the map");
    // For FITS this writes the whole file contents; for text only the records, whose trailer
    // follows after the try block. A failure returns without a commit.
    if (options.fitsMap ? !writeFitsFile(fitsMap, program, options, grid, records, error)
                        : !map.writeRecords(records.values, program.layout, options.precision,
                                            error, options.threads)) {
      reportMapFailure(program.name, mapPath, error);
      return 1;
    }
  } catch (const std::bad_alloc&) {
    // Closes a half-drawn progress line so that the message starts on its own line. bad_alloc is
    // caught ahead of std::exception, its base class, to add the memory limit to the message.
    display.abandon();
    std::cerr << program.name << ": " << outOfMemory() << "\n";
    return 1;
  } catch (const std::exception& e) {
    display.abandon();
    std::cerr << program.name << ": " << e.what() << "\n";
    return 1;
  }
  std::cout << "escaped for loop?\n" << std::flush;
  // && binds tighter than ?:, and || is evaluated left to right: a text map gets its trailer and
  // then its commit, which is skipped if the trailer fails. A FITS map only needs the commit.
  if (options.fitsMap ? !fitsMap.commit(error)
                      : !map.writeTrailer(options.precision, error) || !map.commit(error)) {
    reportMapFailure(program.name, mapPath, error);
    return 1;
  }
  showRunPhase("map written");
  std::cout << "all done? \n" << std::flush;
  return 0;
}
