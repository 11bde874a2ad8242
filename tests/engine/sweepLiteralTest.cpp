/*
 * Checks sweepWindingObs and sweepWindingObsPot, which run over a grid of footpoints. One test
 * builds the expected records by calling the kernel footpoint by footpoint and compares them bit
 * for bit with the table a sweep returns. The other two pass in grids of the wrong shape, or a
 * method that cannot run, and expect std::invalid_argument. Both rely on sweepMethodAvailable: the
 * shape test skips absent methods with it, the method test collects them.
 */
#include "engine/windingSweep.h"

#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kernel/windingKernel.h"
#include "support/bitCompare.h"
#include "support/gridFactory.h"

// The kernel's records under either exclusion rule, each footpoint at its place.
TEST(sweepLiteral, recordsInFootpointOrderAtAnyThreadCountUnderEitherRule) {
  gridFactory make(11);
  const int nx = 9, ny = 4;
  const footpointGrid f = make.randomGrid(nx, ny, 2.0), b = make.randomGrid(nx, ny, 2.0),
                      v = make.randomGrid(nx, ny, 2.0), a = make.randomGrid(nx, ny, 2.0);
  sweepGeometry g;
  g.xLength              = 3.0;
  g.yLength              = 2.0;
  g.nx                   = nx;
  g.ny                   = ny;
  const double threshold = 0.5;
  for (exclusionRule rule : {exclusionRule::rowColumn, exclusionRule::target}) {
    std::vector<double> expected;
    const windingKernel kernel(g.xOrigin, g.yOrigin, g.xLength, g.yLength, g.nx, g.ny, rule);
    // With i outside and j inside, the record of (i, j) lands at position i * ny + j, so with ny =
    // 4 footpoint (2, 3) is record 11. The table must use this layout.
    for (int i = 0; i < nx; i++) {
      for (int j = 0; j < ny; j++) {
        const std::vector<double> r = kernel.getWindingObs(i, j, f, b, v, a, threshold);
        expected.insert(expected.end(), r.begin(), r.end());
      }
    }
    for (int threads : {1, 2, 4, 13}) {
      sweepOptions options;
      options.threads         = threads;
      options.exclude         = rule;
      // The same four grids go in as b, v, f, a here but as f, b, v, a in the kernel call. A swap
      // would still compile, since they share one type.
      const recordTable table = sweepWindingObs(obsGrids{b, v, f, a}, g, threshold, options);
      // Has to stop the test on a mismatch, because sameRecords gets bare pointers and cannot tell
      // where the shorter buffer ends.
      ASSERT_EQ(table.values.size(), expected.size());
      EXPECT_TRUE(sameRecords(expected.data(), table.values.data(), nx, ny, 10))
          << threads << " threads, rule " << static_cast<int>(rule);
    }
  }
}

// Grids that do not match the geometry are refused the same way by every method, before any
// method reads them.
TEST(windingSweep, everyMethodRefusesGridsThatDoNotMatchTheGeometry) {
  gridFactory make(5);
  sweepGeometry g;
  g.xLength                = 4.0;
  g.yLength                = 3.0;
  g.nx                     = 5;
  g.ny                     = 4;
  const footpointGrid good = make.randomGrid(5, 4, 1.0);
  // shortRow keeps its 5 rows but row 2 has 3 entries instead of 4, so a check of the row count
  // alone would miss it. extraRow has 6 rows, fewRows 4.
  footpointGrid shortRow = good, extraRow = good, fewRows = good;
  shortRow[2].pop_back();
  extraRow.push_back(good[0]);
  fewRows.pop_back();
  for (const footpointGrid* bad : {&shortRow, &extraRow, &fewRows}) {
    for (sweepMethod method : {sweepMethod::literal, sweepMethod::exact, sweepMethod::fft}) {
      // An absent method also throws std::invalid_argument, so running it here would pass without
      // saying anything about the grids.
      if (!sweepMethodAvailable(method)) {
        continue;
      }
      sweepOptions options;
      options.method = method;
      for (int slot = 0; slot < 6; slot++) {
        potGrids pot{good, good, good, good, good, good};
        footpointGrid* potSlots[6] = {&pot.fieldGrid,
                                      &pot.velocityGrid,
                                      &pot.nonPotFootpointVelocityGrid,
                                      &pot.nonPotAlignedVelocityGrid,
                                      &pot.potFootpointVelocityGrid,
                                      &pot.potAlignedVelocityGrid};
        *potSlots[slot]            = *bad;
        EXPECT_THROW(sweepWindingObsPot(pot, g, 0.0, options), std::invalid_argument) << slot;
        if (slot < 4) {
          obsGrids obs{good, good, good, good};
          footpointGrid* obsSlots[4] = {&obs.fieldGrid, &obs.velocityGrid,
                                        &obs.footpointVelocityGrid, &obs.alignedVelocityGrid};
          *obsSlots[slot]            = *bad;
          EXPECT_THROW(sweepWindingObs(obs, g, 0.0, options), std::invalid_argument) << slot;
        }
      }
    }
  }
}

// A sweep runs the method asked for or refuses: a method the build left out, or a value naming
// none, is never replaced by the literal sweep.
TEST(windingSweep, refusesAMethodTheBuildDoesNotOffer) {
  gridFactory make(3);
  sweepGeometry g;
  g.xLength                = 2.0;
  g.yLength                = 2.0;
  g.nx                     = 2;
  g.ny                     = 2;
  const footpointGrid grid = make.randomGrid(2, 2, 1.0);
  const obsGrids obs{grid, grid, grid, grid};
  const potGrids pot{grid, grid, grid, grid, grid, grid};
  // The two cast values name no method, so the loop below has cases to run even in a build that
  // offers both exact and fft.
  std::vector<sweepMethod> refused = {static_cast<sweepMethod>(3), static_cast<sweepMethod>(-1)};
  for (sweepMethod method : {sweepMethod::exact, sweepMethod::fft}) {
    if (!sweepMethodAvailable(method)) {
      refused.push_back(method);
    }
  }
  for (sweepMethod method : refused) {
    EXPECT_FALSE(sweepMethodAvailable(method));
    sweepOptions options;
    options.method = method;
    for (bool potential : {false, true}) {
      // A plain try block instead of EXPECT_THROW, because the message is examined too. The
      // failure after the calls is reached only if the sweep returned normally.
      try {
        if (potential) {
          sweepWindingObsPot(pot, g, 0.0, options);
        } else {
          sweepWindingObs(obs, g, 0.0, options);
        }
        ADD_FAILURE() << "method " << static_cast<int>(method) << " ran";
      } catch (const std::invalid_argument& e) {
        const std::string text = e.what();
        EXPECT_TRUE(text.find("not available in this build") != std::string::npos ||
                    text.find("names no method") != std::string::npos)
            << text;
      }
    }
  }
}
