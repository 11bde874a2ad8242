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

/// Which sources the sums of getWindingObs and getWindingObsPot leave out besides those whose
/// field magnitude, or the target's, is not above the threshold.
enum class exclusionRule {
  rowColumn, ///< the target's whole grid row and column, and pairs within the 1e-12 floor
  target,    ///< only pairs within the 1e-12 squared-distance floor (the target itself among them)
};

class windingKernel {
public:
  /// Grid of nx by ny footpoints; footpoint (i, j) lies at (i * dx + xOrigin, j * dy + yOrigin)
  /// with dx = xLength / (nx - 1) and dy = yLength / (ny - 1). Nothing is checked: nx = 1 or
  /// ny = 1 gives an infinite or NaN spacing.
  windingKernel(const double& xOrigin, const double& yOrigin, const double& xLength,
                const double& yLength, const int& nx, const int& ny);

  /// The same grid, with the sources getWindingObs and getWindingObsPot leave out set by exclude
  /// (the other constructor's kernel is rowColumn). The other sums always leave out the target's
  /// row and column.
  windingKernel(const double& xOrigin, const double& yOrigin, const double& xLength,
                const double& yLength, const int& nx, const int& ny, exclusionRule exclude);

  /// Two-dimensional trapezoidal weight of footpoint (i, j): 0.5 per border index, product of
  /// the x and the y factor (0.25 at corners, 0.5 on edges, 1.0 inside).
  double weightTrap(const int& i, const int& j) const;

  /// -1.0 for v < 0, 1.0 for v > 0, 0.0 for either zero and for NaN.
  double sgn(const double& v) const;

  /// Observed-field winding of target (p, q): the 10-entry record
  /// (x, y, fieldGrid bz, velocityGrid vz, then for footpointVelocityGrid, velocityGrid and
  /// alignedVelocityGrid in turn the sign-weighted and the flux-weighted sum, each times
  /// invTwoPi). Sources in the target's row or column (under exclusionRule::rowColumn), sources
  /// or a target whose field magnitude is not above fieldThreshold, and sources within 1e-12
  /// squared distance are left out; every source counts with dx * dy.
  std::vector<double>
  getWindingObs(const int& p, const int& q, const footpointGrid& footpointVelocityGrid,
                const footpointGrid& fieldGrid, const footpointGrid& velocityGrid,
                const footpointGrid& alignedVelocityGrid, const double& fieldThreshold) const;

  /// Potential-referenced winding of target (p, q): the 18-entry record (x, y, bz, vz, then the
  /// sign- and flux-weighted sums of K1 = C(N1, N1), K2 = C(P1, P1), K3 = C(N1, P1) + C(P1, N1),
  /// K4 = C(V, V), K5 = C(N2, N2), K6 = C(P2, P2), K7 = C(N2, P2) + C(P2, N2), each times
  /// invTwoPi), with the tests and weights of getWindingObs. C(A, B) takes the source value from
  /// A and the target value from B. The field grid is the fifth argument here.
  std::vector<double>
  getWindingObsPot(const int& p, const int& q, const footpointGrid& nonPotFootpointVelocityGrid,
                   const footpointGrid& potFootpointVelocityGrid, const footpointGrid& fieldGrid,
                   const footpointGrid& velocityGrid,
                   const footpointGrid& nonPotAlignedVelocityGrid,
                   const footpointGrid& potAlignedVelocityGrid, const double& fieldThreshold) const;

  // Winding sums over one grid. The slope of a value G is (G.x / G.z, G.y / G.z), the horizontal
  // displacement of its field line per unit height; its cross term with the target value T is
  // Cs = rx * (G.y / G.z - T.y / T.z) - ry * (G.x / G.z - T.x / T.z), with (rx, ry) the
  // separation from target to source and d2 = rx * rx + ry * ry.

  /// Slope winding of target (p, q) over grid: (invTwoPi * sum of t, invTwoPi * sum of
  /// T.z * (t * G.z)) with t = Cs / d2 * (dx * dy), over the sources off the target's row and
  /// column with G.z > 1e-9 (signed: negative z is left out) and d2 > 1e-12. A target with
  /// |T.z| <= 1e-10 gives (0, 0).
  std::pair<double, double> getWinding(const int& p, const int& q, const footpointGrid& grid) const;

  /// Planar winding of target (p, q) over grid, on the (x, y) parts of the values themselves:
  /// (invTwoPi * sum of sgn(T.z) * t * sgn(G.z), invTwoPi * sum of T.z * (t * G.z)) with
  /// t = C / d2 * (dx * dy), C = rx * (G.y - T.y) - ry * (G.x - T.x), over the sources off the
  /// target's row and column with d2 > 1e-12. No test on z: a zero z adds 0.
  std::pair<double, double> getWindingHI(const int& p, const int& q,
                                         const footpointGrid& grid) const;

  /// Slope winding of target (p, q) with separations taken between mappedPositions (first = x,
  /// second = y) instead of grid coordinates: invTwoPi * sum of Cs / d2 * (dx * dy) over the
  /// sources off the target's row and column whose |validityTable| and mapped |x| are below 1e6,
  /// with G.z and T.z non-zero and not NaN; sources with d2 <= 1e-8 add nothing. Exactly 0.0 when
  /// the target's mapped |x| is not below 1e6 (or NaN). The area element stays dx * dy.
  double getWindingJac(const int& p, const int& q, const footpointGrid& grid,
                       const pairTable& mappedPositions, const doubleTable& validityTable) const;

  /// Slope winding about an arbitrary position (x, y read) with its own field value T = field:
  /// (invTwoPi * sum of w * (Cs / d2), invTwoPi * sum of (Cs / d2) * (G.z * dx * dy *
  /// weightTrap(i, j))) with w = dx * dy * weightTrap(i, j), over every source except those on a
  /// grid row or column through the position (exact equality of coordinates) and those whose
  /// G.z is zero or NaN. A field whose z is zero or NaN gives (0, 0).
  std::pair<double, double> getWindingPoint(const point& position, const point& field,
                                            const footpointGrid& grid) const;

  /// Planar winding of target (p, q) with a weight per source: t = dx * dy * weightTable[i][j] *
  /// (C / d2), summed as in getWindingHI into x (sign-weighted) and y (T.z * (t * G.z)); z is the
  /// sum of y restricted to values of magnitude above 1e-4 at both source and target. Sources off
  /// the target's row and column with d2 > 1e-12; each sum times invTwoPi.
  point getWindingNonEuclid(const int& p, const int& q, const footpointGrid& grid,
                            const doubleTable& weightTable) const;

  /// Winding of three motion grids at target (p, q), each with itself, over the sources off the
  /// target's row and column with d2 > 1e-12: the 15-entry record (x, y, fieldGrid at the target
  /// (x, y, z), secondMotionGrid at the target (x, y, z), then invTwoPi times the sums of C1 * S,
  /// of C1 * S over the sources whose field magnitude, and the target's, exceed fieldThreshold,
  /// of C2 * S, C3 * S, C1 * Wm, C2 * Wm and C3 * Wm). S = dx * dy * sgn(field z at target) *
  /// sgn(field z at source) / d2; Wm = motion z at target * motion z at source * dx * dy / d2.
  /// Only entry 9 depends on fieldThreshold.
  std::vector<double> getWindingNonEuclidCutOff(const int& p, const int& q,
                                                const footpointGrid& motionGrid,
                                                const footpointGrid& fieldGrid,
                                                const footpointGrid& secondMotionGrid,
                                                const footpointGrid& thirdMotionGrid,
                                                const double& fieldThreshold) const;

  // Winding of followed field lines: lines[k][s] is sample s of line k, first = position (x, y
  // read), second = field there. Every line holds at least as many samples as are indexed.

  /// Winding at sample step of line lineIndex (a) about position, over every other line k:
  /// (invTwoPi * sum of t, invTwoPi * sum of t * lines[k][0].second.z) with t = dx * dy *
  /// (Cs / d2), Cs from the slopes of line k against line a at that sample and the separation of
  /// line k from position. Lines with |field z| <= 1e-13 are left out, all lines when line a's
  /// |field z| <= 1e-12; lines within d2 <= 1e-8 of position add nothing.
  std::pair<double, double> getWindingFollow(const point& position, int lineIndex, int step,
                                             const lineTable& lines) const;

  /// getWindingFollow along a reference line: element s is the pair for position =
  /// referenceLine[s].first and step = s; one element per sample of referenceLine.
  std::vector<std::pair<double, double>> getWindingFollowFullZ(const lineSamples& referenceLine,
                                                               int lineIndex,
                                                               const lineTable& lines) const;

  /// count copies of (value, value + 1.0), for exercising callers; empty when count <= 0.
  std::vector<std::pair<double, double>> getTestVector(double value, int count) const;

  /// 2 pi times the planar vector potential at target (p, q) whose curl is the grid's z, with a
  /// matching sum over the (x, y) parts: trapezoidal sums with w = dx * dy * weightTrap(i, j) and
  /// R = (ax - xi, ay - yj) from source to target, X = -sum w * (G.z * R.y) / d2,
  /// Y = sum G.z * R.x * w / d2, Z = sum (R.y * G.x - R.x * G.y) * w / d2, over the sources off
  /// the target's row and column with d2 > 1e-8. Returned as summed, without invTwoPi.
  point getWindingKernel(const int& p, const int& q, const footpointGrid& grid) const;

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
  /// The sources getWindingObs and getWindingObsPot leave out.
  exclusionRule getExclusionRule() const { return exclude; }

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
  exclusionRule exclude;
};
