#include "engine/windingSweep.h"

#include <gtest/gtest.h>

#include "kernel/windingKernel.h"
#include "support/bitCompare.h"
#include "support/gridFactory.h"

TEST(sweepLiteral, recordsInFootpointOrderAtAnyThreadCount) {
  gridFactory make(11);
  const int nx = 9, ny = 4;
  const footpointGrid f = make.randomGrid(nx, ny, 2.0), b = make.randomGrid(nx, ny, 2.0),
                      v = make.randomGrid(nx, ny, 2.0), a = make.randomGrid(nx, ny, 2.0);
  sweepGeometry g;
  g.xLength = 3.0;
  g.yLength = 2.0;
  g.nx      = nx;
  g.ny      = ny;
  std::vector<double> expected;
  const windingKernel kernel(g.xOrigin, g.yOrigin, g.xLength, g.yLength, g.nx, g.ny);
  const double threshold = 0.5;
  for (int i = 0; i < nx; i++) {
    for (int j = 0; j < ny; j++) {
      const std::vector<double> r = kernel.getWindingObs(i, j, f, b, v, a, threshold);
      expected.insert(expected.end(), r.begin(), r.end());
    }
  }
  for (int threads : {1, 2, 4, 13}) {
    sweepOptions options;
    options.threads         = threads;
    const recordTable table = sweepWindingObs(f, b, v, a, g, threshold, options);
    ASSERT_EQ(table.values.size(), expected.size());
    EXPECT_TRUE(sameRecords(expected.data(), table.values.data(), nx, ny, 10)) << threads;
  }
}
