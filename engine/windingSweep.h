// Whole-grid sweeps: the result record of every footpoint of a grid, for both record kinds.
// One entry per record kind, taking the grids of that kind as one struct (engine/footpointGrids.h);
// the method argument picks how the sums are evaluated. Records come back in footpoint order,
// (i, j) at index i * ny + j, whatever the method and the number of threads. A sweep may be asked
// for a band of target rows only (sweepOptions::firstRow, lastRow): its sums still run over every
// source of the grid, so each record of the band is the whole sweep's, bit for bit, and the band's
// records alone come back, (i, j) at (i - firstRow) * ny + j.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "coords/coordKit.h"
#include "engine/footpointGrids.h"
#include "kernel/windingKernel.h"

/// Doubles per record of getWindingObs (sweepWindingObs).
constexpr int obsRecordWidth = 10;
/// Doubles per record of getWindingObsPot (sweepWindingObsPot).
constexpr int potRecordWidth = 18;

/// How a sweep evaluates the sums.
enum class sweepMethod {
  literal, ///< a windingKernel per footpoint, as the reference defines the sums
  exact,   ///< vectorised across targets, the same doubles as literal, bit for bit
  fft,     ///< FFT correlations: approximate, within the error bound of sweepFft.h
};

/// Whether this build offers the method.
bool sweepMethodAvailable(sweepMethod method);

/// The method named "literal", "exact" or "fft"; false for any other name.
bool parseSweepMethod(const std::string& name, sweepMethod& method);

/// The exclusionRule (kernel/windingKernel.h) named "rowcol" or "target"; false for any other
/// name.
bool parseExclusionRule(const std::string& name, exclusionRule& rule);

/// The kernel geometry of a sweep: the windingKernel constructor arguments.
struct sweepGeometry {
  double xOrigin = 0.0;
  double yOrigin = 0.0;
  double xLength = 0.0;
  double yLength = 0.0;
  int nx         = 0;
  int ny         = 0;
};

/// Run parameters of a sweep.
struct sweepOptions {
  sweepMethod method = sweepMethod::literal;
  /// Threads of the sweep; 0: resolveThreads' default (host/hostLimits.h).
  int threads = 0;
  /// Sources left out of every target's sums.
  exclusionRule exclude = exclusionRule::rowColumn;
  /// Called now and then, always from the same one thread, with the footpoints done so far and
  /// the total; it may be called often, the callee limits its own rate.
  std::function<void(long long done, long long total)> progress;
  /// The band of target rows whose records are returned: footpoints (i, j) with
  /// firstRow <= i < lastRow (lastRow -1: nx). Every source enters their sums whatever the
  /// band, so a band's records are those of the whole sweep; the band's footpoints are what the
  /// progress counts.
  int firstRow = 0;
  int lastRow  = -1;
};

/// All records of a sweep: nx * ny records of width doubles, footpoint (i, j) at
/// (i - firstRow) * ny + j. A whole sweep has firstRow 0 and the grid's nx; a band of target rows
/// has the band's first row and its row count as nx.
struct recordTable {
  int width    = 0;
  int nx       = 0;
  int ny       = 0;
  int firstRow = 0;
  std::vector<double> values;
  /// Approximate methods only: per record entry, the stated bound of |value - exact value| at
  /// the footpoint where it is largest. Empty for the exact methods, and when every sum is exact
  /// (all of them forced to +0.0).
  std::vector<double> errorBound;

  /// The record of footpoint (i, j).
  const double* record(int i, int j) const {
    return values.data() +
           (static_cast<size_t>(i - firstRow) * static_cast<size_t>(ny) + static_cast<size_t>(j)) *
               static_cast<size_t>(width);
  }
};

/// The band of target rows [first, last) that options ask for (lastRow -1: nx); throws
/// std::invalid_argument unless 0 <= first < last <= nx.
std::pair<int, int> sweepTargetRows(const sweepOptions& options, int nx);

/// Throws std::invalid_argument unless geometry has nx >= 1 and ny >= 1 and every grid holds nx
/// rows of ny points; the message names the first grid that does not.
void checkSweepGrids(const obsGrids& grids, const sweepGeometry& geometry);
/// The same for the grids of the potential-referenced record.
void checkSweepGrids(const potGrids& grids, const sweepGeometry& geometry);

/// The getWindingObs record (obsRecordWidth doubles) of every footpoint, by options.method and no
/// other. Throws std::invalid_argument, naming what is wrong, when this build does not offer the
/// method (sweepMethodAvailable) and, whatever the method, when the grids do not match the
/// geometry.
recordTable sweepWindingObs(const obsGrids& grids, const sweepGeometry& geometry,
                            double fieldThreshold, const sweepOptions& options);

/// The getWindingObsPot record (potRecordWidth doubles) of every footpoint; checks as
/// sweepWindingObs.
recordTable sweepWindingObsPot(const potGrids& grids, const sweepGeometry& geometry,
                               double fieldThreshold, const sweepOptions& options);

/// The record entries whose stated error bound (recordTable::errorBound) exceeds relative times
/// the largest magnitude the entry takes over the grid (NaN values left out), in entry order:
/// the sums an approximate method may have given with fewer correct digits than that. Empty
/// for the exact methods. The pass over the records runs on resolveThreads(threads) threads.
std::vector<int> looseEntries(const recordTable& table, double relative, int threads);

/// Bytes a sweep of the method allocates for an nx by ny grid of records width doubles wide, the
/// records included, at its peak (an estimate within a few per cent, for the size checks).
double sweepWorkingBytes(sweepMethod method, int width, long long nx, long long ny);
