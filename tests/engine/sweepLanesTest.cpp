// The exact sweep against the literal per-footpoint kernel: the same doubles, bit for bit, for
// both record kinds and both exclusion rules, on every instruction-set build this CPU runs, over
// a table of grids chosen to reach every branch of the vector loop (row tails for every lane
// width, excluded columns, the targets' own row, the distance floor, non-finite coordinates and
// data, thresholds around the magnitudes).
#include "engine/sweepLanes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "support/bitCompare.h"
#include "support/gridFactory.h"

namespace {

enum class fieldData {
  random,    ///< every component uniform in [-2, 2)
  awkward,   ///< zeros of both signs, tiny and huge values, NaN and infinities in every grid
  sprinkled, ///< random, with awkward values sprinkled in where they leave most sums finite
  weak,      ///< field components within 2e-6: magnitudes around the 1e-6 threshold
  zeros,     ///< a third of the field exactly zero (either sign), bz = 0 on another third
  cross,     ///< random, with field and motion 1e3 times larger on the middle row and column
  finiteY,   ///< random, but no field (not admitted at cut::micro) where y is not finite
};

enum class cut {
  below,  ///< -1: every footpoint admitted, zero fields included
  at,     ///< exactly the magnitude of the middle footpoint, which is thereby left out
  median, ///< about half of the footpoints admitted, scattered
  micro,  ///< 1e-6
  above,  ///< no footpoint admitted
  nan,    ///< NaN: no footpoint admitted
};

struct lanesCase {
  const char* name;
  int nx;
  int ny;
  double dx; ///< spacing; the extent is dx * (nx - 1), or dx itself for nx = 1
  double dy;
  double xOrigin;
  double yOrigin;
  fieldData data;
  cut threshold;
  int threads; ///< 0: the OpenMP default
};

const double nan = std::numeric_limits<double>::quiet_NaN();

const lanesCase cases[] = {
    {"single1x1", 1, 1, 1.0, 1.0, 0.0, 0.0, fieldData::random, cut::below, 1},
    {"square2x2", 2, 2, 1.0, 1.0, 0.0, 0.0, fieldData::random, cut::below, 1},
    {"grid2x3", 2, 3, 0.5, 2.0, 0.0, 0.0, fieldData::random, cut::below, 2},
    {"column3x1", 3, 1, 1.0, 1.0, 0.0, 0.0, fieldData::random, cut::below, 2},
    {"tail7x5", 7, 5, 1.0, 1.0, 0.0, 0.0, fieldData::random, cut::below, 1},
    {"awkward7x5", 7, 5, 0.3, 0.7, 0.0, 0.0, fieldData::awkward, cut::below, 3},
    {"nanThreshold7x5", 7, 5, 1.0, 1.0, 0.0, 0.0, fieldData::random, cut::nan, 1},
    {"nanOrigin7x5", 7, 5, 1.0, 1.0, nan, 0.0, fieldData::random, cut::below, 1},
    {"tail17x9", 17, 9, 1.0, 1.0, 0.0, 0.0, fieldData::random, cut::median, 1},
    {"sprinkled17x9", 17, 9, 1.0, 1.0, 0.0, 0.0, fieldData::sprinkled, cut::median, 4},
    {"noneAdmitted17x9", 17, 9, 1.0, 1.0, 0.0, 0.0, fieldData::random, cut::above, 2},
    {"hugeCells17x9", 17, 9, 1e150, 3e149, 0.0, 0.0, fieldData::sprinkled, cut::below, 2},
    {"thinCells17x9", 17, 9, 2e-7, 0.5, 0.0, 0.0, fieldData::random, cut::median, 3},
    {"infiniteDy17x9", 17, 9, 1.0, 4e307, 0.0, 1.5e308, fieldData::random, cut::below, 2},
    {"fullVectors9x16", 9, 16, 1.0, 1.0, 0.0, 0.0, fieldData::zeros, cut::median, 2},
    {"zeros11x13", 11, 13, 0.25, 0.25, -3.0, 2.0, fieldData::zeros, cut::below, 3},
    {"shiftedOrigin40x33", 40, 33, 0.364424748, 0.364424748, 1e6, -7e5, fieldData::random, cut::at,
     4},
    {"weakField40x33", 40, 33, 1.0, 1.0, 0.0, 0.0, fieldData::weak, cut::micro, 2},
    {"tinyCells40x33", 40, 33, 4e-7, 3e-7, 0.0, 0.0, fieldData::random, cut::below, 4},
    {"fewThousand70x50", 70, 50, 0.5, 0.5, 0.0, 0.0, fieldData::random, cut::median, 0},
    {"sprinkled61x45", 61, 45, 1.0, 1.0, 0.0, 0.0, fieldData::sprinkled, cut::below, 7},
    {"cross17x9", 17, 9, 1.0, 1.0, 0.0, 0.0, fieldData::cross, cut::below, 3},
    {"cross40x33", 40, 33, 0.5, 0.75, 0.0, 0.0, fieldData::cross, cut::median, 5},
    {"finiteYAdmitted17x9", 17, 9, 1.0, 2e307, 0.0, 1e308, fieldData::finiteY, cut::micro, 2},
};

/// The grids and geometry of one case: six motion grids (the observed sweep uses the first
/// three as footpoint, velocity and aligned velocity), the field grid and the threshold.
struct caseInput {
  footpointGrid field;
  footpointGrid motion[5];
  sweepGeometry geometry;
  double threshold = 0.0;
};

double magnitude(const point& b) {
  return std::sqrt(b.getX() * b.getX() + b.getY() * b.getY() + b.getZ() * b.getZ());
}

caseInput buildCase(const lanesCase& c, uint64_t seed) {
  gridFactory make(seed);
  caseInput in;
  in.geometry.nx      = c.nx;
  in.geometry.ny      = c.ny;
  in.geometry.xOrigin = c.xOrigin;
  in.geometry.yOrigin = c.yOrigin;
  in.geometry.xLength = c.nx > 1 ? c.dx * (c.nx - 1) : c.dx;
  in.geometry.yLength = c.ny > 1 ? c.dy * (c.ny - 1) : c.dy;
  const bool awkward  = c.data == fieldData::awkward;
  switch (c.data) {
  case fieldData::random:
  case fieldData::cross:
    in.field = make.randomGrid(c.nx, c.ny, 2.0);
    break;
  case fieldData::finiteY: {
    // Columns 0 to 3 have finite y, the others infinite y (the sweep's general path); only the
    // finite ones are admitted, so the sums stay finite and the sources in a target's own
    // column count under exclusionRule::target.
    in.field        = make.randomGrid(c.nx, c.ny, 2.0);
    const double dy = in.geometry.yLength / (c.ny - 1);
    for (auto& row : in.field) {
      for (int j = 0; j < c.ny; j++) {
        if (!std::isfinite(j * dy + c.yOrigin)) {
          row[static_cast<size_t>(j)] = point(0.0, 0.0, 0.0);
        }
      }
    }
    break;
  }
  case fieldData::awkward:
    in.field = make.awkwardGrid(c.nx, c.ny, 2.0, true);
    break;
  case fieldData::sprinkled:
    in.field = make.randomGrid(c.nx, c.ny, 2.0);
    for (auto& row : in.field) {
      for (auto& b : row) {
        const double pick = make.unit();
        if (pick < 0.05) {
          b.setZ(make.awkward(2.0, false));
        } else if (pick < 0.08) {
          b.setX(make.awkward(2.0, false));
        } else if (pick < 0.10) {
          b.setX(nan); // not admitted at any threshold
        }
      }
    }
    break;
  case fieldData::weak:
    in.field = make.randomGrid(c.nx, c.ny, 2e-6);
    break;
  case fieldData::zeros:
    in.field = make.randomGrid(c.nx, c.ny, 2.0);
    for (auto& row : in.field) {
      for (auto& b : row) {
        const uint64_t pick = static_cast<uint64_t>(make.unit() * 6.0);
        if (pick < 2) {
          const double z = pick == 0 ? 0.0 : -0.0;
          b              = point(z, -z, z);
        } else if (pick < 4) {
          b.setZ(pick == 2 ? 0.0 : -0.0);
        }
      }
    }
    break;
  }
  for (int g = 0; g < 5; g++) {
    footpointGrid& grid = in.motion[g];
    grid = awkward ? make.awkwardGrid(c.nx, c.ny, 3.0, true) : make.randomGrid(c.nx, c.ny, 3.0);
    if (c.data == fieldData::sprinkled) {
      // Non-finite values only in the third and fifth grids, so that the sums of the others
      // stay finite.
      const bool nonFinite = g == 2 || g == 4;
      for (auto& row : grid) {
        for (auto& v : row) {
          if (make.unit() < 0.1) {
            v.setX(make.awkward(3.0, nonFinite));
          }
          if (make.unit() < 0.1) {
            v.setY(make.awkward(3.0, nonFinite));
          }
        }
      }
    }
  }
  if (c.data == fieldData::cross) {
    // Every target's row and column cross these: they weigh heavily under exclusionRule::target
    // and not at all under rowColumn, except for the targets on them.
    const int ci = c.nx / 2, cj = c.ny / 2;
    for (int i = 0; i < c.nx; i++) {
      for (int j = 0; j < c.ny; j++) {
        if (i != ci && j != cj) {
          continue;
        }
        const size_t I = static_cast<size_t>(i), J = static_cast<size_t>(j);
        const point& b = in.field[I][J];
        in.field[I][J] = point(1e3 * b.getX(), 1e3 * b.getY(), 1e3 * b.getZ());
        for (footpointGrid& grid : in.motion) {
          const point& v = grid[I][J];
          grid[I][J]     = point(1e3 * v.getX(), 1e3 * v.getY(), v.getZ());
        }
      }
    }
  }
  std::vector<double> m;
  for (const auto& row : in.field) {
    for (const auto& b : row) {
      m.push_back(magnitude(b));
    }
  }
  switch (c.threshold) {
  case cut::below:
    in.threshold = -1.0;
    break;
  case cut::at:
    in.threshold =
        magnitude(in.field[static_cast<size_t>(c.nx / 2)][static_cast<size_t>(c.ny / 2)]);
    break;
  case cut::median: {
    std::vector<double> finite;
    for (double v : m) {
      if (!std::isnan(v)) {
        finite.push_back(v);
      }
    }
    std::sort(finite.begin(), finite.end());
    in.threshold = finite.empty() ? 0.0 : finite[finite.size() / 2];
    break;
  }
  case cut::micro:
    in.threshold = 1e-6;
    break;
  case cut::above:
    in.threshold = 1e300;
    break;
  case cut::nan:
    in.threshold = nan;
    break;
  }
  return in;
}

recordTable sweepObs(const caseInput& in, const sweepOptions& options, const laneTarget* target) {
  const obsGrids grids{in.field, in.motion[1], in.motion[0], in.motion[2]};
  if (target == nullptr) {
    return sweepWindingObs(grids, in.geometry, in.threshold, options);
  }
  return sweepLanesObs(grids, in.geometry, in.threshold, options, *target);
}

recordTable sweepPot(const caseInput& in, const sweepOptions& options, const laneTarget* target) {
  const potGrids grids{in.field,     in.motion[2], in.motion[0],
                       in.motion[3], in.motion[1], in.motion[4]};
  if (target == nullptr) {
    return sweepWindingObsPot(grids, in.geometry, in.threshold, options);
  }
  return sweepLanesObsPot(grids, in.geometry, in.threshold, options, *target);
}

/// The literal method's records for a case, kind and rule, computed once for all targets.
const recordTable& literalRecords(size_t index, bool potential, exclusionRule rule) {
  static std::map<std::tuple<size_t, bool, exclusionRule>, recordTable> cache;
  static std::mutex lock;
  const std::lock_guard<std::mutex> hold(lock);
  const auto key = std::make_tuple(index, potential, rule);
  auto found     = cache.find(key);
  if (found == cache.end()) {
    const caseInput in = buildCase(cases[index], 1000 + index);
    sweepOptions options;
    options.method  = sweepMethod::literal;
    options.exclude = rule;
    found           = cache
                .emplace(key, potential ? sweepPot(in, options, nullptr)
                                        : sweepObs(in, options, nullptr))
                .first;
  }
  return found->second;
}

using lanesParam = std::tuple<size_t, laneTarget, exclusionRule>;

class sweepLanesIdentity : public ::testing::TestWithParam<lanesParam> {
protected:
  void compare(bool potential) {
    const size_t index                 = std::get<0>(GetParam());
    const laneTarget target            = std::get<1>(GetParam());
    const exclusionRule rule           = std::get<2>(GetParam());
    const std::vector<laneTarget> runs = supportedLaneTargets();
    if (std::find(runs.begin(), runs.end(), target) == runs.end()) {
      GTEST_SKIP() << "this build contains the " << laneTargetName(target)
                   << " sweep, but this CPU cannot run it";
    }
    const lanesCase& c = cases[index];
    const caseInput in = buildCase(c, 1000 + index);
    sweepOptions options;
    options.method  = sweepMethod::exact;
    options.threads = c.threads;
    options.exclude = rule;
    const recordTable lanes =
        potential ? sweepPot(in, options, &target) : sweepObs(in, options, &target);
    const recordTable& wanted = literalRecords(index, potential, rule);
    ASSERT_EQ(lanes.width, wanted.width);
    ASSERT_EQ(lanes.nx, c.nx);
    ASSERT_EQ(lanes.ny, c.ny);
    ASSERT_EQ(lanes.values.size(), wanted.values.size());
    EXPECT_TRUE(sameRecords(wanted.values.data(), lanes.values.data(), c.nx, c.ny, wanted.width));
  }
};

TEST_P(sweepLanesIdentity, observedRecordsMatchKernel) { compare(false); }

TEST_P(sweepLanesIdentity, potentialRecordsMatchKernel) { compare(true); }

// The place of the case named name in the table.
size_t caseIndex(const std::string& name) {
  const size_t count = sizeof cases / sizeof cases[0];
  size_t n           = 0;
  while (n < count && name != cases[n].name) {
    n++;
  }
  if (n == count) {
    ADD_FAILURE() << "no case is named " << name;
    return 0;
  }
  return n;
}

std::vector<size_t> caseIndices() {
  std::vector<size_t> indices;
  for (size_t n = 0; n < sizeof cases / sizeof cases[0]; n++) {
    indices.push_back(n);
  }
  return indices;
}

INSTANTIATE_TEST_SUITE_P(everyTarget, sweepLanesIdentity,
                         ::testing::Combine(::testing::ValuesIn(caseIndices()),
                                            ::testing::ValuesIn(compiledLaneTargets()),
                                            ::testing::Values(exclusionRule::rowColumn,
                                                              exclusionRule::target)),
                         [](const ::testing::TestParamInfo<lanesParam>& p) {
                           return std::string(cases[std::get<0>(p.param)].name) + "_" +
                                  laneTargetName(std::get<1>(p.param)) +
                                  (std::get<2>(p.param) == exclusionRule::target ? "_target"
                                                                                 : "_rowcol");
                         });

TEST(sweepLanes, portableAlwaysSupportedAndBestIsWidest) {
  const std::vector<laneTarget> compiled = compiledLaneTargets();
  const std::vector<laneTarget> targets  = supportedLaneTargets();
  ASSERT_FALSE(targets.empty());
  EXPECT_EQ(targets.front(), laneTarget::portable);
  EXPECT_EQ(targets.back(), bestLaneTarget());
  for (size_t n = 1; n < targets.size(); n++) {
    EXPECT_LT(laneWidth(targets[n - 1]), laneWidth(targets[n]));
  }
  // Every target the CPU runs is one the build contains; the identity tests list every one the
  // build contains and skip, with the reason, those the CPU does not run.
  for (laneTarget t : targets) {
    EXPECT_NE(std::find(compiled.begin(), compiled.end(), t), compiled.end()) << laneTargetName(t);
  }
}

// Through the public entry: the exact method is dispatched here, reports progress from the
// calling thread only, in order, up to the total, and still gives the literal records.
TEST(sweepLanes, exactMethodReportsProgressFromCallingThread) {
  // A grid of a few thousand footpoints, about half of them admitted: many items per thread.
  const size_t index           = caseIndex("fewThousand70x50");
  const caseInput in           = buildCase(cases[index], 1000 + index);
  const std::thread::id caller = std::this_thread::get_id();
  std::vector<std::pair<long long, long long>> calls;
  bool otherThread = false;
  sweepOptions options;
  options.method   = sweepMethod::exact;
  options.threads  = 6;
  options.progress = [&](long long done, long long total) {
    if (std::this_thread::get_id() != caller) {
      otherThread = true; // not touching calls: it is not shared with other threads
      return;
    }
    calls.emplace_back(done, total);
  };
  const recordTable table = sweepObs(in, options, nullptr);
  EXPECT_FALSE(otherThread);
  ASSERT_FALSE(calls.empty());
  const long long total = static_cast<long long>(cases[index].nx) * cases[index].ny;
  for (size_t n = 0; n < calls.size(); n++) {
    EXPECT_EQ(calls[n].second, total);
    EXPECT_LE(calls[n].first, total);
    if (n > 0) {
      EXPECT_LE(calls[n - 1].first, calls[n].first);
    }
  }
  EXPECT_EQ(calls.back().first, total);
  const recordTable& wanted = literalRecords(index, false, exclusionRule::rowColumn);
  EXPECT_TRUE(sameRecords(wanted.values.data(), table.values.data(), table.nx, table.ny, 10));
}

// A band of target rows: its records are the whole sweep's rows, bit for bit, for every method
// (fft included: it keeps the band of its whole computation), both kinds and both rules, the
// band's rows only; the progress counts the band's footpoints; bands that are no band of the
// grid are refused.
TEST(sweepBand, bandRecordsAreTheWholeSweepsRows) {
  std::vector<sweepMethod> methods = {sweepMethod::literal, sweepMethod::exact};
  if (sweepMethodAvailable(sweepMethod::fft)) {
    methods.push_back(sweepMethod::fft);
  }
  for (const size_t index : {size_t{5}, size_t{9}, size_t{19}}) {
    const lanesCase& c                = cases[index];
    const caseInput in                = buildCase(c, 1000 + index);
    const std::pair<int, int> bands[] = {{0, 1}, {2, 5}, {c.nx - 1, c.nx}, {3, c.nx}};
    for (const sweepMethod method : methods) {
      for (const exclusionRule rule : {exclusionRule::rowColumn, exclusionRule::target}) {
        for (const bool potential : {false, true}) {
          sweepOptions options;
          options.method  = method;
          options.exclude = rule;
          options.threads = 3;
          const recordTable full =
              potential ? sweepPot(in, options, nullptr) : sweepObs(in, options, nullptr);
          for (const auto& [first, last] : bands) {
            SCOPED_TRACE(std::string(c.name) + " rows " + std::to_string(first) + ":" +
                         std::to_string(last) + " method " + std::to_string(int(method)) +
                         (potential ? " pot" : " obs") +
                         (rule == exclusionRule::target ? " target" : " rowcol"));
            sweepOptions band = options;
            band.firstRow     = first;
            band.lastRow      = last;
            long long counted = 0;
            band.progress     = [&counted](long long, long long total) { counted = total; };
            const recordTable part =
                potential ? sweepPot(in, band, nullptr) : sweepObs(in, band, nullptr);
            ASSERT_EQ(part.nx, last - first);
            ASSERT_EQ(part.ny, c.ny);
            ASSERT_EQ(part.firstRow, first);
            ASSERT_EQ(part.values.size(),
                      static_cast<size_t>(last - first) * c.ny * static_cast<size_t>(full.width));
            EXPECT_TRUE(sameRecords(full.record(first, 0), part.record(first, 0), last - first,
                                    c.ny, full.width));
            if (method != sweepMethod::fft) {
              EXPECT_EQ(counted, static_cast<long long>(last - first) * c.ny);
            }
          }
        }
      }
    }
  }
}

TEST(sweepBand, refusesRowsThatAreNoBandOfTheGrid) {
  const caseInput in = buildCase(cases[4], 1004); // tail7x5
  for (const auto& [first, last] : {std::pair<int, int>{-1, 3}, {3, 3}, {4, 2}, {0, 8}, {7, -1}}) {
    for (const sweepMethod method : {sweepMethod::literal, sweepMethod::exact}) {
      sweepOptions options;
      options.method   = method;
      options.firstRow = first;
      options.lastRow  = last;
      EXPECT_THROW(sweepObs(in, options, nullptr), std::invalid_argument) << first << ":" << last;
    }
  }
}

} // namespace
