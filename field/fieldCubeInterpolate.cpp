// Trilinear and tricubic interpolation of a filled grid at arbitrary points.
#include <cmath>
#include <iostream>
#include <vector>

#include "field/fieldCube.h"

namespace {

// Cell rule along one axis: t is the local coordinate of p in the cell starting at index i.
// Returns whether the cell i to i + 1 lies in the grid.
bool placeOnAxis(int& i, double& t, double p, double corner, int dimen, double h) {
  const long long last = static_cast<long long>(dimen) - 1;
  if (i == last) {
    i = dimen - 2;
    t = 1.0;
  } else if (i != 0) {
    t = (p - corner) / h;
  } else if (dimen >= 3) {
    // Lower-face step: the first cell is evaluated on the grid's lower face with the second
    // cell's interpolant extended to it, wherever the point lies in the first cell.
    i = 1;
    t = -1.0;
  } else {
    // Two samples: there is no second cell to extend, so the point stays in its own.
    t = (p - corner) / h;
  }
  return i >= 0 && static_cast<long long>(i) < last;
}

// Box test, then cell lookup and the per-axis steps. False when p lies outside the box, has a
// NaN coordinate, the grid is not filled, or the cell would reach beyond the grid.
bool locateCell(point& p, const vecField& field, int& i, int& j, int& k, double& tx, double& ty,
                double& tz) {
  const double x = p.getX();
  const double y = p.getY();
  const double z = p.getZ();
  if (x < field.getXmin() || x > field.getXmax() || y < field.getYmin() || y > field.getYmax() ||
      z < field.getZmin() || z > field.getZmax()) {
    return false;
  }
  if (std::isnan(x) || std::isnan(y) || std::isnan(z) || !field.isFilled()) {
    return false;
  }
  field.getIndicies(p, i, j, k);
  const point corner = field.getPos(i, j, k);
  const bool inX     = placeOnAxis(i, tx, x, corner.getX(), field.getXDimen(), field.xinc());
  const bool inY     = placeOnAxis(j, ty, y, corner.getY(), field.getYDimen(), field.yinc());
  const bool inZ     = placeOnAxis(k, tz, z, corner.getZ(), field.getZDimen(), field.zinc());
  return inX && inY && inZ;
}

bool completeMatrix(const std::vector<std::vector<double>>& m) {
  if (m.size() < 64) {
    return false;
  }
  for (size_t c = 0; c < 64; c++) {
    if (m[c].size() < 64) {
      return false;
    }
  }
  return true;
}

} // namespace

// ---- interpolate -----------------------------------------------------------------------------

// F = c000 + Tx + Ty + Txy + Tz + Txz + Tyz + Txyz, each term a corner difference times the
// local coordinates, differences grouped from the left, products taken from the left.
point interpolate::combineCorners(double tx, double ty, double tz) const {
  const point Tx   = (c100 - c000) * tx;
  const point Ty   = (c010 - c000) * ty;
  const point Txy  = (c110 - c100 - c010 + c000) * tx * ty;
  const point Tz   = (c001 - c000) * tz;
  const point Txz  = (c101 - c100 - c001 + c000) * tx * tz;
  const point Tyz  = (c011 - c010 - c001 + c000) * ty * tz;
  const point Txyz = (c111 - c110 - c101 - c011 + c100 + c010 + c001 - c000) * tx * ty * tz;
  return c000 + Tx + Ty + Txy + Tz + Txz + Tyz + Txyz;
}

point interpolate::getField(point& p, bool& outOfGrid, vecField& field) {
  int i = 0, j = 0, k = 0;
  double tx = 0.0, ty = 0.0, tz = 0.0;
  if (!locateCell(p, field, i, j, k, tx, ty, tz)) {
    outOfGrid = true;
    return point(0.0, 0.0, 0.0);
  }
  outOfGrid = false;
  c000      = field.getField(i, j, k);
  c010      = field.getField(i, j + 1, k);
  c001      = field.getField(i, j, k + 1);
  c011      = field.getField(i, j + 1, k + 1);
  c100      = field.getField(i + 1, j, k);
  c110      = field.getField(i + 1, j + 1, k);
  c101      = field.getField(i + 1, j, k + 1);
  c111      = field.getField(i + 1, j + 1, k + 1);
  return combineCorners(tx, ty, tz);
}

point interpolate::current(point& p, vecField& field) {
  int i = 0, j = 0, k = 0;
  double tx = 0.0, ty = 0.0, tz = 0.0;
  if (!locateCell(p, field, i, j, k, tx, ty, tz)) {
    return point(0.0, 0.0, 0.0);
  }
  c000 = field.getCurrent(i, j, k);
  c010 = field.getCurrent(i, j + 1, k);
  c001 = field.getCurrent(i, j, k + 1);
  c011 = field.getCurrent(i, j + 1, k + 1);
  c100 = field.getCurrent(i + 1, j, k);
  c110 = field.getCurrent(i + 1, j + 1, k);
  c101 = field.getCurrent(i + 1, j, k + 1);
  c111 = field.getCurrent(i + 1, j + 1, k + 1);
  return combineCorners(tx, ty, tz);
}

// Tricubic interpolant sum over p, q, s of a[p + 4q + 16s] tx^p ty^q tz^s. Input c = 8g + m is
// group g (F, dF/dx, dF/dy, dF/dz, d2F/dxdy, d2F/dxdz, d2F/dydz, d3F/dxdydz) at corner
// m = dx + 2 dy + 4 dz; a[r] = S_0 + S_1 hx + S_2 hy + S_3 hz + S_4 hx hy + S_5 hx hz
// + S_6 hy hz + S_7 hx hy hz with S_g = sum over m of v[8g + m] invMat[8g + m][r]: the spacings
// turn derivatives per unit length into derivatives per unit of the local coordinates.
point interpolate::getFieldTricubic(point& p, bool& outOfGrid, vecField& field) {
  int i = 0, j = 0, k = 0;
  double tx = 0.0, ty = 0.0, tz = 0.0;
  if (!locateCell(p, field, i, j, k, tx, ty, tz)) {
    outOfGrid = true;
    return point(0.0, 0.0, 0.0);
  }
  if (!completeMatrix(field.invMat)) {
    std::cout << "tricubic interpolation needs 64 rows of 64 inverse weights\n";
    outOfGrid = true;
    return point(0.0, 0.0, 0.0);
  }
  outOfGrid = false;

  point v[64];
  for (int m = 0; m < 8; m++) {
    const int a = i + (m & 1);
    const int b = j + ((m >> 1) & 1);
    const int c = k + ((m >> 2) & 1);
    v[m]        = field.getField(a, b, c);
    v[8 + m]    = field.getXderiv(a, b, c);
    v[16 + m]   = field.getYderiv(a, b, c);
    v[24 + m]   = field.getZderiv(a, b, c);
    v[32 + m]   = field.getXYderiv(a, b, c);
    v[40 + m]   = field.getXZderiv(a, b, c);
    v[48 + m]   = field.getYZderiv(a, b, c);
    v[56 + m]   = field.getXYZderiv(a, b, c);
  }
  const double hx = field.xinc();
  const double hy = field.yinc();
  const double hz = field.zinc();

  std::vector<point> coefficients;
  coefficients.reserve(64);
  for (size_t r = 0; r < 64; r++) {
    point S[8];
    for (size_t g = 0; g < 8; g++) {
      S[g] = point(0.0, 0.0, 0.0);
      for (size_t m = 0; m < 8; m++) {
        S[g] = S[g] + v[8 * g + m] * field.invMat[8 * g + m][r];
      }
    }
    coefficients.push_back(S[0] + S[1] * hx + S[2] * hy + S[3] * hz + S[4] * hx * hy +
                           S[5] * hx * hz + S[6] * hy * hz + S[7] * hx * hy * hz);
  }

  point result(0.0, 0.0, 0.0);
  for (int n = 0; n < 64; n++) {
    const double px = std::pow(tx, static_cast<double>(n % 4));
    const double py = std::pow(ty, static_cast<double>((n / 4) % 4));
    const double pz = std::pow(tz, static_cast<double>(n / 16));
    result          = result + coefficients[static_cast<size_t>(n)] * px * py * pz;
  }
  return result;
}
