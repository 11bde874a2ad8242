// The hot loop of the exact sweep built for AVX-512F (compiled with -mavx512f): eight doubles per
// vector.
#define TWIST_LANES_WIDTH 8
#define TWIST_LANES_ENTRY avx512Kernels
#include "engine/sweepLanesKernel.cpp"
