// The noise the benchmarks' synthetic fields carry: the same sequence on every run.
#pragma once

#include <cstdint>

/// Uniform values in [-0.5, 0.5) from a 64-bit xorshift generator with a fixed seed.
class benchNoise {
public:
  double operator()() {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return static_cast<double>(state >> 11) * 0x1.0p-53 - 0.5;
  }

private:
  uint64_t state = 88172645463325252ull;
};
