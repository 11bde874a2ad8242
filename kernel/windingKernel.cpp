// Reference winding sums. Each expression is written in the order of operations that defines
// the results; the fast sweeps reproduce these doubles bit for bit, so do not tune this file.
#include "kernel/windingKernel.h"

#include <cmath>

#include "kernel/windingTerms.h"

using windingTerms::crossTerm;
using windingTerms::fieldMagnitude;

// Computes winding sums for one target footpoint of a regular grid. Construction fixes the spacing
// and the exclusion rule; the two record methods then walk the grid with i outer and j inner, drop
// sources by row and column, field magnitude and distance, in that order, and add each remaining
// source's cross terms twice, weighted by the field signs and by the product of the two bz.
// Scaling by invTwoPi comes after the loops. The methods are const and share only the constructed
// geometry, so a target's record does not depend on other calls.
windingKernel::windingKernel(const double& x0, const double& y0, const double& lengthX,
                             const double& lengthY, const int& countX, const int& countY)
    : windingKernel(x0, y0, lengthX, lengthY, countX, countY, exclusionRule::rowColumn) {}

// The spacing divides by intervals, not points: a length of 10 with 11 footpoints gives 1.0, so
// the last footpoint lies on the far edge.
windingKernel::windingKernel(const double& x0, const double& y0, const double& lengthX,
                             const double& lengthY, const int& countX, const int& countY,
                             exclusionRule rule)
    : nx(countX), ny(countY), xOrigin(x0), yOrigin(y0), xLength(lengthX), yLength(lengthY),
      dx(lengthX / static_cast<double>(countX - 1)), dy(lengthY / static_cast<double>(countY - 1)),
      invTwoPi(0.15915494309), exclude(rule) {}

// With nx = ny = 3, (0, 2) gives 0.25, (1, 2) gives 0.5 and (1, 1) gives 1.0. Indices are not
// range-checked.
double windingKernel::weightTrap(const int& i, const int& j) const {
  if (i == 0) {
    if (j == 0 || j == ny - 1) {
      return 0.25;
    }
    return 0.5;
  }
  if (i == nx - 1) {
    if (j == ny - 1 || j == 0) {
      return 0.25;
    }
    return 0.5;
  }
  if (j == 0 || j == ny - 1) {
    return 0.5;
  }
  return 1.0;
}

double windingKernel::sgn(const double& v) const { return windingTerms::signOf(v); }

// Every grid is indexed up to [nx - 1][ny - 1] with no size check here. If no source passes the
// tests, the six sums are 0.0 and the first four entries are still filled.
std::vector<double> windingKernel::getWindingObs(const int& p, const int& q,
                                                 const footpointGrid& footpointVelocityGrid,
                                                 const footpointGrid& fieldGrid,
                                                 const footpointGrid& velocityGrid,
                                                 const footpointGrid& alignedVelocityGrid,
                                                 const double& fieldThreshold) const {
  const double ax = p * dx + xOrigin;
  const double ay = q * dy + yOrigin;
  const point B0  = fieldGrid[p][q];
  const double m0 = fieldMagnitude(B0);
  const double s0 = sgn(B0.getZ());
  // Under exclusionRule::target only the distance floor keeps the target out of its own sums.
  const bool rowColumn = exclude == exclusionRule::rowColumn;

  const point& F0 = footpointVelocityGrid[p][q];
  const point& V0 = velocityGrid[p][q];
  const point& A0 = alignedVelocityGrid[p][q];

  double c1s = 0.0, c1w = 0.0, c2s = 0.0, c2w = 0.0, c3s = 0.0, c3w = 0.0;
  for (int i = 0; i < nx; i++) {
    for (int j = 0; j < ny; j++) {
      if (rowColumn && (i == p || j == q)) {
        continue;
      }
      const point& B = fieldGrid[i][j];
      const double m = fieldMagnitude(B);
      // Written as a negated "greater than" so that a NaN magnitude is skipped too; a magnitude
      // equal to the threshold is also out. A weak target skips every source.
      if (!(m > fieldThreshold && m0 > fieldThreshold)) {
        continue;
      }
      const double rx = (i * dx + xOrigin) - ax;
      const double ry = (j * dy + yOrigin) - ay;
      const double d2 = rx * rx + ry * ry;
      // Keeps the division by d2 away from zero and drops NaN distances. The floor is on the
      // square, so footpoints 1e-7 apart (d2 = 1e-14) are left out.
      if (!(d2 > 1e-12)) {
        continue;
      }
      const point& F  = footpointVelocityGrid[i][j];
      const point& V  = velocityGrid[i][j];
      const point& A  = alignedVelocityGrid[i][j];
      const double C1 = crossTerm(rx, ry, F, F0);
      const double C2 = crossTerm(rx, ry, V, V0);
      const double C3 = crossTerm(rx, ry, A, A0);
      // With dx = dy = 1, target bz -2, source bz 3 and d2 = 5, S is -0.2 and W is -1.2.
      // Regrouping the factors could change the last bits.
      const double S  = dx * dy * s0 * sgn(B.getZ()) / d2;
      const double W  = B0.getZ() * B.getZ() * dx * dy / d2;
      c1s += C1 * S;
      c1w += C1 * W;
      c2s += C2 * S;
      c2w += C2 * W;
      c3s += C3 * S;
      c3w += C3 * W;
    }
  }
  return {ax,
          ay,
          B0.getZ(),
          V0.getZ(),
          invTwoPi * c1s,
          invTwoPi * c1w,
          invTwoPi * c2s,
          invTwoPi * c2w,
          invTwoPi * c3s,
          invTwoPi * c3w};
}

// The grids share one type, so swapped arguments compile unnoticed; the order differs from
// getWindingObs, where the field grid comes second among the grids.
std::vector<double> windingKernel::getWindingObsPot(
    const int& p, const int& q, const footpointGrid& nonPotFootpointVelocityGrid,
    const footpointGrid& potFootpointVelocityGrid, const footpointGrid& fieldGrid,
    const footpointGrid& velocityGrid, const footpointGrid& nonPotAlignedVelocityGrid,
    const footpointGrid& potAlignedVelocityGrid, const double& fieldThreshold) const {
  const double ax = p * dx + xOrigin;
  const double ay = q * dy + yOrigin;
  const point B0  = fieldGrid[p][q];
  const double m0 = fieldMagnitude(B0);
  const double s0 = sgn(B0.getZ());
  // Under exclusionRule::target only the distance floor keeps the target out of its own sums.
  const bool rowColumn = exclude == exclusionRule::rowColumn;

  const point& N10 = nonPotFootpointVelocityGrid[p][q];
  const point& P10 = potFootpointVelocityGrid[p][q];
  const point& V0  = velocityGrid[p][q];
  const point& N20 = nonPotAlignedVelocityGrid[p][q];
  const point& P20 = potAlignedVelocityGrid[p][q];

  double sumS[7] = {0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
  double sumW[7] = {0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
  for (int i = 0; i < nx; i++) {
    for (int j = 0; j < ny; j++) {
      if (rowColumn && (i == p || j == q)) {
        continue;
      }
      const point& B = fieldGrid[i][j];
      const double m = fieldMagnitude(B);
      if (!(m > fieldThreshold && m0 > fieldThreshold)) {
        continue;
      }
      // The addends are swapped relative to ax, which leaves the rounded sum the same, so the
      // target's own rx and ry are exactly 0.
      const double rx = (xOrigin + i * dx) - ax;
      const double ry = (yOrigin + j * dy) - ay;
      const double d2 = rx * rx + ry * ry;
      if (!(d2 > 1e-12)) {
        continue;
      }
      const point& N1   = nonPotFootpointVelocityGrid[i][j];
      const point& P1   = potFootpointVelocityGrid[i][j];
      const point& V    = velocityGrid[i][j];
      const point& N2   = nonPotAlignedVelocityGrid[i][j];
      const point& P2   = potAlignedVelocityGrid[i][j];
      // The order here fixes the record: K[k] ends up in entries 4 + 2k and 5 + 2k, so K[3] fills
      // 10 and 11. Mixed terms are added before weighting, giving one addition per source to each
      // sum.
      const double K[7] = {crossTerm(rx, ry, N1, N10),
                           crossTerm(rx, ry, P1, P10),
                           crossTerm(rx, ry, N1, P10) + crossTerm(rx, ry, P1, N10),
                           crossTerm(rx, ry, V, V0),
                           crossTerm(rx, ry, N2, N20),
                           crossTerm(rx, ry, P2, P20),
                           crossTerm(rx, ry, N2, P20) + crossTerm(rx, ry, P2, N20)};
      const double S    = dx * dy * s0 * sgn(B.getZ()) / d2;
      const double W    = B0.getZ() * B.getZ() * dx * dy / d2;
      for (int k = 0; k < 7; k++) {
        sumS[k] += K[k] * S;
        sumW[k] += K[k] * W;
      }
    }
  }
  std::vector<double> record{ax, ay, B0.getZ(), V0.getZ()};
  // Four entries plus seven pairs make 18, so the pushes below never reallocate.
  record.reserve(18);
  for (int k = 0; k < 7; k++) {
    record.push_back(invTwoPi * sumS[k]);
    record.push_back(invTwoPi * sumW[k]);
  }
  return record;
}
