#include "engine/windingSweep.h"

#include "engine/sweepLiteral.h"

recordTable sweepWindingObs(const footpointGrid& footpointVelocityGrid,
                            const footpointGrid& fieldGrid, const footpointGrid& velocityGrid,
                            const footpointGrid& alignedVelocityGrid, const sweepGeometry& geometry,
                            double fieldThreshold, const sweepOptions& options) {
  return sweepLiteral(10, geometry, options, [&](const windingKernel& kernel, int& i, int& j) {
    return kernel.getWindingObs(i, j, footpointVelocityGrid, fieldGrid, velocityGrid,
                                alignedVelocityGrid, fieldThreshold);
  });
}

recordTable sweepWindingObsPot(const footpointGrid& nonPotFootpointVelocityGrid,
                               const footpointGrid& potFootpointVelocityGrid,
                               const footpointGrid& fieldGrid, const footpointGrid& velocityGrid,
                               const footpointGrid& nonPotAlignedVelocityGrid,
                               const footpointGrid& potAlignedVelocityGrid,
                               const sweepGeometry& geometry, double fieldThreshold,
                               const sweepOptions& options) {
  return sweepLiteral(18, geometry, options, [&](const windingKernel& kernel, int& i, int& j) {
    return kernel.getWindingObsPot(i, j, nonPotFootpointVelocityGrid, potFootpointVelocityGrid,
                                   fieldGrid, velocityGrid, nonPotAlignedVelocityGrid,
                                   potAlignedVelocityGrid, fieldThreshold);
  });
}
