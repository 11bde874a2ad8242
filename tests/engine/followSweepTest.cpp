// The exact followed-line engine against the literal loop of windingKernel::getWindingFollowFullZ,
// raw bits, on every lane target this CPU runs, over line sets chosen to meet each of the
// kernel's tests: lines that end early (zero field from then on), zero and tiny field z on both
// sides of the 1e-13 and 1e-12 cuts, coincident and nearly coincident lines (the 1e-8 floor on
// d2), non-finite field z at the seed, and line counts that leave a tail for every lane width.
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/followSweep.h"
#include "support/bitCompare.h"
#include "support/gridFactory.h"

namespace {

struct lineSet {
  const char* name;
  int lines;
  int samples;
  uint64_t seed;
};

// Random lines with the kernel's edge values mixed in.
lineTable makeLines(const lineSet& set) {
  gridFactory random(set.seed);
  lineTable lines(static_cast<size_t>(set.lines));
  const double tinyZ[] = {0.0,   -0.0,   1e-13,         -1e-13, 1.0000001e-13,
                          1e-12, -1e-12, 1.0000001e-12, 5e-13};
  for (int k = 0; k < set.lines; k++) {
    lineSamples& line = lines[static_cast<size_t>(k)];
    const int endAt   = random.unit() < 0.3 ? static_cast<int>(random.unit() * set.samples) : -1;
    for (int s = 0; s < set.samples; s++) {
      point P(random.symmetric(4.0), random.symmetric(4.0), s * 0.5);
      point F(random.symmetric(2.0), random.symmetric(2.0), random.symmetric(2.0));
      const double pick = random.unit();
      if (pick < 0.1) {
        F.setZ(tinyZ[static_cast<size_t>(random.unit() * 9.0)]);
      } else if (pick < 0.15 && k > 0) {
        // On top of line k - 1, or within the 1e-4 distance floor of it.
        const point& Q  = lines[static_cast<size_t>(k - 1)][static_cast<size_t>(s)].first;
        const double by = random.unit() < 0.5 ? 0.0 : 0.99e-4;
        P               = point(Q.getX() + by, Q.getY(), Q.getZ());
      } else if (pick < 0.17 && k > 0) {
        const point& Q = lines[static_cast<size_t>(k - 1)][static_cast<size_t>(s)].first;
        P              = point(Q.getX() + 1.01e-4, Q.getY(), Q.getZ());
      }
      if (endAt > 0 && s >= endAt) {
        F = point(0.0, 0.0, 0.0);
        P = line.back().first;
      }
      line.push_back({P, F});
    }
    if (random.unit() < 0.05) {
      line[0].second.setZ(random.unit() < 0.5 ? std::numeric_limits<double>::infinity()
                                              : std::numeric_limits<double>::quiet_NaN());
    }
  }
  return lines;
}

const lineSet lineSets[] = {
    {"one", 1, 3, 11},   {"two", 2, 4, 12},  {"three", 3, 5, 13},      {"five", 5, 2, 14},
    {"seven", 7, 6, 15}, {"nine", 9, 3, 16}, {"seventeen", 17, 5, 17}, {"many", 203, 9, 18},
};

class followSweepSets : public ::testing::TestWithParam<lineSet> {};

TEST_P(followSweepSets, exactGivesTheLiteralBits) {
  const lineTable lines = makeLines(GetParam());
  const windingKernel kernel(0.0, 0.0, 0.37, 0.29, 2, 2);
  const auto literal = sweepFollow(kernel, lines, followMethod::literal, 1);
  for (laneTarget target : supportedLaneTargets()) {
    for (int threads : {1, 3}) {
      const auto exact = sweepFollow(kernel, lines, followMethod::exact, threads, target);
      ASSERT_EQ(exact.size(), literal.size());
      for (size_t a = 0; a < lines.size(); a++) {
        ASSERT_EQ(exact[a].size(), literal[a].size());
        for (size_t s = 0; s < exact[a].size(); s++) {
          const auto& e = exact[a][s];
          const auto& l = literal[a][s];
          ASSERT_TRUE(sameBits(e.first, l.first) && sameBits(e.second, l.second))
              << laneTargetName(target) << " threads " << threads << " line " << a << " sample "
              << s << ": exact " << describeDouble(e.first) << ", " << describeDouble(e.second)
              << "; literal " << describeDouble(l.first) << ", " << describeDouble(l.second);
        }
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(lineSets, followSweepSets, ::testing::ValuesIn(lineSets),
                         [](const auto& set) { return std::string(set.param.name); });

TEST(followSweep, literalIsTheKernelCalledPerLine) {
  const lineTable lines = makeLines({"check", 6, 4, 21});
  const windingKernel kernel(0.0, 0.0, 1.0, 1.0, 2, 2);
  const auto sums = sweepFollow(kernel, lines, followMethod::literal, 2);
  for (size_t a = 0; a < lines.size(); a++) {
    for (size_t s = 0; s < lines[a].size(); s++) {
      const auto one = kernel.getWindingFollow(lines[a][s].first, static_cast<int>(a),
                                               static_cast<int>(s), lines);
      EXPECT_TRUE(sameBits(one.first, sums[a][s].first) && sameBits(one.second, sums[a][s].second));
    }
  }
}

TEST(followSweep, refusesLinesOfUnequalLength) {
  lineTable lines = makeLines({"ragged", 3, 4, 22});
  lines[1].pop_back();
  const windingKernel kernel(0.0, 0.0, 1.0, 1.0, 2, 2);
  for (followMethod method : {followMethod::literal, followMethod::exact}) {
    EXPECT_THROW(sweepFollow(kernel, lines, method, 1), std::invalid_argument);
  }
}

} // namespace
