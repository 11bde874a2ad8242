// The winding kernel: geometry of a regular footpoint grid and the planar winding sums over it.
// Every method evaluates, for one target footpoint, a sum over the other footpoints of the grid,
// visiting sources with i outer and j inner and accumulating each sum in one double. These are
// the reference sums of the system: fast sweeps elsewhere must reproduce them to the bit.
// The kernel never changes after construction, allocates only its results and takes no locks.
#pragma once

#include <utility>
#include <vector>

#include "coords/coordKit.h"

/// A table of doubles indexed [i][j] like a footpoint grid.
using doubleTable = std::vector<std::vector<double>>;
/// A table of pairs of doubles indexed [i][j] (first = x, second = y).
using pairTable = std::vector<std::vector<std::pair<double, double>>>;
/// One field line as a sequence of samples, each a pair of points.
using lineSamples = std::vector<std::pair<point, point>>;
/// A set of field lines.
using lineTable = std::vector<lineSamples>;

class windingKernel {
public:
  /// Grid of nx by ny footpoints; footpoint (i, j) lies at (i * dx + xOrigin, j * dy + yOrigin)
  /// with dx = xLength / (nx - 1) and dy = yLength / (ny - 1). Nothing is checked: nx = 1 or
  /// ny = 1 gives an infinite or NaN spacing.
  windingKernel(const double& xOrigin, const double& yOrigin, const double& xLength,
                const double& yLength, const int& nx, const int& ny);

  /// Two-dimensional trapezoidal weight of footpoint (i, j): 0.5 per border index, product of
  /// the x and the y factor (0.25 at corners, 0.5 on edges, 1.0 inside).
  double weightTrap(const int& i, const int& j) const;

  /// -1.0 for v < 0, 1.0 for v > 0, 0.0 for either zero and for NaN.
  double sgn(const double& v) const;

  /// Observed-field winding of target (p, q): the 10-entry record
  /// (x, y, fieldGrid bz, velocityGrid vz, then for footpointVelocityGrid, velocityGrid and
  /// alignedVelocityGrid in turn the sign-weighted and the flux-weighted sum, each times
  /// invTwoPi). Sources in the target's row or column, sources or a target whose field
  /// magnitude is not above fieldThreshold, and sources within 1e-12 squared distance are left
  /// out; every source counts with dx * dy.
  std::vector<double> getWindingObs(const int& p, const int& q,
                                    const footpointGrid& footpointVelocityGrid,
                                    const footpointGrid& fieldGrid,
                                    const footpointGrid& velocityGrid,
                                    const footpointGrid& alignedVelocityGrid,
                                    const double& fieldThreshold) const;

  /// Potential-referenced winding of target (p, q): the 18-entry record (x, y, bz, vz, then the
  /// sign- and flux-weighted sums of K1 = C(N1, N1), K2 = C(P1, P1), K3 = C(N1, P1) + C(P1, N1),
  /// K4 = C(V, V), K5 = C(N2, N2), K6 = C(P2, P2), K7 = C(N2, P2) + C(P2, N2), each times
  /// invTwoPi), with the tests and weights of getWindingObs. C(A, B) takes the source value from
  /// A and the target value from B. The field grid is the fifth argument here.
  std::vector<double> getWindingObsPot(const int& p, const int& q,
                                       const footpointGrid& nonPotFootpointVelocityGrid,
                                       const footpointGrid& potFootpointVelocityGrid,
                                       const footpointGrid& fieldGrid,
                                       const footpointGrid& velocityGrid,
                                       const footpointGrid& nonPotAlignedVelocityGrid,
                                       const footpointGrid& potAlignedVelocityGrid,
                                       const double& fieldThreshold) const;

  /// Number of footpoints along x.
  int getNx() const { return nx; }
  /// Number of footpoints along y.
  int getNy() const { return ny; }
  /// x of the footpoints with i = 0.
  double getXOrigin() const { return xOrigin; }
  /// y of the footpoints with j = 0.
  double getYOrigin() const { return yOrigin; }
  /// Extent of the grid along x.
  double getXLength() const { return xLength; }
  /// Extent of the grid along y.
  double getYLength() const { return yLength; }
  /// Spacing along x, xLength / (nx - 1).
  double getDx() const { return dx; }
  /// Spacing along y, yLength / (ny - 1).
  double getDy() const { return dy; }
  /// The normalisation 0.15915494309 (11 digits, not the full 1 / (2 pi)).
  double getInvTwoPi() const { return invTwoPi; }

private:
  int nx;
  int ny;
  double xOrigin;
  double yOrigin;
  double xLength;
  double yLength;
  double dx;
  double dy;
  double invTwoPi;
};
