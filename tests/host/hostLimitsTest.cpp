/*
 * Compares the thread count and the memory ceiling worked out for this host with fixed tables and
 * with the live process. The quota cases are pure arithmetic. The thread cases follow a request
 * through the environment to the cap. The memory case reads the current limit, then sets a lower
 * one in a child process and reads again, so the test process keeps its own limits.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <sys/resource.h>

#include "host/hostLimits.h"
#include "support/sanitizers.h"

namespace {

TEST(quotaCores, roundsAQuotaUpToWholeCores) {
  // A quota of 150000 per 100000 is 1.5 cores and counts as 2, while half a core still counts as
  // 1. Zero means that no usable quota was found: a negative or zero quota, a zero period, or a
  // ratio such as 1e300 that no int can hold.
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

// The limit and its name come from one reading: lowering the address-space limit below every
// other limit moves both to it.
TEST(usableMemory, reportsTheLowestLimitWithItsName) {
  const memoryLimit before = usableMemory();
  ASSERT_GT(before.bytes, 0.0) << "physical memory is always known on Linux";
  EXPECT_TRUE(before.source == "physical memory" || before.source == "address-space limit" ||
              before.source == "data-segment limit" ||
              before.source == "control-group memory limit")
      << before.source;
  if (shadowSanitizer()) {
    GTEST_SKIP() << "the sanitizer's shadow memory takes more address space than any limit below "
                    "the machine's memory";
  }
  // Going through rlim_t drops any fraction, so the number set in the child and the number printed
  // are the same whole count of bytes.
  const double lowered = static_cast<double>(static_cast<rlim_t>(before.bytes / 2.0));
  if (lowered < 1073741824.0) {
    GTEST_SKIP() << "half the usable memory, " << formatBytes(lowered)
                 << ", leaves too little room for the test process";
  }
  char expected[80];
  std::snprintf(expected, sizeof expected, "^address-space limit: %.0f\n$", lowered);
  EXPECT_EXIT(
      {
        rlimit limit{};
        getrlimit(RLIMIT_AS, &limit);
        limit.rlim_cur = static_cast<rlim_t>(lowered);
        if (setrlimit(RLIMIT_AS, &limit) != 0) {
          // Status 2 separates a refused setrlimit from a wrong reading, which exits with 0 but
          // fails the match on standard error.
          std::_Exit(2);
        }
        const memoryLimit after = usableMemory();
        std::fprintf(stderr, "%s: %.0f\n", after.source.c_str(), after.bytes);
        std::_Exit(0);
      },
      testing::ExitedWithCode(0), expected);
}

TEST(resolveThreads, neverGoesBeyondTheCap) {
  EXPECT_EQ(resolveThreads(maxThreads), maxThreads);
  EXPECT_EQ(resolveThreads(100000), maxThreads);
  EXPECT_EQ(threadCountError(0), "");
  EXPECT_EQ(threadCountError(maxThreads), "");
  // The first refused count is 4097. Zero passes because it asks for the default, and
  // resolveThreads lowers the same 100000 to the cap instead of refusing it.
  for (long long refused : {-1LL, maxThreads + 1LL, 100000LL}) {
    EXPECT_NE(threadCountError(refused).find("from 1 to 4096"), std::string::npos) << refused;
  }
}

} // namespace
