// Whole-grid sweeps: the result record of every footpoint of a grid, for both record kinds.
// One entry per record kind; the method argument picks how the sums are evaluated. Records come
// back in footpoint order, (i, j) at index i * ny + j, whatever the number of threads.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "coords/coordKit.h"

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
  /// Threads of the sweep; 0: the OpenMP runtime's default.
  int threads = 0;
  /// Called now and then, always from the same one thread, with the footpoints done so far and
  /// the total; it may be called often, the callee limits its own rate.
  std::function<void(long long done, long long total)> progress;
};

/// All records of a sweep: nx * ny records of width doubles, footpoint (i, j) at i * ny + j.
struct recordTable {
  int width = 0;
  int nx    = 0;
  int ny    = 0;
  std::vector<double> values;

  /// The record of footpoint (i, j).
  const double* record(int i, int j) const {
    return values.data() +
           (static_cast<size_t>(i) * static_cast<size_t>(ny) + static_cast<size_t>(j)) *
               static_cast<size_t>(width);
  }
};

/// The 10-entry getWindingObs record of every footpoint; grids in getWindingObs's order.
recordTable sweepWindingObs(const footpointGrid& footpointVelocityGrid,
                            const footpointGrid& fieldGrid, const footpointGrid& velocityGrid,
                            const footpointGrid& alignedVelocityGrid, const sweepGeometry& geometry,
                            double fieldThreshold, const sweepOptions& options);

/// The 18-entry getWindingObsPot record of every footpoint; grids in getWindingObsPot's order.
recordTable sweepWindingObsPot(const footpointGrid& nonPotFootpointVelocityGrid,
                               const footpointGrid& potFootpointVelocityGrid,
                               const footpointGrid& fieldGrid, const footpointGrid& velocityGrid,
                               const footpointGrid& nonPotAlignedVelocityGrid,
                               const footpointGrid& potAlignedVelocityGrid,
                               const sweepGeometry& geometry, double fieldThreshold,
                               const sweepOptions& options);
