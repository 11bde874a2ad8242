#include <gtest/gtest.h>

#include <cstdlib>

#include "host/hostLimits.h"

namespace {

TEST(quotaCores, roundsAQuotaUpToWholeCores) {
  struct {
    double quota, period;
    int cores;
  } cases[] = {
      {150000, 100000, 2}, {100000, 100000, 1}, {50000, 100000, 1}, {1400000, 100000, 14},
      {-1, 100000, 0},     {0, 100000, 0},      {100000, 0, 0},     {1e300, 1, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(quotaCores(c.quota, c.period), c.cores) << c.quota << " / " << c.period;
  }
}

TEST(resolveThreads, takesTheRequestThenTheEnvironmentThenTheUsableCores) {
  EXPECT_EQ(resolveThreads(1), 1);
  EXPECT_EQ(resolveThreads(37), 37);
  // CTest runs every test with OMP_NUM_THREADS=4.
  if (const char* fixed = std::getenv("OMP_NUM_THREADS")) {
    EXPECT_EQ(resolveThreads(0), std::atoi(fixed));
  }
  EXPECT_GE(usableCores(), 1);
}

} // namespace
