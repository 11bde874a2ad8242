// Reproducible test grids: doubles are built from the raw bits of a fixed-seed mt19937_64, so
// the same grids come out with every standard library.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "coords/coordKit.h"

class gridFactory {
public:
  explicit gridFactory(uint64_t seed) : engine(seed) {}

  /// Uniform in [0, 1), 53 random bits.
  double unit() { return static_cast<double>(engine() >> 11) * 0x1.0p-53; }

  /// Uniform in [-scale, scale).
  double symmetric(double scale) { return (2.0 * unit() - 1.0) * scale; }

  /// A value of mixed character: mostly ordinary magnitudes, with zeros of both signs, tiny and
  /// huge values and (when allowed) NaN and infinities mixed in.
  double awkward(double scale, bool nonFinite) {
    const uint64_t pick = engine() % 64;
    switch (pick) {
    case 0:
      return 0.0;
    case 1:
      return -0.0;
    case 2:
      return symmetric(1e-300);
    case 3:
      return symmetric(1e250);
    case 4:
      return nonFinite ? std::numeric_limits<double>::quiet_NaN() : 0.0;
    case 5:
      return nonFinite ? std::numeric_limits<double>::infinity() : scale;
    case 6:
      return nonFinite ? -std::numeric_limits<double>::infinity() : -scale;
    case 7:
      return symmetric(2e-6); // near the 1e-6 cut on bz
    default:
      return symmetric(scale);
    }
  }

  /// An nx by ny grid of points with components uniform in [-scale, scale).
  footpointGrid randomGrid(int nx, int ny, double scale) {
    footpointGrid grid(static_cast<size_t>(nx), std::vector<point>(static_cast<size_t>(ny)));
    for (auto& row : grid) {
      for (auto& v : row) {
        const double x = symmetric(scale);
        const double y = symmetric(scale);
        const double z = symmetric(scale);
        v              = point(x, y, z);
      }
    }
    return grid;
  }

  /// An nx by ny grid of awkward values (see awkward()).
  footpointGrid awkwardGrid(int nx, int ny, double scale, bool nonFinite) {
    footpointGrid grid(static_cast<size_t>(nx), std::vector<point>(static_cast<size_t>(ny)));
    for (auto& row : grid) {
      for (auto& v : row) {
        const double x = awkward(scale, nonFinite);
        const double y = awkward(scale, nonFinite);
        const double z = awkward(scale, nonFinite);
        v              = point(x, y, z);
      }
    }
    return grid;
  }

private:
  std::mt19937_64 engine;
};
