// What both map programs share besides the reader, the sweep and the writer: the option words
// among the positional arguments, the numeric conversions of the grid arguments, the checks
// that refuse a bad command line before any file is read, the progress display, and the frame
// of a run around the program's own tables and grids (map file checked first, written last,
// failures of the computation caught at its edge).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "engine/footpointGrids.h"
#include "engine/windingSweep.h"
#include "io/mapFile.h"

/// Options and positional arguments of one program run.
struct runOptions {
  int precision         = 6; ///< significant digits of the map's numbers
  int threads           = 0; ///< threads of every step; 0: resolveThreads' default
  sweepMethod method    = sweepMethod::literal;
  exclusionRule exclude = exclusionRule::rowColumn; ///< sources each target's sums leave out
  /// What is done to the velocity before the grids are built.
  velocityProjection projection = velocityProjection::scaled;
  bool fitsMap                  = false; ///< --map-format fits: the map as a FITS file, not text
  bool progress = false; ///< progress on standard error even when it is not a terminal
  /// --targets FIRST:LAST: the band of target rows i in [firstRow, lastRow) whose map lines are
  /// written (lastRow -1: every row), each against every source of the grid.
  int firstRow        = 0;
  int lastRow         = -1;
  bool precisionGiven = false; ///< --precision was on the command line
  bool help           = false;
  bool version        = false; ///< --version: print the program's version and stop
  std::vector<std::string> positional;
};

/// Reads the option words and collects the positional arguments in their order. Options may
/// stand anywhere before "--", which ends them; a word starting with '-' is an option unless it
/// is "-" alone or a negative number ("-5", "-.5"). Returns false with error set on an unknown
/// option, a bad option value or a method this build lacks.
bool parseOptions(int argc, char** argv, runOptions& options, std::string& error);

/// The grid arguments: nx, ny by strtol (base 10) and the three doubles by strtod, converted in
/// that order from the leading number of each text (the rest of a text is ignored).
struct gridArguments {
  int nx                = 0;
  int ny                = 0;
  double cellSizeX      = 0.0;
  double cellSizeY      = 0.0;
  double fieldThreshold = 0.0;
};

/// Converts positional arguments 7 to 11 (1-based) and refuses, with a message that says what
/// was read: a text without a leading number; a grid with fewer than two footpoints along an
/// axis or one beyond the 32-bit range; a cell size that is not a positive finite number, or
/// whose extent (n times the cell size) is not finite; a threshold that is NaN or infinite; a
/// grid that would not fit in the memory this process may use (usableMemory() of
/// host/hostLimits.h): the larger of its tables and grids (inputBytesPerFootpoint each), held
/// while the grids are built, and of what the sweep holds, the grids (the input less the
/// freedBytesPerFootpoint of the tables freed before it) and its working set
/// (sweepWorkingBytes of the method for records recordWidth wide).
bool convertGridArguments(const std::vector<std::string>& positional, double inputBytesPerFootpoint,
                          sweepMethod method, int recordWidth, gridArguments& grid,
                          std::string& error, double freedBytesPerFootpoint = 0.0);

/// The memory the size check of convertGridArguments counts for an nx by ny grid.
double runMemoryBytes(double inputBytesPerFootpoint, double freedBytesPerFootpoint,
                      sweepMethod method, int recordWidth, long long nx, long long ny);

/// The kernel geometry of a map: origin (0, 0), extents nx * cellSizeX and ny * cellSizeY.
sweepGeometry mapGeometry(const gridArguments& grid);

/// A warning when the grid's spacing puts the nearest pairs the rule keeps (row or column
/// neighbours under exclusionRule::target, diagonal ones under rowColumn) within the kernel's
/// absolute 1e-12 floor on the squared distance, which then leaves them out of every sum; ""
/// when only the target itself lies within it. The floor stays as it is defined.
std::string distanceFloorWarning(const gridArguments& grid, exclusionRule exclude);

/// What a map program is, for the shared run frame.
struct mapProgram {
  const char* name;              ///< program name for messages
  const char* arguments;         ///< the positional part of the usage line
  const char* description;       ///< lines describing the arguments after fieldThreshold
  size_t argumentCount;          ///< positional arguments, no fewer and no more
  size_t mapArgument;            ///< 0-based position of the map path
  std::vector<size_t> inputs;    ///< 0-based positions of the input tables
  double inputBytesPerFootpoint; ///< tables and grids per footpoint, for the size check
  mapLayout layout;              ///< columns and trailer of the map
  /// Of the input, the tables per footpoint, which are freed before the sweep.
  double freedBytesPerFootpoint = 0.0;
};

/// Reads the program's tables, builds its grids (the velocity projected as projection says) and
/// runs its sweep with the given options, writing its own console lines; returns the records.
using mapComputation =
    std::function<recordTable(const std::vector<std::string>& arguments, const gridArguments& grid,
                              const sweepOptions& sweep, velocityProjection projection)>;

/// Shows on standard error that the run enters a phase ("reading the tables", ...) with the
/// seconds since the run began, when the run shows its progress (standard error a terminal, or
/// --progress); does nothing otherwise. The frame shows the sweep and the writing itself.
void showRunPhase(const char* phase);

/// An input table of a map program: its path, its label in messages, and whether its path is
/// printed on standard output once the file was opened (whether or not that succeeded).
struct tableInput {
  std::string path;
  std::string label;
  bool echoPath = false;
};

/// Reads the tables with readComponentTable (io/componentTable.h), several at once on at most
/// resolveThreads(threads) threads (host/hostLimits.h), the threads beyond one per table given
/// to the largest files, which are read in ranges; then prints, table by table in the order
/// given, its standard-output lines and its warnings: the same lines in the same order as
/// reading the tables one after another. A failure of any reader (std::bad_alloc) is rethrown
/// once all have ended, before anything is printed.
std::vector<componentTable> readInputTables(const std::vector<tableInput>& inputs, int nx, int ny,
                                            int threads);

/// Frees the tables and gives their memory back to the system before the sweep: the readers'
/// threads allocated them, and the allocator would otherwise keep their pages for those threads.
void releaseTables(std::vector<componentTable>& tables);

/// Runs a map program: descriptors 0 to 2 opened when closed, temporary files removed on the
/// signals of io/atomicFile.h; options and arguments (usage and status 2 when bad, among them
/// an empty map path and a map that is one of the input tables; 0 for --help); the map file
/// created before anything is read (status 1 with a line on standard error when it cannot be);
/// the threshold line, the computation, then "escaped ?", the records, "escaped for loop?",
/// the trailer, the atomic replacement of the map and "all done? ". An exception from the
/// computation or the writing (std::bad_alloc, std::invalid_argument, ...), even one that ends
/// the process from a parallel region, gives one line on standard error and status 1, the
/// temporary file removed. Returns the status.
int runMapProgram(const mapProgram& program, int argc, char** argv, const mapComputation& compute);
