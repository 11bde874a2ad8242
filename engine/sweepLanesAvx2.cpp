// The hot loop of the exact sweep built for AVX2 (compiled with -mavx2): four doubles per vector.
#define TWIST_LANES_WIDTH 4
#define TWIST_LANES_ENTRY avx2Kernels
// The kernel's source is included, not its header: it is compiled again here, with this file's
// vector width and flags.
// NOLINTNEXTLINE(bugprone-suspicious-include)
#include "engine/sweepLanesKernel.cpp"
