// Winding sums offered by the library beside the two the programs sweep: slope and planar
// winding over one grid, weighted and cut-off variants, winding of followed field lines and the
// planar vector potential. As in windingKernel.cpp every expression is written in the order of
// operations that defines its result (sources i outer, j inner, each sum in one double, products
// and quotients left to right as written); do not tune this file.
#include <cassert>
#include <cmath>

#include "kernel/windingKernel.h"
#include "kernel/windingTerms.h"

using windingTerms::crossTerm;
using windingTerms::fieldMagnitude;

namespace {

// Slope cross term of a source value G against a target value T:
// Cs = rx * (G.y / G.z - T.y / T.z) - ry * (G.x / G.z - T.x / T.z).
inline double slopeCross(double rx, double ry, const point& G, const point& T) {
  return rx * (G.getY() / G.getZ() - T.getY() / T.getZ()) -
         ry * (G.getX() / G.getZ() - T.getX() / T.getZ());
}

// One sample of followed-line winding; shared by getWindingFollow and getWindingFollowFullZ so
// that both give the same doubles.
std::pair<double, double> followSums(double dx, double dy, double invTwoPi, const point& position,
                                     int a, int s, const lineTable& lines) {
  const double px     = position.getX();
  const double py     = position.getY();
  const size_t sample = static_cast<size_t>(s);
  assert(a >= 0 && static_cast<size_t>(a) < lines.size() && s >= 0);
  assert(sample < lines[static_cast<size_t>(a)].size());
  const point& Fa = lines[static_cast<size_t>(a)][sample].second;

  double first = 0.0, second = 0.0;
  const int count = static_cast<int>(lines.size());
  for (int k = 0; k < count; k++) {
    if (k == a) {
      continue;
    }
    const lineSamples& line = lines[static_cast<size_t>(k)];
    assert(sample < line.size());
    const point& F = line[sample].second;
    if (!(std::fabs(F.getZ()) > 1e-13 && std::fabs(Fa.getZ()) > 1e-12)) {
      continue;
    }
    const double rx = line[sample].first.getX() - px;
    const double ry = line[sample].first.getY() - py;
    const double d2 = rx * rx + ry * ry;
    // A line within 1e-4 of the position adds nothing to either sum. Leaving it out, rather
    // than adding t = 0, keeps that true when its first-sample z is infinite or NaN.
    if (!(d2 > 1e-8)) {
      continue;
    }
    const double t = dx * dy * (slopeCross(rx, ry, F, Fa) / d2);
    first += t;
    second += t * line[0].second.getZ();
  }
  return {invTwoPi * first, invTwoPi * second};
}

} // namespace

std::pair<double, double> windingKernel::getWinding(const int& p, const int& q,
                                                    const footpointGrid& grid) const {
  const point& T  = grid[p][q];
  const double ax = p * dx + xOrigin;
  const double ay = q * dy + yOrigin;

  double first = 0.0, second = 0.0;
  for (int i = 0; i < nx; i++) {
    for (int j = 0; j < ny; j++) {
      if (i == p || j == q) {
        continue;
      }
      const point& G = grid[i][j];
      // Signed test: sources whose field points down (or barely up) are left out.
      if (!(G.getZ() > 1e-9)) {
        continue;
      }
      if (!(std::fabs(T.getZ()) > 1e-10)) {
        continue;
      }
      const double rx = (i * dx + xOrigin) - ax;
      const double ry = (j * dy + yOrigin) - ay;
      const double d2 = rx * rx + ry * ry;
      if (!(d2 > 1e-12)) {
        continue;
      }
      const double t = slopeCross(rx, ry, G, T) / d2 * (dx * dy);
      first += t;
      second += T.getZ() * (t * G.getZ());
    }
  }
  return {invTwoPi * first, invTwoPi * second};
}

std::pair<double, double> windingKernel::getWindingHI(const int& p, const int& q,
                                                      const footpointGrid& grid) const {
  const point& T  = grid[p][q];
  const double s0 = sgn(T.getZ());
  const double ax = p * dx + xOrigin;
  const double ay = q * dy + yOrigin;

  double first = 0.0, second = 0.0;
  for (int i = 0; i < nx; i++) {
    for (int j = 0; j < ny; j++) {
      if (i == p || j == q) {
        continue;
      }
      const point& G  = grid[i][j];
      const double rx = (i * dx + xOrigin) - ax;
      const double ry = (j * dy + yOrigin) - ay;
      const double d2 = rx * rx + ry * ry;
      if (!(d2 > 1e-12)) {
        continue;
      }
      const double t = crossTerm(rx, ry, G, T) / d2 * (dx * dy);
      first += s0 * t * sgn(G.getZ());
      second += T.getZ() * (t * G.getZ());
    }
  }
  return {invTwoPi * first, invTwoPi * second};
}

double windingKernel::getWindingJac(const int& p, const int& q, const footpointGrid& grid,
                                    const pairTable& mappedPositions,
                                    const doubleTable& validityTable) const {
  const double xa = mappedPositions[p][q].first;
  const double ya = mappedPositions[p][q].second;
  // A mapped x of magnitude 1e6 or more marks a footpoint whose mapping failed.
  if (!(std::fabs(xa) < 1e6)) {
    return 0.0;
  }
  const point& T = grid[p][q];

  double sum = 0.0;
  for (int i = 0; i < nx; i++) {
    for (int j = 0; j < ny; j++) {
      if (!(std::fabs(validityTable[i][j]) < 1e6) || i == p || j == q) {
        continue;
      }
      const point& G  = grid[i][j];
      const double xb = mappedPositions[i][j].first;
      const double yb = mappedPositions[i][j].second;
      // |z| > 0 fails for zero and for NaN, so no slope divides by either.
      if (!(std::fabs(T.getZ()) > 0.0) || !(std::fabs(G.getZ()) > 0.0) || !(std::fabs(xb) < 1e6)) {
        continue;
      }
      const double rx = xb - xa;
      const double ry = yb - ya;
      const double d2 = rx * rx + ry * ry;
      if (d2 > 1e-8) {
        sum += slopeCross(rx, ry, G, T) / d2 * (dx * dy);
      }
    }
  }
  return invTwoPi * sum;
}

std::pair<double, double> windingKernel::getWindingPoint(const point& position, const point& field,
                                                         const footpointGrid& grid) const {
  const double px = position.getX();
  const double py = position.getY();
  const point& T  = field;

  double first = 0.0, second = 0.0;
  for (int i = 0; i < nx; i++) {
    for (int j = 0; j < ny; j++) {
      const double xi = i * dx + xOrigin;
      const double yj = j * dy + yOrigin;
      // A position on a grid line leaves out that whole row or column; one on a footpoint
      // leaves out both, so d2 is never zero below.
      if (xi == px || yj == py) {
        continue;
      }
      if (!(std::fabs(T.getZ()) > 0.0)) {
        continue;
      }
      const point& G = grid[i][j];
      // A source with zero (or NaN) z has no finite slope and would turn both sums into
      // infinities or NaN; it is left out like the target's.
      if (!(std::fabs(G.getZ()) > 0.0)) {
        continue;
      }
      const double rx = xi - px;
      const double ry = yj - py;
      const double d2 = rx * rx + ry * ry;
      const double u  = slopeCross(rx, ry, G, T) / d2;
      const double w  = dx * dy * weightTrap(i, j);
      first += w * u;
      second += u * (G.getZ() * dx * dy * weightTrap(i, j));
    }
  }
  return {invTwoPi * first, invTwoPi * second};
}

point windingKernel::getWindingNonEuclid(const int& p, const int& q, const footpointGrid& grid,
                                         const doubleTable& weightTable) const {
  const point& T  = grid[p][q];
  const double s0 = sgn(T.getZ());
  const double mT = fieldMagnitude(T);
  const double ax = p * dx + xOrigin;
  const double ay = q * dy + yOrigin;

  double first = 0.0, second = 0.0, third = 0.0;
  for (int i = 0; i < nx; i++) {
    for (int j = 0; j < ny; j++) {
      if (i == p || j == q) {
        continue;
      }
      const point& G  = grid[i][j];
      const double rx = (i * dx + xOrigin) - ax;
      const double ry = (j * dy + yOrigin) - ay;
      const double d2 = rx * rx + ry * ry;
      if (!(d2 > 1e-12)) {
        continue;
      }
      const double u = crossTerm(rx, ry, G, T) / d2;
      const double t = dx * dy * weightTable[i][j] * u;
      first += s0 * t * sgn(G.getZ());
      second += T.getZ() * (t * G.getZ());
      const double mG = fieldMagnitude(G);
      if (mG > 1e-4 && mT > 1e-4) {
        third += T.getZ() * (t * G.getZ());
      }
    }
  }
  return point(invTwoPi * first, invTwoPi * second, invTwoPi * third);
}

std::vector<double> windingKernel::getWindingNonEuclidCutOff(const int& p, const int& q,
                                                             const footpointGrid& motionGrid,
                                                             const footpointGrid& fieldGrid,
                                                             const footpointGrid& secondMotionGrid,
                                                             const footpointGrid& thirdMotionGrid,
                                                             const double& fieldThreshold) const {
  const double ax = p * dx + xOrigin;
  const double ay = q * dy + yOrigin;
  const point& B0 = fieldGrid[p][q];
  const double m0 = fieldMagnitude(B0);
  const double s0 = sgn(B0.getZ());

  const point& M0 = motionGrid[p][q];
  const point& N0 = secondMotionGrid[p][q];
  const point& L0 = thirdMotionGrid[p][q];

  double c1s = 0.0, c1sCut = 0.0, c2s = 0.0, c3s = 0.0, c1w = 0.0, c2w = 0.0, c3w = 0.0;
  for (int i = 0; i < nx; i++) {
    for (int j = 0; j < ny; j++) {
      if (i == p || j == q) {
        continue;
      }
      const double rx = (i * dx + xOrigin) - ax;
      const double ry = (j * dy + yOrigin) - ay;
      const double d2 = rx * rx + ry * ry;
      if (!(d2 > 1e-12)) {
        continue;
      }
      const point& M  = motionGrid[i][j];
      const point& N  = secondMotionGrid[i][j];
      const point& L  = thirdMotionGrid[i][j];
      const point& B  = fieldGrid[i][j];
      const double C1 = rx * (M.getY() - M0.getY()) - (M.getX() - M0.getX()) * ry;
      const double C2 = rx * (N.getY() - N0.getY()) - (N.getX() - N0.getX()) * ry;
      const double C3 = rx * (L.getY() - L0.getY()) - (L.getX() - L0.getX()) * ry;
      const double S  = dx * dy * s0 * sgn(B.getZ()) / d2;
      // The flux weight of this sum comes from the motion grid's z, not the field's.
      const double Wm = M0.getZ() * M.getZ() * dx * dy / d2;
      c1s += C1 * S;
      c2s += C2 * S;
      c3s += C3 * S;
      c1w += C1 * Wm;
      c2w += C2 * Wm;
      c3w += C3 * Wm;
      const double m = fieldMagnitude(B);
      if (m > fieldThreshold && m0 > fieldThreshold) {
        c1sCut += C1 * S;
      }
    }
  }
  return {ax,
          ay,
          B0.getX(),
          B0.getY(),
          B0.getZ(),
          N0.getX(),
          N0.getY(),
          N0.getZ(),
          invTwoPi * c1s,
          invTwoPi * c1sCut,
          invTwoPi * c2s,
          invTwoPi * c3s,
          invTwoPi * c1w,
          invTwoPi * c2w,
          invTwoPi * c3w};
}

std::pair<double, double> windingKernel::getWindingFollow(const point& position, int lineIndex,
                                                          int step, const lineTable& lines) const {
  return followSums(dx, dy, invTwoPi, position, lineIndex, step, lines);
}

std::vector<std::pair<double, double>>
windingKernel::getWindingFollowFullZ(const lineSamples& referenceLine, int lineIndex,
                                     const lineTable& lines) const {
  std::vector<std::pair<double, double>> result;
  result.reserve(referenceLine.size());
  const int samples = static_cast<int>(referenceLine.size());
  for (int s = 0; s < samples; s++) {
    result.push_back(followSums(dx, dy, invTwoPi, referenceLine[static_cast<size_t>(s)].first,
                                lineIndex, s, lines));
  }
  return result;
}

std::vector<std::pair<double, double>> windingKernel::getTestVector(double value, int count) const {
  if (count <= 0) {
    return {};
  }
  return std::vector<std::pair<double, double>>(static_cast<size_t>(count),
                                                std::make_pair(value, value + 1.0));
}

point windingKernel::getWindingKernel(const int& p, const int& q, const footpointGrid& grid) const {
  const double ax = p * dx + xOrigin;
  const double ay = q * dy + yOrigin;

  double X = 0.0, Y = 0.0, Z = 0.0;
  for (int i = 0; i < nx; i++) {
    for (int j = 0; j < ny; j++) {
      if (i == p || j == q) {
        continue;
      }
      const point& G  = grid[i][j];
      const double xi = i * dx + xOrigin;
      const double yj = j * dy + yOrigin;
      const double d2 = (xi - ax) * (xi - ax) + (yj - ay) * (yj - ay);
      if (!(d2 > 1e-8)) {
        continue;
      }
      const double w = dx * dy * weightTrap(i, j);
      X              = X - w * (G.getZ() * (ay - yj)) / d2;
      Y              = Y + G.getZ() * (ax - xi) * w / d2;
      Z              = Z + ((ay - yj) * G.getX() - (ax - xi) * G.getY()) * w / d2;
    }
  }
  return point(X, Y, Z);
}
