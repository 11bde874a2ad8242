// Bit-exact comparison of result records: any two NaNs are equal, +0 and -0 differ, and a
// mismatch names the footpoint, the entry and both values in hex and in %.17g.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

inline bool sameBits(double a, double b) {
  if (std::isnan(a) && std::isnan(b)) {
    return true;
  }
  uint64_t ua = 0, ub = 0;
  std::memcpy(&ua, &a, sizeof a);
  std::memcpy(&ub, &b, sizeof b);
  return ua == ub;
}

inline std::string describeDouble(double v) {
  uint64_t u = 0;
  std::memcpy(&u, &v, sizeof v);
  char text[80];
  std::snprintf(text, sizeof text, "%.17g (0x%016llx)", v, static_cast<unsigned long long>(u));
  return text;
}

/// Compares count records of width doubles laid out footpoint after footpoint, (i, j) at
/// i * ny + j. Reports the first mismatch and how many entries differ in all.
inline ::testing::AssertionResult sameRecords(const double* expected, const double* actual, int nx,
                                              int ny, int width) {
  long long mismatches = 0;
  std::string first;
  for (int i = 0; i < nx; i++) {
    for (int j = 0; j < ny; j++) {
      for (int k = 0; k < width; k++) {
        const size_t at =
            (static_cast<size_t>(i) * static_cast<size_t>(ny) + static_cast<size_t>(j)) *
                static_cast<size_t>(width) +
            static_cast<size_t>(k);
        if (!sameBits(expected[at], actual[at])) {
          if (mismatches == 0) {
            first = "footpoint (" + std::to_string(i) + ", " + std::to_string(j) + ") entry " +
                    std::to_string(k) + ": expected " + describeDouble(expected[at]) + ", got " +
                    describeDouble(actual[at]);
          }
          mismatches++;
        }
      }
    }
  }
  if (mismatches == 0) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << mismatches << " entries differ; first at " << first;
}
