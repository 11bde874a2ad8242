// The grids and query points whose interpolated values fieldCubeBitsTest holds to the bit. The
// field is built from + - * / only, so its samples are the same on every IEEE machine; the
// tricubic values also go through the C library's pow.
#pragma once

#include <cstdint>
#include <vector>

#include "fieldTestSupport.h"

namespace fieldBits {

/// A regular grid: dimensions, origin and spacings.
struct gridShape {
  int n[3];
  double origin[3];
  double h[3];
};

/// Three or more samples on every axis, and one grid with a two-sample axis along x.
const gridShape shapes[] = {{{6, 5, 7}, {-1.3, 0.7, 2.1}, {0.3, 0.45, 0.35}},
                            {{2, 4, 3}, {0.2, -0.6, 1.0}, {0.7, 0.3, 0.55}}};

inline point sampleField(double x, double y, double z) {
  return point(x * y - 0.3 * z * z + 1.0 / (1.0 + x * x), y * z * z - x + 0.25 / (2.0 + y * y),
               x * z - y * y * x + 0.5 * z);
}

/// The grid of a shape with its current and derivative tables and the build's weight matrix.
inline vecField buildGrid(const gridShape& s, const tempFolder& folder) {
  vecField grid = makeGrid(s.n[0], s.n[1], s.n[2], point(s.origin[0], s.origin[1], s.origin[2]),
                           point(s.h[0], s.h[1], s.h[2]), sampleField);
  grid.calculateCurrent();
  precompute(grid, folder);
  return grid;
}

/// Query points in grid units u (coordinate = origin + u h): inner cells, grid lines, the
/// first cell (the lower-face step), the upper faces, within the snap tolerance of a line, one
/// point outside; then points from a fixed-seed xorshift generator over the whole box.
inline std::vector<point> queryPoints(const gridShape& s) {
  const double top[3]       = {s.n[0] - 1.0, s.n[1] - 1.0, s.n[2] - 1.0};
  const double special[][3] = {{1.37, 2.21, 3.05},
                               {1.0, 2.0, 3.0},
                               {0.4, 0.25, 0.9},
                               {0.0, 0.0, 0.0},
                               {0.0, 1.5, 2.5},
                               {top[0], top[1], top[2]},
                               {top[0], 0.6, top[2] - 0.5},
                               {top[0] - 4e-6, 1.0 - 3e-6, 2.0 + 3e-6},
                               {1.5, top[1] - 0.02, 0.02},
                               {top[0] + 0.01, 1.0, 1.0}};
  std::vector<point> points;
  const auto at = [&s](const double u[3]) {
    return point(s.origin[0] + u[0] * s.h[0], s.origin[1] + u[1] * s.h[1],
                 s.origin[2] + u[2] * s.h[2]);
  };
  for (const auto& u : special) {
    points.push_back(at(u));
  }
  uint64_t state = 0x9E3779B97F4A7C15ull;
  for (int q = 0; q < 14; q++) {
    double u[3];
    for (int a = 0; a < 3; a++) {
      state ^= state << 13;
      state ^= state >> 7;
      state ^= state << 17;
      u[a] = static_cast<double>(state >> 11) * 0x1.0p-53 * top[a];
    }
    points.push_back(at(u));
  }
  return points;
}

} // namespace fieldBits
