// The exact followed-line loop built for AVX-512F: eight target lines per vector.
#include "engine/followSweepKernel.h"

namespace followDetail {

followKernel avx512Follow() { return followLanes<8>; }

} // namespace followDetail
