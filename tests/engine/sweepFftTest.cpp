// The FFT sweep against the pair sums of windingKernel: every sum within the error bound stated
// in sweepFft.h, entries 0 to 3 and the exact zeros bit for bit.
#include "engine/sweepFft.h"
#include "engine/fftCorrelator.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kernel/windingKernel.h"
#include "support/bitCompare.h"
#include "support/gridFactory.h"

namespace {

/// The inputs of one sweep of either kind: field, velocity and the five motion grids of the
/// potential-referenced record (the observed-field record uses the first, velocity and the
/// fourth as footpoint, velocity and aligned grids).
struct sweepInputs {
  sweepGeometry geometry;
  double threshold = 0.0;
  footpointGrid field, velocity;
  footpointGrid motion[4]; // nonPotFootpoint, potFootpoint, nonPotAligned, potAligned
  exclusionRule exclude = exclusionRule::rowColumn;
};

/// Motion grids derived as the programs derive them: (v - vz h / bz, 1) and (vz h / bz, 1)
/// where |bz| > 1e-6, (0, 0, 1) elsewhere, for the horizontal fields h = b - hPot and hPot.
void deriveMotion(sweepInputs& in, const footpointGrid& potential) {
  const int nx = in.geometry.nx, ny = in.geometry.ny;
  for (footpointGrid& g : in.motion) {
    g.assign(static_cast<size_t>(nx), std::vector<point>(static_cast<size_t>(ny), point(0, 0, 1)));
  }
  for (size_t i = 0; i < static_cast<size_t>(nx); i++) {
    for (size_t j = 0; j < static_cast<size_t>(ny); j++) {
      const point& b = in.field[i][j];
      const point& v = in.velocity[i][j];
      if (!(std::fabs(b.getZ()) > 1e-6)) {
        continue;
      }
      const double hx[2] = {b.getX() - potential[i][j].getX(), potential[i][j].getX()};
      const double hy[2] = {b.getY() - potential[i][j].getY(), potential[i][j].getY()};
      for (int k = 0; k < 2; k++) {
        const double ax        = (v.getZ() * hx[k]) / b.getZ();
        const double ay        = (v.getZ() * hy[k]) / b.getZ();
        in.motion[k][i][j]     = point(v.getX() - ax, v.getY() - ay, 1.0);
        in.motion[2 + k][i][j] = point(ax, ay, 1.0);
      }
    }
  }
}

sweepInputs randomInputs(int nx, int ny, double xLength, double yLength, double threshold,
                         uint64_t seed) {
  gridFactory make(seed);
  sweepInputs in;
  in.geometry.xOrigin = 0.25;
  in.geometry.yOrigin = -1.5;
  in.geometry.xLength = xLength;
  in.geometry.yLength = yLength;
  in.geometry.nx      = nx;
  in.geometry.ny      = ny;
  in.threshold        = threshold;
  in.field            = make.randomGrid(nx, ny, 2.0);
  in.velocity         = make.randomGrid(nx, ny, 3.0);
  deriveMotion(in, make.randomGrid(nx, ny, 1.0));
  return in;
}

/// A bipole: two spots of opposite polarity with a field that falls through zero between and
/// around them, swirling flows over the spots, and a few cells with |bz| just above and below
/// 1e-6, where the derived motion grids are huge.
sweepInputs activeRegion(int nx, int ny, double threshold, uint64_t seed) {
  gridFactory make(seed);
  sweepInputs in;
  in.geometry.xLength = nx * 0.36;
  in.geometry.yLength = ny * 0.36;
  in.geometry.nx      = nx;
  in.geometry.ny      = ny;
  in.threshold        = threshold;
  in.field.assign(static_cast<size_t>(nx), std::vector<point>(static_cast<size_t>(ny)));
  in.velocity             = in.field;
  footpointGrid potential = in.field;
  const double cx[2] = {0.35 * nx, 0.65 * nx}, cy[2] = {0.45 * ny, 0.55 * ny};
  const double sigma = 0.12 * std::max(nx, ny), amplitude[2] = {1500.0, -1200.0};
  for (int i = 0; i < nx; i++) {
    for (int j = 0; j < ny; j++) {
      double bx = 0, by = 0, bz = 0, vx = 0, vy = 0;
      for (int s = 0; s < 2; s++) {
        const double rx = i - cx[s], ry = j - cy[s];
        const double e = std::exp(-(rx * rx + ry * ry) / (sigma * sigma));
        bz += amplitude[s] * e;
        bx += amplitude[s] * e * rx / sigma;
        by += amplitude[s] * e * ry / sigma;
        vx += -0.4 * ry / sigma * e * (s == 0 ? 1 : -1);
        vy += 0.4 * rx / sigma * e * (s == 0 ? 1 : -1);
      }
      const size_t a = static_cast<size_t>(i), b = static_cast<size_t>(j);
      in.field[a][b] =
          point(bx + make.symmetric(20.0), by + make.symmetric(20.0), bz + make.symmetric(5.0));
      in.velocity[a][b] =
          point(vx + make.symmetric(0.05), vy + make.symmetric(0.05), make.symmetric(0.1));
      potential[a][b] = point(0.8 * bx, 0.8 * by, 0.0);
    }
  }
  // A few footpoints with bz at the 1e-6 cut: those just above it get derived motion values
  // of about 1e5, those at or below it get (0, 0, 1).
  const double tiny[6] = {1.5e-6, -1.2e-6, 1.0e-6, -1.0e-6, 3e-6, 0.9e-6};
  for (int k = 0; k < 6; k++) {
    const size_t i = static_cast<size_t>((nx / 2 + 3 * k) % nx),
                 j = static_cast<size_t>((ny / 3 + k) % ny);
    in.field[i][j].setZ(tiny[k]);
  }
  deriveMotion(in, potential);
  return in;
}

recordTable literalRecords(const sweepInputs& in, bool pot) {
  const sweepGeometry& g = in.geometry;
  const windingKernel kernel(g.xOrigin, g.yOrigin, g.xLength, g.yLength, g.nx, g.ny, in.exclude);
  recordTable table;
  table.width = pot ? 18 : 10;
  table.nx    = g.nx;
  table.ny    = g.ny;
  for (int i = 0; i < g.nx; i++) {
    for (int j = 0; j < g.ny; j++) {
      const std::vector<double> r =
          pot ? kernel.getWindingObsPot(i, j, in.motion[0], in.motion[1], in.field, in.velocity,
                                        in.motion[2], in.motion[3], in.threshold)
              : kernel.getWindingObs(i, j, in.motion[0], in.field, in.velocity, in.motion[2],
                                     in.threshold);
      table.values.insert(table.values.end(), r.begin(), r.end());
    }
  }
  return table;
}

obsGrids obsInputs(const sweepInputs& in) {
  return obsGrids{in.field, in.velocity, in.motion[0], in.motion[2]};
}

potGrids potInputs(const sweepInputs& in) {
  return potGrids{in.field, in.velocity, in.motion[0], in.motion[2], in.motion[1], in.motion[3]};
}

recordTable fftRecords(const sweepInputs& in, bool pot, int threads = 0) {
  sweepOptions options;
  options.method  = sweepMethod::fft;
  options.threads = threads;
  options.exclude = in.exclude;
  return pot ? sweepFftObsPot(potInputs(in), in.geometry, in.threshold, options)
             : sweepFftObs(obsInputs(in), in.geometry, in.threshold, options);
}

/// The error bound of sweepFft.h for every entry of a record, the flux-weighted entries still
/// without the target's factor |B0.z|; zero for entries 0 to 3, which must be exact.
std::vector<double> entryBounds(const sweepInputs& in, bool pot) {
  const sweepGeometry& g = in.geometry;
  const windingKernel kernel(g.xOrigin, g.yOrigin, g.xLength, g.yLength, g.nx, g.ny);
  const double dx = kernel.getDx(), dy = kernel.getDy();
  double L = 0.0, P = 0.0;
  for (int di = 1 - g.nx; di < g.nx; di++) {
    for (int dj = 1 - g.ny; dj < g.ny; dj++) {
      const double rx = di * dx, ry = dj * dy, d2 = rx * rx + ry * ry;
      const bool offCross = di != 0 && dj != 0;
      if ((offCross || in.exclude == exclusionRule::target) && d2 > 1e-12) {
        L += kernel.getInvTwoPi() * dx * dy * (std::fabs(rx) + std::fabs(ry)) / d2;
        P += kernel.getInvTwoPi() * dx * dy / d2;
      }
    }
  }
  const double X = std::max(std::fabs(g.xOrigin), std::fabs(g.xOrigin + g.xLength));
  const double Y = std::max(std::fabs(g.yOrigin), std::fabs(g.yOrigin + g.yLength));
  auto admitted  = [&](size_t a, size_t b) {
    const point& B = in.field[a][b];
    return std::sqrt(B.getX() * B.getX() + B.getY() * B.getY() + B.getZ() * B.getZ()) >
           in.threshold;
  };
  auto largest = [&](const footpointGrid& grid) {
    double m = 0.0;
    for (size_t a = 0; a < grid.size(); a++) {
      for (size_t b = 0; b < grid[a].size(); b++) {
        if (admitted(a, b) && in.field[a][b].getZ() != 0.0) {
          m = std::max({m, std::fabs(grid[a][b].getX()), std::fabs(grid[a][b].getY())});
        }
      }
    }
    return m;
  };
  double maxBz = 0.0;
  for (size_t a = 0; a < in.field.size(); a++) {
    for (size_t b = 0; b < in.field[a].size(); b++) {
      if (admitted(a, b)) {
        maxBz = std::max(maxBz, std::fabs(in.field[a][b].getZ()));
      }
    }
  }
  const double eps   = std::numeric_limits<double>::epsilon();
  const double scale = eps * (2.0 * std::log2(4.0 * g.nx * g.ny) * L + 8.0 * (X + Y) * P);
  std::vector<double> M;
  if (pot) {
    const double n1 = largest(in.motion[0]), p1 = largest(in.motion[1]), v = largest(in.velocity),
                 n2 = largest(in.motion[2]), p2 = largest(in.motion[3]);
    M = {n1, p1, n1 + p1, v, n2, p2, n2 + p2};
  } else {
    M = {largest(in.motion[0]), largest(in.velocity), largest(in.motion[2])};
  }
  std::vector<double> bounds(4, 0.0);
  for (double m : M) {
    bounds.push_back(scale * m);
    bounds.push_back(scale * m * maxBz);
  }
  return bounds;
}

/// Every entry within its bound; returns the largest error relative to its bound.
double expectWithinBound(const sweepInputs& in, bool pot, const recordTable& exact,
                         const recordTable& fft, const std::string& label) {
  const int width = pot ? 18 : 10;
  EXPECT_EQ(fft.width, width) << label;
  EXPECT_EQ(fft.values.size(), exact.values.size()) << label;
  if (fft.values.size() != exact.values.size()) {
    return 0.0;
  }
  const std::vector<double> unit = entryBounds(in, pot);
  double worst                   = 0.0;
  int failures                   = 0;
  std::vector<double> largest(static_cast<size_t>(width), 0.0);
  for (int i = 0; i < in.geometry.nx; i++) {
    for (int j = 0; j < in.geometry.ny; j++) {
      const double* e            = exact.record(i, j);
      const double* f            = fft.record(i, j);
      std::vector<double> bounds = unit;
      for (int k = 5; k < width; k += 2) {
        bounds[static_cast<size_t>(k)] *= std::fabs(e[2]);
      }
      for (int k = 4; k < width && static_cast<size_t>(k) < fft.errorBound.size(); k++) {
        // The bound the sweep reports for the entry covers this footpoint's, and is no larger
        // than the largest one over the grid.
        if (f[k] != 0.0) {
          EXPECT_GE(fft.errorBound[static_cast<size_t>(k)] * (1 + 1e-12),
                    bounds[static_cast<size_t>(k)])
              << label << " entry " << k;
        }
        largest[static_cast<size_t>(k)] =
            std::max(largest[static_cast<size_t>(k)], bounds[static_cast<size_t>(k)]);
      }
      for (int k = 0; k < width; k++) {
        const double error = std::fabs(f[k] - e[k]);
        const bool ok      = k < 4 ? sameBits(e[k], f[k]) : error <= bounds[static_cast<size_t>(k)];
        if (k >= 4 && bounds[static_cast<size_t>(k)] > 0.0) {
          worst = std::max(worst, error / bounds[static_cast<size_t>(k)]);
        }
        if (!ok && failures++ < 5) {
          ADD_FAILURE() << label << ": footpoint (" << i << ", " << j << ") entry " << k
                        << ": exact " << describeDouble(e[k]) << ", fft " << describeDouble(f[k])
                        << ", bound " << bounds[static_cast<size_t>(k)];
        }
      }
    }
  }
  if (!fft.errorBound.empty()) {
    EXPECT_EQ(fft.errorBound.size(), static_cast<size_t>(width)) << label;
    for (int k = 4; k < width; k++) {
      EXPECT_LE(fft.errorBound[static_cast<size_t>(k)],
                largest[static_cast<size_t>(k)] * (1 + 1e-12))
          << label << " entry " << k;
    }
  }
  return worst;
}

struct boundCase {
  const char* name;
  int nx, ny;
  double xLength, yLength, threshold;
  bool region;
};

class fftBound : public ::testing::TestWithParam<boundCase> {};

TEST_P(fftBound, bothRecordKindsWithinTheStatedBound) {
  const boundCase& c = GetParam();
  sweepInputs in     = c.region ? activeRegion(c.nx, c.ny, c.threshold, 7)
                                : randomInputs(c.nx, c.ny, c.xLength, c.yLength, c.threshold, 3);
  for (exclusionRule rule : {exclusionRule::rowColumn, exclusionRule::target}) {
    in.exclude              = rule;
    const std::string label = rule == exclusionRule::target ? "target" : "rowcol";
    for (bool pot : {false, true}) {
      const recordTable exact = literalRecords(in, pot);
      const recordTable fft   = fftRecords(in, pot);
      const double worst =
          expectWithinBound(in, pot, exact, fft, label + (pot ? " ObsPot" : " Obs"));
      RecordProperty(label + (pot ? "WorstRatioObsPot" : "WorstRatioObs"), std::to_string(worst));
    }
  }
}

const boundCase boundCases[] = {
    {"square2", 2, 2, 1.0, 1.0, 0.5, false},
    {"twoByThree", 2, 3, 1.0, 2.0, 0.5, false},
    {"odd7x5", 7, 5, 3.0, 2.0, 1.0, false},
    {"odd17x9", 17, 9, 5.0, 1.0, 1.5, false},
    {"thin3x40", 3, 40, 0.5, 20.0, 1.0, false},
    {"nonSquare40x33", 40, 33, 40.0, 33.0, 1.2, false},
    {"allAdmitted61x23", 61, 23, 6.0, 9.0, -1.0, false},
    {"hugeCells", 21, 19, 3e8, 2e8, 1.0, false},
    {"floorBites", 24, 18, 24 * 4e-7, 18 * 4e-7, 1.0, false},
    {"region48x40", 48, 40, 0.0, 0.0, 50.0, true},
    {"regionAllCut65x33", 65, 33, 0.0, 0.0, 1e-7, true},
    {"regionNearOneE6", 36, 36, 0.0, 0.0, 1.1e-6, true},
};

INSTANTIATE_TEST_SUITE_P(sweepFft, fftBound, ::testing::ValuesIn(boundCases),
                         [](const ::testing::TestParamInfo<boundCase>& param) {
                           return std::string(param.param.name);
                         });

bool isNegativeZero(double v) { return v == 0.0 && std::signbit(v); }

// Targets whose sums vanish because of the target alone, or because every admitted source
// with a nonzero bz lies in their row or column or within the distance floor, get +0.0 exactly
// as the pair sums do; no sum is ever -0.0.
TEST(sweepFft, zerosAsThePairSums) {
  struct zeroCase {
    const char* name;
    double cell;
    std::vector<std::pair<int, int>> strong; // the only admitted footpoints
  };
  const zeroCase cases[] = {
      {"crossOfOneRowAndColumn", 1.0, {{3, 0}, {3, 1}, {3, 2}, {3, 4}, {0, 2}, {5, 2}, {6, 2}}},
      {"blockWithinTheFloor", 4e-7, {{2, 2}, {2, 3}, {3, 2}, {3, 3}, {6, 0}}},
      {"scattered", 1.0, {{0, 0}, {1, 3}, {4, 1}, {6, 4}, {5, 0}, {2, 4}}},
      {"onlyOneRow", 1.0, {{4, 0}, {4, 2}, {4, 3}}},
      {"onlyOneColumnWithinTheFloor", 4e-7, {{2, 3}, {3, 3}, {5, 3}}},
  };
  for (const zeroCase& zc : cases) {
    sweepInputs in = randomInputs(7, 5, 7 * zc.cell, 5 * zc.cell, 10.0, 5);
    for (const auto& s : zc.strong) {
      point& b = in.field[static_cast<size_t>(s.first)][static_cast<size_t>(s.second)];
      b        = point(b.getX() * 20.0, b.getY() * 20.0, b.getZ() * 20.0);
    }
    // Admitted targets with bz of +0.0 and -0.0, a non-admitted one with a large bz.
    in.field[3][1].setZ(0.0);
    in.field[0][2].setZ(-0.0);
    in.field[1][1] = point(0.0, 0.0, 9.0);
    in.threshold   = 10.0;
    for (int combination = 0; combination < 4; combination++) {
      const bool pot          = combination % 2 == 1;
      in.exclude              = combination < 2 ? exclusionRule::rowColumn : exclusionRule::target;
      const recordTable exact = literalRecords(in, pot);
      const recordTable fft   = fftRecords(in, pot);
      const int width         = pot ? 18 : 10;
      for (int i = 0; i < 7; i++) {
        for (int j = 0; j < 5; j++) {
          const double* e = exact.record(i, j);
          const double* f = fft.record(i, j);
          bool allZero    = true;
          for (int k = 4; k < width; k++) {
            allZero = allZero && sameBits(e[k], 0.0);
            EXPECT_FALSE(isNegativeZero(f[k])) << zc.name << " (" << i << ", " << j << ") " << k;
          }
          if (allZero) {
            for (int k = 4; k < width; k++) {
              EXPECT_TRUE(sameBits(f[k], 0.0))
                  << zc.name << (pot ? " ObsPot" : " Obs")
                  << (in.exclude == exclusionRule::target ? " target" : " rowcol") << " footpoint ("
                  << i << ", " << j << ") entry " << k << ": " << describeDouble(f[k]);
            }
          }
        }
      }
    }
  }
}

// A NaN in a motion grid at an admitted source makes that grid's sums NaN at every target that
// has sums; the other grids' sums and the zero targets are unaffected.
TEST(sweepFft, nonFiniteSourceDataGiveNaNInTheSumsThatUseThem) {
  sweepInputs in = randomInputs(9, 8, 9.0, 8.0, 1.0, 21);
  size_t si = 0, sj = 0;
  for (si = 0; si < 9; si++) {
    const point& B = in.field[si][4];
    if (std::sqrt(B.getX() * B.getX() + B.getY() * B.getY() + B.getZ() * B.getZ()) > 1.0) {
      sj = 4;
      break;
    }
  }
  ASSERT_LT(si, 9u);
  in.velocity[si][sj].setX(std::numeric_limits<double>::quiet_NaN());
  const recordTable exact = literalRecords(in, false);
  const recordTable fft   = fftRecords(in, false);
  for (int i = 0; i < 9; i++) {
    for (int j = 0; j < 8; j++) {
      const double* e = exact.record(i, j);
      const double* f = fft.record(i, j);
      const bool zero = sameBits(e[4], 0.0) && sameBits(e[5], 0.0);
      for (int k : {6, 7}) {
        EXPECT_TRUE(zero ? sameBits(f[k], 0.0) : std::isnan(f[k])) << i << " " << j << " " << k;
      }
      for (int k : {4, 5, 8, 9}) {
        EXPECT_FALSE(std::isnan(f[k])) << i << " " << j << " " << k;
      }
    }
  }
}

// Every row and column transform and every product is the same whichever thread does it.
TEST(sweepFft, sameBitsAtAnyThreadCount) {
  const sweepInputs in = activeRegion(130, 90, 50.0, 4);
  for (bool pot : {false, true}) {
    const recordTable one = fftRecords(in, pot, 1);
    for (int threads : {2, 5, 13}) {
      const recordTable many = fftRecords(in, pot, threads);
      EXPECT_TRUE(sameRecords(one.values.data(), many.values.data(), 130, 90, pot ? 18 : 10))
          << threads << " threads";
    }
  }
}

TEST(sweepFft, reportsProgressToTheTotal) {
  sweepInputs in = randomInputs(12, 7, 12.0, 7.0, 0.5, 2);
  sweepOptions options;
  long long last = -1, calls = 0;
  bool ordered     = true;
  options.progress = [&](long long done, long long total) {
    ordered = ordered && done >= last && done <= total && total == 12 * 7;
    last    = done;
    calls++;
  };
  sweepFftObsPot(potInputs(in), in.geometry, in.threshold, options);
  EXPECT_TRUE(ordered);
  EXPECT_EQ(last, 12 * 7);
  EXPECT_GT(calls, 10);
}

// Degenerate grids: a single row or column leaves every source in the target's row or column
// (and has an infinite spacing, which matters under the target rule), and an infinite or NaN
// spacing or origin makes every separation NaN, so every sum is +0.0 under either rule.
TEST(sweepFft, degenerateGridsGiveTheZerosOfThePairSums) {
  struct degenerate {
    int nx, ny;
    double xLength, xOrigin;
  };
  const double inf         = std::numeric_limits<double>::infinity();
  const double nan         = std::numeric_limits<double>::quiet_NaN();
  const degenerate cases[] = {{1, 6, 2.0, 0.0}, {5, 1, 2.0, 0.0},  {1, 1, 2.0, 0.0},
                              {4, 5, inf, 0.0}, {4, 5, -inf, 1.0}, {4, 5, nan, 0.0},
                              {4, 5, 2.0, inf}, {4, 5, 2.0, nan}};
  for (const degenerate& d : cases) {
    sweepInputs in      = randomInputs(d.nx, d.ny, d.xLength, 3.0, 0.1, 8);
    in.geometry.xOrigin = d.xOrigin;
    for (int combination = 0; combination < 4; combination++) {
      const bool pot          = combination % 2 == 1;
      in.exclude              = combination < 2 ? exclusionRule::rowColumn : exclusionRule::target;
      const recordTable exact = literalRecords(in, pot);
      const recordTable fft   = fftRecords(in, pot);
      EXPECT_TRUE(sameRecords(exact.values.data(), fft.values.data(), d.nx, d.ny, pot ? 18 : 10))
          << d.nx << " x " << d.ny << ", xLength " << d.xLength << ", xOrigin " << d.xOrigin;
    }
  }
}

// A huge velocity at a footpoint with a tiny bz swamps the flux-weighted bound of the plasma
// velocity's sums (entry 7), while its own flux-weighted contributions stay small: the sweep
// names that entry. The sign-weighted entry 6 grows with the spike and stays accurate relative
// to its largest value. (The derived motion grids of random fields are themselves wild, from
// divisions by small bz: only entries 6 and 7 are looked at.)
TEST(sweepFft, namesTheEntriesWhoseBoundIsLooseAgainstTheirValues) {
  auto has = [](const std::vector<int>& entries, int k) {
    return std::find(entries.begin(), entries.end(), k) != entries.end();
  };
  sweepInputs in                = randomInputs(40, 32, 40.0, 32.0, 0.5, 3);
  const std::vector<int> before = looseEntries(fftRecords(in, false), 1e-6, 0);
  EXPECT_FALSE(has(before, 6));
  EXPECT_FALSE(has(before, 7));
  in.velocity[20][16]          = point(1e12, 0.5, 0.0);
  in.field[20][16]             = point(1.5, 1.5, 1e-9);
  const std::vector<int> after = looseEntries(fftRecords(in, false), 1e-6, 0);
  EXPECT_FALSE(has(after, 6));
  EXPECT_TRUE(has(after, 7));
  EXPECT_TRUE(looseEntries(literalRecords(in, false), 1e-6, 0).empty());
}

} // namespace

// The data spectra hold their data rows only and their column passes go through per-thread
// batches, with a plan of their own: the forward pass must give the doubles of the in-place pass
// over a full spectrum, whose zero rows the batches leave out, on sizes whose padded rows Nx
// are powers of two, 7-smooth composites and tiny.
TEST(sweepFft, batchedColumnPassesGiveTheInPlaceDoubles) {
  using namespace fftDetail;
  const int sizes[][2] = {{2, 2}, {4, 3}, {5, 9}, {13, 21}, {37, 100}, {129, 64}, {335, 200}};
  for (const auto& size : sizes) {
    const int nx = size[0], ny = size[1];
    correlator c(nx, ny, 3);
    gridFactory make(static_cast<uint64_t>(nx * 1000 + ny));
    // nx rows of a row-transformed spectrum, Mcp complex values each.
    std::vector<double> rows(static_cast<size_t>(nx) * 2 * static_cast<size_t>(c.Mcp));
    for (double& v : rows) {
      v = make.symmetric(10.0);
    }
    double* full = &c.full[0][0];
    std::copy(rows.begin(), rows.end(), full);
    std::fill(full + rows.size(), full + 2 * c.spectrumSize, 0.0);
    std::vector<double> inPlace(2 * c.spectrumSize), batched(2 * c.spectrumSize);
    c.columns([&](int column) {
      c.columnsForward(c.full, column);
      c.forBatch(column, [&](ptrdiff_t k) {
        std::copy(c.full[k], c.full[k] + 2, &inPlace[2 * static_cast<size_t>(k)]);
      });
    });
    double* first = &c.first[0][0];
    std::copy(rows.begin(), rows.end(), first);
    std::fill(first + rows.size(), first + 2 * static_cast<size_t>(c.dataRows) * c.Mcp, 0.0);
    c.columns([&](int column) {
      fftw_complex* b = c.loadBatch(c.first, column, 0);
      c.batchColumnsForward(b);
      c.forBatchOf(column, [&](ptrdiff_t k, ptrdiff_t l) {
        std::copy(b[l], b[l] + 2, &batched[2 * static_cast<size_t>(k)]);
      });
    });
    size_t differ = 0;
    for (size_t k = 0; k < inPlace.size(); k++) {
      differ += !sameBits(inPlace[k], batched[k]);
    }
    EXPECT_EQ(differ, 0u) << nx << " x " << ny << (c.dataRowsOnly ? ", batched" : ", in place");
  }
}
