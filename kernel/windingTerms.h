// The scalar terms every winding sum is built from, in one place: the reference kernel and the
// sweeps that must reproduce its doubles include this header, so the bit-identity rule rests on
// one definition of each. Private to the kernel and the engines; not installed for users.
#pragma once

#include <cmath>

#include "coords/coordKit.h"

namespace windingTerms {

/// Field magnitude sqrt((x * x + y * y) + z * z), summed left to right; NaN compares false
/// against every threshold.
inline double fieldMagnitude(const point& B) {
  return std::sqrt(B.getX() * B.getX() + B.getY() * B.getY() + B.getZ() * B.getZ());
}

/// -1.0 for v < 0, 1.0 for v > 0, 0.0 for either zero and for NaN.
inline double signOf(double v) {
  if (v < 0) {
    return -1.0;
  }
  if (v > 0) {
    return 1.0;
  }
  return 0.0;
}

/// Pair cross term C(A, B) = rx * (A.y - B.y) - (A.x - B.x) * ry: the z component of the
/// separation (rx, ry) from target to source crossed with the difference of the planar parts,
/// source value from A, target value from B. (Products commute exactly, so ry * (A.x - B.x)
/// would give the same doubles; this is the one form used.)
inline double crossTerm(double rx, double ry, const point& source, const point& target) {
  return rx * (source.getY() - target.getY()) - (source.getX() - target.getX()) * ry;
}

} // namespace windingTerms
