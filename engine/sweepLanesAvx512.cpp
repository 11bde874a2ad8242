// The hot loop of the exact sweep built for AVX-512F (compiled with -mavx512f): eight doubles per
// vector.
#define TWIST_LANES_WIDTH 8
#define TWIST_LANES_ENTRY avx512Kernels
// The kernel's source is included, not its header: it is compiled again here, with this file's
// vector width and flags.
// NOLINTNEXTLINE(bugprone-suspicious-include)
#include "engine/sweepLanesKernel.cpp"
