// Geometry: the three-component value type used by every module of the system.
// A point is a plain value (three doubles); it carries no norm, no products and no comparisons,
// so code that needs a magnitude or a cross product builds it from the getters.
#pragma once

#include <vector>

class point {
public:
  /// Sets the components in the order x, y, z.
  point(double x, double y, double z);
  /// Leaves the components at 0.0; callers assign them before use.
  point();

  /// The x component.
  double getX() const { return x; }
  /// The y component.
  double getY() const { return y; }
  /// The z component.
  double getZ() const { return z; }

  /// Replaces the x component only.
  void setX(double v) { x = v; }
  /// Replaces the y component only.
  void setY(double v) { y = v; }
  /// Replaces the z component only.
  void setZ(double v) { z = v; }

  /// Component-wise sum; this point is unchanged.
  point operator+(point other) const;
  /// Component-wise difference; this point is unchanged.
  point operator-(point other) const;
  /// Each component times s; this point is unchanged.
  point operator*(double s) const;
  /// Each component divided by s (IEEE: a zero s gives infinities or NaN); this point is unchanged.
  point operator/(double s) const;

private:
  double x;
  double y;
  double z;
};

/// A footpoint grid: nx rows indexed by i (x), each of ny points indexed by j (y), read grid[i][j].
using footpointGrid = std::vector<std::vector<point>>;

/// One scalar component on the footpoint grid: nx rows indexed by i, each of ny values indexed by
/// j, read table[i][j].
using componentTable = std::vector<std::vector<double>>;
