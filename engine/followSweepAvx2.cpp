// The exact followed-line loop built for AVX2: four target lines per vector.
#include "engine/followSweepKernel.h"

namespace followDetail {

followKernel avx2Follow() { return followLanes<4>; }

} // namespace followDetail
