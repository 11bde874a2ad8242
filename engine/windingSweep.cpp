/*
 * Chooses which sweep computes the winding records of a footpoint grid and refuses any request it
 * cannot honour before work starts. Both sweep entry points follow one path: the method is checked
 * against what the build contains, the grids against the geometry and the row band against nx,
 * then the call goes to the exact, fft or literal sweep. Failed checks throw
 * std::invalid_argument, while the two name parsers report failure by returning false. The
 * remaining functions help around a sweep: one picks out record entries whose error bound is too
 * large for their values, another estimates memory.
 */
#include "engine/windingSweep.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstddef>
#include <stdexcept>
#include <string>

#include "engine/sweepLiteral.h"
#include "host/hostLimits.h"
#ifdef TWIST_HAVE_LANES
#include "engine/sweepLanes.h"
#endif
#ifdef TWIST_HAVE_FFT
#include "engine/sweepFft.h"
#endif

// The two flags are fixed at build time by the TWIST_HAVE macros, while literal needs none and is
// available in every build. A value outside the enum matches no term and gives false, which
// checkMethod relies on to refuse it.
bool sweepMethodAvailable(sweepMethod method) {
  bool lanes = false;
  bool fft   = false;
#ifdef TWIST_HAVE_LANES
  lanes = true;
#endif
#ifdef TWIST_HAVE_FFT
  fft = true;
#endif
  return method == sweepMethod::literal || (method == sweepMethod::exact && lanes) ||
         (method == sweepMethod::fft && fft);
}

// Matches the exact, case-sensitive spelling and writes method only on success, so a caller's
// earlier value survives an unknown name. Availability is not tested here: "fft" parses even in a
// build without it, and checkMethod refuses it when a sweep is asked for.
bool parseSweepMethod(const std::string& name, sweepMethod& method) {
  if (name == "literal") {
    method = sweepMethod::literal;
  } else if (name == "exact") {
    method = sweepMethod::exact;
  } else if (name == "fft") {
    method = sweepMethod::fft;
  } else {
    return false;
  }
  return true;
}

bool parseExclusionRule(const std::string& name, exclusionRule& rule) {
  if (name == "rowcol") {
    rule = exclusionRule::rowColumn;
  } else if (name == "target") {
    rule = exclusionRule::target;
  } else {
    return false;
  }
  return true;
}

namespace {

// Rows are tested one by one because each is a separate vector and could differ in length. With nx
// = 3 and ny = 4, rows of 4, 4 and 5 points fail at i = 2. The casts need nx and ny to be
// non-negative, so checkGeometry has to run first.
void checkGrid(const footpointGrid& grid, const sweepGeometry& geometry, const char* name) {
  bool ok = grid.size() == static_cast<size_t>(geometry.nx);
  for (size_t i = 0; ok && i < grid.size(); i++) {
    ok = grid[i].size() == static_cast<size_t>(geometry.ny);
  }
  if (!ok) {
    throw std::invalid_argument(std::string("sweep: ") + name + " does not hold " +
                                std::to_string(geometry.nx) + " rows of " +
                                std::to_string(geometry.ny) + " points");
  }
}

// A sweep runs the method it was asked for or none: a method this build left out (or a value
// that names no method) is refused, never replaced by another.
void checkMethod(sweepMethod method) {
  if (sweepMethodAvailable(method)) {
    return;
  }
  // Reached only for a method that is not available, so the exact and fft cases mean the build
  // lacks them. Literal has always returned above, which leaves default for values outside the
  // enum.
  switch (method) {
  case sweepMethod::exact:
    throw std::invalid_argument("sweep: method exact is not available in this build (built "
                                "without the vectorised sweep)");
  case sweepMethod::fft:
    throw std::invalid_argument("sweep: method fft is not available in this build (built without "
                                "FFTW3)");
  default:
    throw std::invalid_argument("sweep: " + std::to_string(static_cast<int>(method)) +
                                " names no method");
  }
}

void checkGeometry(const sweepGeometry& geometry) {
  if (geometry.nx < 1 || geometry.ny < 1) {
    throw std::invalid_argument("sweep: a grid needs nx >= 1 and ny >= 1, not " +
                                std::to_string(geometry.nx) + " x " + std::to_string(geometry.ny));
  }
}

#ifdef TWIST_HAVE_FFT
// The fft method transforms the whole grid at once: it computes every record and keeps the
// band's.
template <typename grids, typename sweep>
recordTable fftBand(const grids& g, const sweepGeometry& geometry, double fieldThreshold,
                    const sweepOptions& options, sweep run) {
  const auto [first, last] = sweepTargetRows(options, geometry.nx);
  if (first == 0 && last == geometry.nx) {
    return run(g, geometry, fieldThreshold, options);
  }
  // A last row of -1 stands for nx, so this copy asks for every row while keeping the caller's
  // other options.
  sweepOptions whole = options;
  whole.firstRow     = 0;
  whole.lastRow      = -1;
  recordTable table  = run(g, geometry, fieldThreshold, whole);
  const size_t row   = static_cast<size_t>(table.ny) * static_cast<size_t>(table.width);
  // The tail goes before the head because both offsets count from the start of the whole table.
  // For nx = 10, a row of 40 doubles and the band 3:7, this drops doubles 280 to 399, then the
  // next erase drops the first 120, leaving the 160 of rows 3 to 6.
  table.values.erase(table.values.begin() +
                         static_cast<std::ptrdiff_t>(row * static_cast<size_t>(last)),
                     table.values.end());
  table.values.erase(table.values.begin(),
                     table.values.begin() +
                         static_cast<std::ptrdiff_t>(row * static_cast<size_t>(first)));
  // Erasing keeps the vector's capacity, so without this request a narrow band could go on holding
  // the whole grid's memory.
  table.values.shrink_to_fit();
  // The first record left belongs to row first, so firstRow and nx have to change together with
  // the values. The error bounds stay as the whole-grid run set them.
  table.firstRow = first;
  table.nx       = last - first;
  return table;
}
#endif

} // namespace

// Resolves the half-open band of target rows; any negative lastRow means up to nx. With nx = 10,
// 0:-1 gives {0, 10}, while 4:4 is refused as empty and 8:12 as running past the grid.
std::pair<int, int> sweepTargetRows(const sweepOptions& options, int nx) {
  const int first = options.firstRow;
  const int last  = options.lastRow < 0 ? nx : options.lastRow;
  if (first < 0 || first >= last || last > nx) {
    throw std::invalid_argument(
        "sweep: the target rows " + std::to_string(options.firstRow) + ":" +
        std::to_string(options.lastRow) +
        " are no band [first, last) with 0 <= first < last <= nx = " + std::to_string(nx));
  }
  return {first, last};
}

void checkSweepGrids(const obsGrids& grids, const sweepGeometry& geometry) {
  // Has to come first: a negative nx or ny would turn into a huge size_t in checkGrid.
  checkGeometry(geometry);
  checkGrid(grids.fieldGrid, geometry, "fieldGrid");
  checkGrid(grids.velocityGrid, geometry, "velocityGrid");
  checkGrid(grids.footpointVelocityGrid, geometry, "footpointVelocityGrid");
  checkGrid(grids.alignedVelocityGrid, geometry, "alignedVelocityGrid");
}

void checkSweepGrids(const potGrids& grids, const sweepGeometry& geometry) {
  checkGeometry(geometry);
  checkGrid(grids.fieldGrid, geometry, "fieldGrid");
  checkGrid(grids.velocityGrid, geometry, "velocityGrid");
  checkGrid(grids.nonPotFootpointVelocityGrid, geometry, "nonPotFootpointVelocityGrid");
  checkGrid(grids.nonPotAlignedVelocityGrid, geometry, "nonPotAlignedVelocityGrid");
  checkGrid(grids.potFootpointVelocityGrid, geometry, "potFootpointVelocityGrid");
  checkGrid(grids.potAlignedVelocityGrid, geometry, "potAlignedVelocityGrid");
}

recordTable sweepWindingObs(const obsGrids& grids, const sweepGeometry& geometry,
                            double fieldThreshold, const sweepOptions& options) {
  checkMethod(options.method);
  checkSweepGrids(grids, geometry);
  // Called only for its exception; the resolved band is dropped, and the sweeps that need it work
  // it out again from the options.
  sweepTargetRows(options, geometry.nx);
#ifdef TWIST_HAVE_LANES
  if (options.method == sweepMethod::exact) {
    return sweepLanesObs(grids, geometry, fieldThreshold, options);
  }
#endif
#ifdef TWIST_HAVE_FFT
  if (options.method == sweepMethod::fft) {
    return fftBand(grids, geometry, fieldThreshold, options, sweepFftObs);
  }
#endif
  // Holds because checkMethod let through only methods this build contains, and the exact and fft
  // branches have returned by now.
  assert(options.method == sweepMethod::literal);
  return sweepLiteral(
      obsRecordWidth, geometry, options, [&](const windingKernel& kernel, int& i, int& j) {
        // The kernel takes the grids in another order than checkSweepGrids lists them. They all
        // pass as footpointGrid there, so the compiler may not notice a swapped pair.
        return kernel.getWindingObs(i, j, grids.footpointVelocityGrid, grids.fieldGrid,
                                    grids.velocityGrid, grids.alignedVelocityGrid, fieldThreshold);
      });
}

recordTable sweepWindingObsPot(const potGrids& grids, const sweepGeometry& geometry,
                               double fieldThreshold, const sweepOptions& options) {
  checkMethod(options.method);
  checkSweepGrids(grids, geometry);
  sweepTargetRows(options, geometry.nx);
#ifdef TWIST_HAVE_LANES
  if (options.method == sweepMethod::exact) {
    return sweepLanesObsPot(grids, geometry, fieldThreshold, options);
  }
#endif
#ifdef TWIST_HAVE_FFT
  if (options.method == sweepMethod::fft) {
    return fftBand(grids, geometry, fieldThreshold, options, sweepFftObsPot);
  }
#endif
  assert(options.method == sweepMethod::literal);
  return sweepLiteral(
      potRecordWidth, geometry, options, [&](const windingKernel& kernel, int& i, int& j) {
        // Each non-potential grid goes directly before its potential counterpart, with the field
        // and velocity grids between the two pairs.
        return kernel.getWindingObsPot(i, j, grids.nonPotFootpointVelocityGrid,
                                       grids.potFootpointVelocityGrid, grids.fieldGrid,
                                       grids.velocityGrid, grids.nonPotAlignedVelocityGrid,
                                       grids.potAlignedVelocityGrid, fieldThreshold);
      });
}

// Returns, in ascending order, the entries whose error bound exceeds relative times their largest
// magnitude over all records. With relative = 1e-6 and a largest value of 200 the limit is 2e-4,
// so a bound of 1e-3 is reported. An entry that is zero throughout has limit 0, and any positive
// bound makes it loose.
std::vector<int> looseEntries(const recordTable& table, double relative, int threads) {
  std::vector<int> loose;
  const size_t width   = static_cast<size_t>(table.width);
  // A table without error bounds gives 0 here and reports nothing; a width of 0 does too, which
  // keeps it out of the division below.
  const size_t entries = std::min(table.errorBound.size(), width);
  if (entries == 0) {
    return loose;
  }
  // One pass over the records for every entry's largest magnitude, in parallel: a maximum is
  // the same in any order, and a NaN compares false and is left out.
  const size_t count = table.values.size() / width;
  std::vector<double> largest(entries, 0.0);
  const int team = resolveThreads(threads); // NOLINT(clang-analyzer-deadcode.DeadStores)
#pragma omp parallel num_threads(team)
  {
    // Each thread gathers its own maxima, so the loop over the records needs no locking.
    std::vector<double> mine(entries, 0.0);
#pragma omp for schedule(static)
    for (std::ptrdiff_t r = 0; r < static_cast<std::ptrdiff_t>(count); r++) {
      const double* record = table.values.data() + static_cast<size_t>(r) * width;
      for (size_t k = 0; k < entries; k++) {
        const double v = std::fabs(record[k]);
        mine[k]        = v > mine[k] ? v : mine[k];
      }
    }
#pragma omp critical
    // Threads merge one at a time; unguarded, two could read the same old maximum and the smaller
    // write could win.
    for (size_t k = 0; k < entries; k++) {
      largest[k] = mine[k] > largest[k] ? mine[k] : largest[k];
    }
  }
  for (size_t k = 0; k < entries; k++) {
    if (table.errorBound[k] > relative * largest[k]) {
      loose.push_back(static_cast<int>(k));
    }
  }
  return loose;
}

// A method the build lacks breaks out of the switch and gets the literal estimate instead of an
// error. That estimate counts every double twice at 8 bytes: width 10 on a 1000 x 1000 grid gives
// 1.6e8 bytes. The product is formed in double from the left, so large grids do not overflow an
// integer.
double sweepWorkingBytes(sweepMethod method, int width, long long nx, long long ny) {
  switch (method) {
  case sweepMethod::literal:
    break;
  case sweepMethod::exact:
#ifdef TWIST_HAVE_LANES
    return sweepLanesWorkingBytes(width, nx, ny);
#else
    break;
#endif
  case sweepMethod::fft:
#ifdef TWIST_HAVE_FFT
    return sweepFftWorkingBytes(width, nx, ny);
#else
    break;
#endif
  }
  // The records and the workers' lists of them.
  return 2.0 * 8.0 * width * static_cast<double>(nx) * static_cast<double>(ny);
}
