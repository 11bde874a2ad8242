// The hot loop of the exact sweep built for AVX2 (compiled with -mavx2): four doubles per vector.
#define TWIST_LANES_WIDTH 4
#define TWIST_LANES_ENTRY avx2Kernels
#include "engine/sweepLanesKernel.cpp"
