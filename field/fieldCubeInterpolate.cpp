// Trilinear and tricubic interpolation of a filled grid at arbitrary points.
//
// Every value is formed by the same floating-point operations, in the same order, as the
// point arithmetic of the formulas below; only the way to them is short:
// - the operations of point live out of line in coordKit.cpp, so the components are computed
//   here on plain doubles: the same arithmetic without a call per operation;
// - independent sums (the x and y components, coefficients r and r + 1) share the two lanes
//   of a lanePair, whose + - * round each lane exactly as the scalar operations do; no sum is
//   ever split across lanes or reordered;
// - the grid lookups are the storage rules of fieldCubeDetail.h inlined, with one lookup for a
//   cell whose eight corners lie in one chunk (or one part of a Low/High table);
// - nothing is allocated, and no file is read, per call.
// tests/field/fieldCubeBitsTest.cpp holds the results to the bit.
#include <cmath>
#include <cstring>
#include <iostream>
#include <vector>

#include "field/fieldCube.h"
#include "field/fieldCubeDetail.h"

using fieldCubeDetail::cellIndex;
using fieldCubeDetail::chunkOf;
using fieldCubeDetail::sampleAt;
using fieldCubeDetail::sampleChunks;
using fieldCubeDetail::splitEntry;

namespace {

// A copy of `like` holding (x, y, z): the same value as point(x, y, z) without a call into
// coordKit for the constructor.
[[gnu::always_inline]] inline point makePoint(const point& like, double x, double y, double z) {
  point v = like;
  v.setX(x);
  v.setY(y);
  v.setZ(z);
  return v;
}

// A cell and the local coordinates of a point in it.
struct cellPlace {
  int i = 0, j = 0, k = 0;
  double tx = 0.0, ty = 0.0, tz = 0.0;
  /// Flat index and chunk of the sample the cell lookup found, before the per-axis steps.
  long long found = -1;
  int foundChunk  = 7;
};

// Cell rule along one axis: t is the local coordinate of p in the cell starting at index i.
// Returns whether the cell i to i + 1 lies in the grid.
[[gnu::always_inline]] inline bool placeOnAxis(int& i, double& t, double p, double corner,
                                               int dimen, double h) {
  const long long last = static_cast<long long>(dimen) - 1;
  if (i == last) {
    i = dimen - 2;
    t = 1.0;
  } else if (i == 0 && dimen >= 3) {
    // Lower-face step: the first cell is evaluated on the grid's lower face with the second
    // cell's interpolant extended to it, wherever the point lies in the first cell.
    i = 1;
    t = -1.0;
  } else {
    // An inner cell; or the first cell of an axis of two samples, which has no second cell to
    // extend, so the point stays in its own.
    t = (p - corner) / h;
  }
  return i >= 0 && static_cast<long long>(i) < last;
}

// Box test, then cell lookup (getIndicies) and the per-axis steps, with the corner position
// taken as getPos gives it. False when p lies outside the box, has a NaN coordinate, the grid
// is not filled, or the cell would reach beyond the grid.
[[gnu::always_inline]] inline bool locateCell(const point& p, const vecField& f, cellPlace& c) {
  const double x = p.getX();
  const double y = p.getY();
  const double z = p.getZ();
  if (x < f.xMin || x > f.xMax || y < f.yMin || y > f.yMax || z < f.zMin || z > f.zMax) {
    return false;
  }
  if (std::isnan(x) || std::isnan(y) || std::isnan(z) || !f.filled) {
    return false;
  }
  c.i                         = cellIndex((x - f.xMin) / f.xSpacing);
  c.j                         = cellIndex((y - f.yMin) / f.ySpacing);
  c.k                         = cellIndex((z - f.zMin) / f.zSpacing);
  c.found                     = fieldCubeDetail::flatIndex(f, c.i, c.j, c.k);
  c.foundChunk                = c.found >= 0 ? chunkOf(c.found, f.chunkSize) : 7;
  const vecFieldPoint* corner = sampleAt(f, c.found, f.chunkSize);
  const double cx             = corner != nullptr ? corner->x : 0.0;
  const double cy             = corner != nullptr ? corner->y : 0.0;
  const double cz             = corner != nullptr ? corner->z : 0.0;
  const bool inX              = placeOnAxis(c.i, c.tx, x, cx, f.xDimen, f.xSpacing);
  const bool inY              = placeOnAxis(c.j, c.ty, y, cy, f.yDimen, f.ySpacing);
  const bool inZ              = placeOnAxis(c.k, c.tz, z, cz, f.zDimen, f.zSpacing);
  return inX && inY && inZ;
}

// The flat indices of the corners m = dx + 2 dy + 4 dz of a cell that lies in the grid:
// first + dx + dy * row + dz * plane.
struct cellCorners {
  long long first;
  long long row;
  long long plane;
  long long at(int m) const { return first + (m & 1) + ((m >> 1) & 1) * row + (m >> 2) * plane; }
  long long last() const { return first + 1 + row + plane; }
};

[[gnu::always_inline]] inline cellCorners cornersOf(const vecField& f, const cellPlace& c) {
  const long long row   = f.xDimen;
  const long long plane = static_cast<long long>(f.xDimen) * f.yDimen;
  return cellCorners{c.i + row * c.j + plane * c.k, row, plane};
}

// Pointers to the eight entries of a cell in one array whose corner 0 is at base.
template <class Entry>
[[gnu::always_inline]] inline void cornersFrom(const Entry* base, const cellCorners& k,
                                               const Entry* e[8]) {
  const Entry* upper = base + k.plane;
  e[0]               = base;
  e[1]               = base + 1;
  e[2]               = base + k.row;
  e[3]               = base + k.row + 1;
  e[4]               = upper;
  e[5]               = upper + 1;
  e[6]               = upper + k.row;
  e[7]               = upper + k.row + 1;
}

// The corner samples one by one (nullptr where no chunk holds one): for cells across two
// chunks and for chunks that do not hold their slots.
[[gnu::noinline]] void sampleCornersAlone(const vecField& f, const cellCorners& k,
                                          const vecFieldPoint* s[8]) {
  for (int m = 0; m < 8; m++) {
    s[m] = sampleAt(f, k.at(m), f.chunkSize);
  }
}

// The samples at the corners (nullptr where no chunk holds one). The corners span the flat
// indices first to last(); when both ends lie in one chunk, so do all eight.
// The chunk of the cell's first corner is found from that of the looked-up sample, a few
// flat indices away, by the same upward search without a division.
[[gnu::always_inline]] inline void sampleCorners(const vecField& f, const cellPlace& place,
                                                 const cellCorners& k, const vecFieldPoint* s[8]) {
  const long long size = f.chunkSize;
  int c                = place.foundChunk;
  while (c > 0 && k.first < c * size) {
    c--;
  }
  while (c < 7 && k.first >= (c + 1) * size) {
    c++;
  }
  const long long slot                    = k.first - c * size;
  const std::vector<vecFieldPoint>& chunk = f.*sampleChunks[c];
  const long long end                     = slot + (k.last() - k.first);
  if ((c == 7 || end < size) && end < static_cast<long long>(chunk.size())) {
    cornersFrom(chunk.data() + slot, k, s);
    return;
  }
  sampleCornersAlone(f, k, s);
}

// The vectors of eight samples or records, `missing` for those that are not there.
[[gnu::always_inline]] inline void vectorsOf(const vecFieldPoint* const s[8], const point* missing,
                                             const point* v[8]) {
  if (s[0] != nullptr && s[1] != nullptr && s[2] != nullptr && s[3] != nullptr && s[4] != nullptr &&
      s[5] != nullptr && s[6] != nullptr && s[7] != nullptr) {
    for (int m = 0; m < 8; m++) {
      v[m] = &s[m]->comp;
    }
    return;
  }
  for (int m = 0; m < 8; m++) {
    v[m] = s[m] != nullptr ? &s[m]->comp : missing;
  }
}

// The entries of a Low/High table at the corners one by one (nullptr where a part does not
// hold one).
template <class Entry>
[[gnu::noinline]] void splitCornersAlone(const std::vector<Entry>& low,
                                         const std::vector<Entry>& high, long long split,
                                         const cellCorners& k, const Entry* e[8]) {
  for (int m = 0; m < 8; m++) {
    e[m] = splitEntry(low, high, k.at(m), split);
  }
}

// The entries of a Low/High table at the corners, by the same rule: one part holds them all
// when both ends of the span lie in it.
template <class Entry>
[[gnu::always_inline]] inline void splitCorners(const std::vector<Entry>& low,
                                                const std::vector<Entry>& high, long long split,
                                                const cellCorners& k, const Entry* e[8]) {
  const long long end = k.last();
  if (end < split && end < static_cast<long long>(low.size())) {
    cornersFrom(low.data() + k.first, k, e);
  } else if (k.first >= split && end - split < static_cast<long long>(high.size())) {
    cornersFrom(high.data() + (k.first - split), k, e);
  } else {
    splitCornersAlone(low, high, split, k, e);
  }
}

// Two doubles handled as one value: + - * act on each lane alone, as on two doubles (SSE2
// instructions on x86-64, part of every build). Used for independent sums only.
using lanePair = double __attribute__((vector_size(16)));

[[gnu::always_inline]] inline lanePair loadPair(const double* from) {
  lanePair v;
  std::memcpy(&v, from, sizeof v);
  return v;
}

// One trilinear interpolant, per lane (or per component),
//   F = c000 + Tx + Ty + Txy + Tz + Txz + Tyz + Txyz,
// each term a corner difference times the local coordinates, the differences grouped from
// the left, the products taken from the left, the sum added from the left. c[m] is corner
// m = dx + 2 dy + 4 dz: c000, c100, c010, c110, c001, c101, c011, c111.
template <class T> [[gnu::always_inline]] inline T trilinear(const T c[8], T tx, T ty, T tz) {
  const T Tx   = (c[1] - c[0]) * tx;
  const T Ty   = (c[2] - c[0]) * ty;
  const T Txy  = (c[3] - c[1] - c[2] + c[0]) * tx * ty;
  const T Tz   = (c[4] - c[0]) * tz;
  const T Txz  = (c[5] - c[1] - c[4] + c[0]) * tx * tz;
  const T Tyz  = (c[6] - c[2] - c[4] + c[0]) * ty * tz;
  const T Txyz = (c[7] - c[3] - c[5] - c[6] + c[1] + c[2] + c[4] - c[0]) * tx * ty * tz;
  return c[0] + Tx + Ty + Txy + Tz + Txz + Tyz + Txyz;
}

// The trilinear value of eight corner vectors: x and y in the lanes of a pair, z alone.
[[gnu::always_inline]] inline point trilinearOf(const point* const v[8], const cellPlace& c,
                                                const point& like) {
  lanePair xy[8];
  double z[8];
  for (int m = 0; m < 8; m++) {
    xy[m] = lanePair{v[m]->getX(), v[m]->getY()};
    z[m]  = v[m]->getZ();
  }
  const lanePair r =
      trilinear(xy, lanePair{c.tx, c.tx}, lanePair{c.ty, c.ty}, lanePair{c.tz, c.tz});
  return makePoint(like, r[0], r[1], trilinear(z, c.tx, c.ty, c.tz));
}

// The corner vectors of a cell in the members of an interpolate object, in their own order.
[[gnu::always_inline]] inline void storeCorners(const point* const v[8], point& c000, point& c100,
                                                point& c010, point& c110, point& c001, point& c101,
                                                point& c011, point& c111) {
  c000 = *v[0];
  c100 = *v[1];
  c010 = *v[2];
  c110 = *v[3];
  c001 = *v[4];
  c101 = *v[5];
  c011 = *v[6];
  c111 = *v[7];
}

// One group's share of the 64 coefficients of one component: S_g of each coefficient pair,
// the eight products added in order of m to +0.0, times the group's factors in order, then
// added to the pairs (or, for the first group, stored in them).
template <int factors, bool first>
[[gnu::always_inline]] inline void addGroup(const lanePair vg[8], const double* const wg[8],
                                            const lanePair factor[3], lanePair a[32]) {
  for (int rp = 0; rp < 32; rp++) {
    const int r = 2 * rp;
    lanePair S  = lanePair{0.0, 0.0} + vg[0] * loadPair(wg[0] + r);
    for (int m = 1; m < 8; m++) {
      S = S + vg[m] * loadPair(wg[m] + r);
    }
    for (int f = 0; f < factors; f++) {
      S = S * factor[f];
    }
    a[rp] = first ? S : a[rp] + S;
  }
}

} // namespace

// ---- interpolate -----------------------------------------------------------------------------

point interpolate::getField(point& p, bool& outOfGrid, vecField& field) {
  cellPlace c;
  if (!locateCell(p, field, c)) {
    outOfGrid = true;
    return makePoint(p, 0.0, 0.0, 0.0);
  }
  outOfGrid           = false;
  const cellCorners k = cornersOf(field, c);
  const vecFieldPoint* s[8];
  sampleCorners(field, c, k, s);
  const point zero = makePoint(p, 0.0, 0.0, 0.0);
  const point* v[8];
  vectorsOf(s, &zero, v);
  const point result = trilinearOf(v, c, p);
  storeCorners(v, c000, c100, c010, c110, c001, c101, c011, c111);
  return result;
}

point interpolate::current(point& p, vecField& field) {
  cellPlace c;
  if (!locateCell(p, field, c)) {
    return makePoint(p, 0.0, 0.0, 0.0);
  }
  const cellCorners k = cornersOf(field, c);
  const vecFieldPoint* record[8];
  splitCorners(field.currentLow, field.currentHigh, field.chunkSize, k, record);
  const point zero = makePoint(p, 0.0, 0.0, 0.0);
  const point* v[8];
  vectorsOf(record, &zero, v);
  const point result = trilinearOf(v, c, p);
  storeCorners(v, c000, c100, c010, c110, c001, c101, c011, c111);
  return result;
}

// Tricubic interpolant sum over p, q, s of a[p + 4q + 16s] tx^p ty^q tz^s. Input c = 8g + m is
// group g (F, dF/dx, dF/dy, dF/dz, d2F/dxdy, d2F/dxdz, d2F/dydz, d3F/dxdydz) at corner
// m = dx + 2 dy + 4 dz; a[r] = S_0 + S_1 hx + S_2 hy + S_3 hz + S_4 hx hy + S_5 hx hz
// + S_6 hy hz + S_7 hx hy hz with S_g = sum over m of v[8g + m] invMat[8g + m][r]: the spacings
// turn derivatives per unit length into derivatives per unit of the local coordinates.
//
// Order of operations, per component: S_g starts at +0.0 and adds its eight products
// v invMat in order of m; a[r] adds the scaled S_g from the left, each scale applied factor by
// factor ((S_7 hx) hy) hz; the result starts at +0.0 and adds ((a[n] tx^p) ty^q) tz^s in order
// of n. Coefficients r and r + 1 are independent sums and share a lane pair; each power is
// one call of the C library's pow.
point interpolate::getFieldTricubic(point& p, bool& outOfGrid, vecField& field) {
  cellPlace c;
  if (!locateCell(p, field, c)) {
    outOfGrid = true;
    return makePoint(p, 0.0, 0.0, 0.0);
  }
  if (!field.hasInverseWeights()) {
    std::cout << "tricubic interpolation needs 64 rows of 64 inverse weights\n";
    outOfGrid = true;
    return makePoint(p, 0.0, 0.0, 0.0);
  }
  outOfGrid = false;
  const double* w[64];
  for (size_t row = 0; row < 64; row++) {
    w[row] = field.invMat[row].data();
  }

  // The 64 inputs, each component in both lanes of a pair.
  const cellCorners k = cornersOf(field, c);
  lanePair v[64][3];
  const auto input = [&v](int in, const point* e) {
    const double x = e != nullptr ? e->getX() : 0.0;
    const double y = e != nullptr ? e->getY() : 0.0;
    const double z = e != nullptr ? e->getZ() : 0.0;
    v[in][0]       = lanePair{x, x};
    v[in][1]       = lanePair{y, y};
    v[in][2]       = lanePair{z, z};
  };
  const vecFieldPoint* samples[8];
  sampleCorners(field, c, k, samples);
  for (int m = 0; m < 8; m++) {
    input(m, samples[m] != nullptr ? &samples[m]->comp : nullptr);
  }
  const std::vector<point>* tables[7][2] = {
      {&field.xDerivLow, &field.xDerivHigh},    {&field.yDerivLow, &field.yDerivHigh},
      {&field.zDerivLow, &field.zDerivHigh},    {&field.xyDerivLow, &field.xyDerivHigh},
      {&field.xzDerivLow, &field.xzDerivHigh},  {&field.yzDerivLow, &field.yzDerivHigh},
      {&field.xyzDerivLow, &field.xyzDerivHigh}};
  for (int g = 1; g < 8; g++) {
    const point* e[8];
    splitCorners(*tables[g - 1][0], *tables[g - 1][1], field.chunkSize, k, e);
    for (int m = 0; m < 8; m++) {
      input(8 * g + m, e[m]);
    }
  }

  const double hx = field.xSpacing;
  const double hy = field.ySpacing;
  const double hz = field.zSpacing;
  // The factors of S_g in a[r], applied in this order.
  const lanePair factor[8][3] = {{},
                                 {lanePair{hx, hx}},
                                 {lanePair{hy, hy}},
                                 {lanePair{hz, hz}},
                                 {lanePair{hx, hx}, lanePair{hy, hy}},
                                 {lanePair{hx, hx}, lanePair{hz, hz}},
                                 {lanePair{hy, hy}, lanePair{hz, hz}},
                                 {lanePair{hx, hx}, lanePair{hy, hy}, lanePair{hz, hz}}};
  const int factors[8]        = {0, 1, 1, 1, 2, 2, 2, 3};
  // Coefficient pairs r, r + 1 of each component: a[comp][r / 2], group by group, so that the
  // eight inputs of a group stay in registers while all 64 coefficients take them in.
  lanePair a[3][32];
  for (int g = 0; g < 8; g++) {
    const double* wg[8];
    for (int m = 0; m < 8; m++) {
      wg[m] = w[8 * g + m];
    }
    for (int comp = 0; comp < 3; comp++) {
      lanePair vg[8];
      for (int m = 0; m < 8; m++) {
        vg[m] = v[8 * g + m][comp];
      }
      switch (factors[g]) {
      case 0:
        addGroup<0, true>(vg, wg, factor[g], a[comp]);
        break;
      case 1:
        addGroup<1, false>(vg, wg, factor[g], a[comp]);
        break;
      case 2:
        addGroup<2, false>(vg, wg, factor[g], a[comp]);
        break;
      default:
        addGroup<3, false>(vg, wg, factor[g], a[comp]);
        break;
      }
    }
  }

  // t^0 = 1 for every t, NaN included, as pow gives it. The other exponents reach pow through
  // volatile storage: a compiler that sees pow(t, 2.0) may compute t * t, which pow does not
  // always match to the last bit.
  volatile double exponent[4] = {0.0, 1.0, 2.0, 3.0};
  double px[4] = {1.0, 0.0, 0.0, 0.0}, py[4] = {1.0, 0.0, 0.0, 0.0}, pz[4] = {1.0, 0.0, 0.0, 0.0};
  for (int e = 1; e < 4; e++) {
    px[e] = std::pow(c.tx, exponent[e]);
    py[e] = std::pow(c.ty, exponent[e]);
    pz[e] = std::pow(c.tz, exponent[e]);
  }
  // The sum over n, x and y in the lanes of a pair, z alone.
  lanePair rxy = {0.0, 0.0};
  double rz    = 0.0;
  for (int t = 0; t < 64; t++) {
    const double fx = px[t % 4];
    const double fy = py[(t / 4) % 4];
    const double fz = pz[t / 16];
    const lanePair axy{a[0][t / 2][t % 2], a[1][t / 2][t % 2]};
    rxy = rxy + axy * lanePair{fx, fx} * lanePair{fy, fy} * lanePair{fz, fz};
    rz  = rz + a[2][t / 2][t % 2] * fx * fy * fz;
  }
  return makePoint(p, rxy[0], rxy[1], rz);
}
