#include "lines/cubeArrays.h"

#include <stdexcept>
#include <string>
#include <utility>

#include <omp.h>

#include "host/hostLimits.h"

namespace {

// Weight of the input of side e (0 or 1) and derivative order o (0 or 1) in the coefficient of
// t^p of the cubic on [0, 1] that matches f and f' at both ends:
// a0 = f(0), a1 = f'(0), a2 = -3 f(0) + 3 f(1) - 2 f'(0) - f'(1), a3 = 2 f(0) - 2 f(1) + f'(0) +
// f'(1).
constexpr double hermite[4][2][2] = {
    {{1.0, 0.0}, {0.0, 0.0}},
    {{0.0, 1.0}, {0.0, 0.0}},
    {{-3.0, -2.0}, {3.0, -1.0}},
    {{2.0, 1.0}, {-2.0, 1.0}},
};

// Derivative orders along x, y, z of input group g.
constexpr int orders[8][3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1},
                              {1, 1, 0}, {1, 0, 1}, {0, 1, 1}, {1, 1, 1}};

void checkArrays(const cubeArrays& a) {
  if (a.nx < 2 || a.ny < 2 || a.nz < 2) {
    throw std::invalid_argument("a field cube needs at least 2 samples along every axis, not " +
                                std::to_string(a.nx) + " x " + std::to_string(a.ny) + " x " +
                                std::to_string(a.nz));
  }
  const long long n = static_cast<long long>(a.nx) * a.ny * a.nz;
  if (n >= 2147483648LL) {
    throw std::invalid_argument("a field cube holds fewer than 2^31 samples");
  }
  const size_t count = static_cast<size_t>(n);
  if (a.bx.size() != count || a.by.size() != count || a.bz.size() != count) {
    throw std::invalid_argument("the component arrays of a field cube need nx * ny * nz values");
  }
  if (!(a.spacing.getX() > 0.0 && a.spacing.getY() > 0.0 && a.spacing.getZ() > 0.0)) {
    throw std::invalid_argument("the spacings of a field cube must be positive");
  }
}

} // namespace

std::vector<std::vector<double>> tricubicWeights() {
  std::vector<std::vector<double>> w(64, std::vector<double>(64, 0.0));
  for (int c = 0; c < 64; c++) {
    const int g       = c / 8;
    const int side[3] = {c % 2, (c / 2) % 2, (c / 4) % 2};
    for (int r = 0; r < 64; r++) {
      const int power[3] = {r % 4, (r / 4) % 4, r / 16};
      double v           = 1.0;
      for (int axis = 0; axis < 3; axis++) {
        v = v * hermite[power[axis]][side[axis]][orders[g][axis]];
      }
      // A product of whole numbers with a zero factor: store +0.0, as the build's file reads.
      w[static_cast<size_t>(c)][static_cast<size_t>(r)] = v == 0.0 ? 0.0 : v;
    }
  }
  return w;
}

void addCubeTables(vecField& grid, const cubeTables& tables, int threads) {
  const int nx         = grid.xDimen;
  const int ny         = grid.yDimen;
  const int nz         = grid.zDimen;
  const long long n    = static_cast<long long>(nx) * ny * nz;
  const size_t low     = static_cast<size_t>(grid.chunkSize);
  const size_t high    = static_cast<size_t>(n - grid.chunkSize);
  const long long rows = static_cast<long long>(ny) * nz;
  if (tables.current) {
    grid.currentLow.resize(low);
    grid.currentHigh.resize(high);
#pragma omp parallel for num_threads(resolveThreads(threads)) schedule(static)
    for (long long r = 0; r < rows; r++) {
      const int j = static_cast<int>(r % ny);
      const int k = static_cast<int>(r / ny);
      for (int i = 0; i < nx; i++) {
        grid.getCurl(i, j, k);
      }
    }
  }
  if (tables.derivative) {
    for (auto* part : {&grid.xDerivLow, &grid.yDerivLow, &grid.zDerivLow, &grid.xyDerivLow,
                       &grid.xzDerivLow, &grid.yzDerivLow, &grid.xyzDerivLow}) {
      part->resize(low);
    }
    for (auto* part : {&grid.xDerivHigh, &grid.yDerivHigh, &grid.zDerivHigh, &grid.xyDerivHigh,
                       &grid.xzDerivHigh, &grid.yzDerivHigh, &grid.xyzDerivHigh}) {
      part->resize(high);
    }
    // Each pass writes only the entries of its own sample and reads the previous pass's, so
    // the samples of one pass may be taken in any order.
    for (int pass = 0; pass < 3; pass++) {
#pragma omp parallel for num_threads(resolveThreads(threads)) schedule(static)
      for (long long r = 0; r < rows; r++) {
        int j = static_cast<int>(r % ny);
        int k = static_cast<int>(r / ny);
        for (int i = 0; i < nx; i++) {
          if (pass == 0) {
            grid.computeFirstDeriv(i, j, k);
          } else if (pass == 1) {
            grid.computeSecondDeriv(i, j, k);
          } else {
            grid.computeThirdDerivXYZ(i, j, k);
          }
        }
      }
    }
    grid.invMat = tricubicWeights();
  }
}

vecField buildFieldCube(const cubeArrays& arrays, const cubeTables& tables, int threads) {
  checkArrays(arrays);
  int nx            = arrays.nx;
  int ny            = arrays.ny;
  int nz            = arrays.nz;
  const long long n = static_cast<long long>(nx) * ny * nz;
  const long long c = (n + 1) / 2;
  const double x0   = arrays.origin.getX();
  const double y0   = arrays.origin.getY();
  const double z0   = arrays.origin.getZ();
  const double hx   = arrays.spacing.getX();
  const double hy   = arrays.spacing.getY();
  const double hz   = arrays.spacing.getZ();
  std::vector<vecFieldPoint> first(static_cast<size_t>(c));
  std::vector<vecFieldPoint> second(static_cast<size_t>(n - c));
#pragma omp parallel for num_threads(resolveThreads(threads)) schedule(static)
  for (long long f = 0; f < n; f++) {
    const int i    = static_cast<int>(f % nx);
    const int j    = static_cast<int>((f / nx) % ny);
    const int k    = static_cast<int>(f / (static_cast<long long>(nx) * ny));
    double x       = x0 + i * hx;
    double y       = y0 + j * hy;
    double z       = z0 + k * hz;
    const size_t s = static_cast<size_t>(f);
    point v(arrays.bx[s], arrays.by[s], arrays.bz[s]);
    vecFieldPoint sample(x, y, z, v);
    if (f < c) {
      first[s] = sample;
    } else {
      second[static_cast<size_t>(f - c)] = sample;
    }
  }
  // The two-list constructor's grid, with the lists moved in rather than copied: chunkSize is
  // the first list's length and the extents are derived from the same samples by the same
  // expressions (the first sample, x of sample nx - 1, y of sample nx ny - 1, z of the last).
  const vecFieldPoint origin = first.front();
  const double xEnd          = first[static_cast<size_t>(nx) - 1].x;
  const double yEnd          = first[static_cast<size_t>(nx) * static_cast<size_t>(ny) - 1].y;
  const double zEnd          = second.back().z;
  vecField grid(nx, ny, nz);
  grid.fieldChunk0 = std::move(first);
  grid.fieldChunk1 = std::move(second);
  grid.chunkSize   = static_cast<int>(c);
  grid.xMin        = origin.x;
  grid.yMin        = origin.y;
  grid.zMin        = origin.z;
  grid.xMax        = xEnd;
  grid.yMax        = yEnd;
  grid.zMax        = zEnd;
  grid.xSpacing    = (grid.xMax - grid.xMin) / static_cast<double>(nx - 1);
  grid.ySpacing    = (grid.yMax - grid.yMin) / static_cast<double>(ny - 1);
  grid.zSpacing    = (grid.zMax - grid.zMin) / static_cast<double>(nz - 1);
  grid.filled      = true;
  addCubeTables(grid, tables, threads);
  return grid;
}
