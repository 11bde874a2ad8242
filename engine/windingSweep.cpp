#include "engine/windingSweep.h"

#include "engine/sweepLiteral.h"
#ifdef TWIST_HAVE_LANES
#include "engine/sweepLanes.h"
#endif
#ifdef TWIST_HAVE_FFT
#include "engine/sweepFft.h"
#endif

bool sweepMethodAvailable(sweepMethod method) {
  switch (method) {
  case sweepMethod::literal:
    return true;
  case sweepMethod::exact:
#ifdef TWIST_HAVE_LANES
    return true;
#else
    return false;
#endif
  case sweepMethod::fft:
#ifdef TWIST_HAVE_FFT
    return true;
#else
    return false;
#endif
  }
  return false;
}

bool parseSweepMethod(const std::string& name, sweepMethod& method) {
  if (name == "literal") {
    method = sweepMethod::literal;
  } else if (name == "exact") {
    method = sweepMethod::exact;
  } else if (name == "fft") {
    method = sweepMethod::fft;
  } else {
    return false;
  }
  return true;
}

recordTable sweepWindingObs(const footpointGrid& footpointVelocityGrid,
                            const footpointGrid& fieldGrid, const footpointGrid& velocityGrid,
                            const footpointGrid& alignedVelocityGrid, const sweepGeometry& geometry,
                            double fieldThreshold, const sweepOptions& options) {
#ifdef TWIST_HAVE_LANES
  if (options.method == sweepMethod::exact) {
    return sweepLanesObs(footpointVelocityGrid, fieldGrid, velocityGrid, alignedVelocityGrid,
                         geometry, fieldThreshold, options);
  }
#endif
#ifdef TWIST_HAVE_FFT
  if (options.method == sweepMethod::fft) {
    return sweepFftObs(footpointVelocityGrid, fieldGrid, velocityGrid, alignedVelocityGrid,
                       geometry, fieldThreshold, options);
  }
#endif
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
#ifdef TWIST_HAVE_LANES
  if (options.method == sweepMethod::exact) {
    return sweepLanesObsPot(nonPotFootpointVelocityGrid, potFootpointVelocityGrid, fieldGrid,
                            velocityGrid, nonPotAlignedVelocityGrid, potAlignedVelocityGrid,
                            geometry, fieldThreshold, options);
  }
#endif
#ifdef TWIST_HAVE_FFT
  if (options.method == sweepMethod::fft) {
    return sweepFftObsPot(nonPotFootpointVelocityGrid, potFootpointVelocityGrid, fieldGrid,
                          velocityGrid, nonPotAlignedVelocityGrid, potAlignedVelocityGrid, geometry,
                          fieldThreshold, options);
  }
#endif
  return sweepLiteral(18, geometry, options, [&](const windingKernel& kernel, int& i, int& j) {
    return kernel.getWindingObsPot(i, j, nonPotFootpointVelocityGrid, potFootpointVelocityGrid,
                                   fieldGrid, velocityGrid, nonPotAlignedVelocityGrid,
                                   potAlignedVelocityGrid, fieldThreshold);
  });
}
