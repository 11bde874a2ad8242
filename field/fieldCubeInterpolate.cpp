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
// - the tricubic product leaves out the products of the weights that are zeros in the build's
//   matrix (fieldCubeDetail::tricubicFeeds) once it has found them zero and every input finite:
//   each such product is then a zero that leaves the bits of its sum as they are. Any other
//   matrix, and any infinite or NaN input, takes every product;
// - the memory of all 64 inputs is asked for before the first is read;
// - nothing is allocated, and no file is read, per call.
// tests/field/fieldCubeBitsTest.cpp holds the results to the bit.
#include <cmath>
#include <cstddef>
#include <cstring>
#include <iostream>
#include <utility>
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
// indices first to last(); when both ends lie in one chunk, so do all eight, and when the span
// crosses one chunk boundary they lie in the two chunks beside it.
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
  if (c < 7 && end < 2 * size) {
    // Across one chunk boundary: the corners below it in chunk c, the others in chunk c + 1,
    // each at its slot there or nullptr where the chunk does not hold it, as sampleAt finds
    // them.
    const std::vector<vecFieldPoint>& next = f.*sampleChunks[c + 1];
    const long long boundary               = (c + 1) * size;
    for (int m = 0; m < 8; m++) {
      const long long n                        = k.at(m);
      const bool above                         = n >= boundary;
      const long long at                       = above ? n - boundary : n - c * size;
      const std::vector<vecFieldPoint>& holder = above ? next : chunk;
      s[m] = at < static_cast<long long>(holder.size()) ? holder.data() + at : nullptr;
    }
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

// The first 64 rows of the weight matrix, when there are 64 rows of at least 64 weights each
// (the test of hasInverseWeights, taken while the rows are looked up).
[[gnu::always_inline]] inline bool inverseRows(const vecField& f, const double* w[64]) {
  if (f.invMat.size() < 64) {
    return false;
  }
  for (size_t row = 0; row < 64; row++) {
    if (f.invMat[row].size() < 64) {
      return false;
    }
    w[row] = f.invMat[row].data();
  }
  return true;
}

// Two doubles handled as one value: + - * act on each lane alone, as on two doubles (SSE2
// instructions on x86-64, part of every build). Used for independent sums only.
using lanePair = double __attribute__((vector_size(16)));

[[gnu::always_inline]] inline lanePair loadPair(const double* from) {
  lanePair v;
  std::memcpy(&v, from, sizeof v);
  return v;
}

// The raw bits of two doubles, for tests on the bits of many at once.
using laneBits = long long __attribute__((vector_size(16)));

[[gnu::always_inline]] inline laneBits loadBits(const double* from) {
  laneBits v;
  std::memcpy(&v, from, sizeof v);
  return v;
}

// All bits of a double but its sign.
constexpr laneBits magnitudeBits = {0x7fffffffffffffffll, 0x7fffffffffffffffll};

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

// How many spacing factors scale S_g in a[r], per group g: none for F, one for each first
// derivative, two for each mixed second one, three for the third.
constexpr int groupFactors[8] = {0, 1, 1, 1, 2, 2, 2, 3};

// The 64 coefficients of all three components, every product taken: group by group, so that
// the eight inputs of a group stay in registers while all 64 coefficients take them in.
void denseCoefficients(const lanePair v[64][3], const double* const w[64],
                       const lanePair factor[8][3], lanePair a[3][32]) {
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
      switch (groupFactors[g]) {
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
}

// One block of the sparse product for group g: the coefficient pairs (r, r + 1) (powers 0 and
// 1 of tx) and (r + 2, r + 3) (powers 2 and 3) at r = 4 q + 16 s. Their inputs in group g are
// the corners m = ex + 2 ey + 4 ez with ey = 0 for q < 2 (ey = 0, 1 for q >= 2), ez alike, and
// ex = 0 only for the first pair; `first` lists those corners with ex = 0, in order of m. Each
// S_g adds its products in order of m, is scaled factor by factor and added to its a[r].
template <int... first>
[[gnu::always_inline]] inline void
feedBlock(const lanePair vg[8][3], const double* const wg[8], int r, int factors,
          const lanePair factor[3], lanePair a[3][32], std::integer_sequence<int, first...>) {
  lanePair S0[3]    = {};
  lanePair S1[3]    = {};
  const auto corner = [&](int m) {
    const lanePair W0 = loadPair(wg[m] + r);
    const lanePair W1 = loadPair(wg[m] + r + 2);
    const lanePair W2 = loadPair(wg[m + 1] + r + 2);
    for (int comp = 0; comp < 3; comp++) {
      S0[comp] = S0[comp] + vg[m][comp] * W0;
      S1[comp] = S1[comp] + vg[m][comp] * W1;
      S1[comp] = S1[comp] + vg[m + 1][comp] * W2;
    }
  };
  (corner(first), ...);
  for (int comp = 0; comp < 3; comp++) {
    for (int f = 0; f < factors; f++) {
      S0[comp] = S0[comp] * factor[f];
      S1[comp] = S1[comp] * factor[f];
    }
    a[comp][r / 2]     = a[comp][r / 2] + S0[comp];
    a[comp][r / 2 + 1] = a[comp][r / 2 + 1] + S1[comp];
  }
}

// The 64 coefficients of all three components with the products of the weights that
// tricubicFeeds marks as zeros left out. Exact when every input and spacing is finite and those
// weights are zeros (see skipsAreExact): such a product is then +0.0 or -0.0, and a sum that
// starts at +0.0 never becomes -0.0 (x + y is -0.0 only when both are), so adding either zero
// leaves its bits as they are. So a group that feeds no input into a coefficient gives S_g =
// +0.0, whose scaled value, again a zero, leaves a[r] as it is; a[r] starts at +0.0 and adds
// S_0 first, which is S_0 itself. Pairs with one fed lane take both products, as the full
// product does.
void sparseCoefficients(const lanePair v[64][3], const double* const w[64],
                        const lanePair factor[8][3], lanePair a[3][32]) {
  for (int comp = 0; comp < 3; comp++) {
    for (int rp = 0; rp < 32; rp++) {
      a[comp][rp] = lanePair{0.0, 0.0};
    }
  }
  for (int g = 0; g < 8; g++) {
    const lanePair(*vg)[3]  = v + std::ptrdiff_t{8} * g;
    const double* const* wg = w + std::ptrdiff_t{8} * g;
    // Along y (z alike), the powers 0 and 1 take only the inputs of their own order, and only
    // from the corners at ey = 0; the powers 2 and 3 take both corners.
    const int qOwn = 4 * fieldCubeDetail::tricubicOrders[g][1];
    const int sOwn = 16 * fieldCubeDetail::tricubicOrders[g][2];
    const int f    = groupFactors[g];
    feedBlock(vg, wg, qOwn + sOwn, f, factor[g], a, std::integer_sequence<int, 0>{});
    for (int q = 8; q <= 12; q += 4) {
      feedBlock(vg, wg, q + sOwn, f, factor[g], a, std::integer_sequence<int, 0, 2>{});
    }
    for (int s = 32; s <= 48; s += 16) {
      feedBlock(vg, wg, qOwn + s, f, factor[g], a, std::integer_sequence<int, 0, 4>{});
      for (int q = 8; q <= 12; q += 4) {
        feedBlock(vg, wg, q + s, f, factor[g], a, std::integer_sequence<int, 0, 2, 4, 6>{});
      }
    }
  }
}

// The bits of pairs pairs of weights from `from` on, or-ed together.
template <int pairs> [[gnu::always_inline]] inline laneBits pairBits(const double* from) {
  laneBits bits = loadBits(from);
  for (int n = 1; n < pairs; n++) {
    bits = bits | loadBits(from + std::ptrdiff_t{2} * n);
  }
  return bits;
}

// The bits of the weights of corner m of a group with orders dy, dz along y and z that
// sparseCoefficients leaves out, or-ed together: in the row of 64 weights, r = p + 4 q + 16 s,
// the blocks of powers s = 0, 1 that the corner does not feed (both at ez = 1, the other order's
// at ez = 0); in each block it feeds, the rows of powers q = 0, 1 that it does not feed (ey
// alike); in each row it feeds, the powers p = 0, 1 when ex = 1.
template <int m>
[[gnu::always_inline]] inline laneBits unfedBits(const double* row, int dy, int dz) {
  constexpr int ex = m & 1;
  constexpr int ey = (m >> 1) & 1;
  constexpr int ez = m >> 2;
  laneBits bits    = ez == 1 ? pairBits<8>(row) | pairBits<8>(row + 16)
                             : pairBits<8>(row + 16 - std::ptrdiff_t{16} * dz);
  const auto block = [&](const double* b) {
    bits = bits | (ey == 1 ? pairBits<2>(b) | pairBits<2>(b + 4)
                           : pairBits<2>(b + 4 - std::ptrdiff_t{4} * dy));
    if (ex == 1) {
      bits = bits | loadBits(b + 8) | loadBits(b + 12);
      if (ey == 0) {
        bits = bits | loadBits(b + std::ptrdiff_t{4} * dy);
      }
    }
  };
  if (ez == 0) {
    block(row + std::ptrdiff_t{16} * dz);
  }
  block(row + 32);
  block(row + 48);
  return bits;
}

template <int... m>
[[gnu::always_inline]] inline laneBits groupUnfedBits(const double* const wg[8], int dy, int dz,
                                                      std::integer_sequence<int, m...>) {
  laneBits bits = {0, 0};
  ((bits = bits | unfedBits<m>(wg[m], dy, dz)), ...);
  return bits;
}

// Whether sparseCoefficients gives the bits of denseCoefficients: every input and spacing is
// finite (inf * 0 and NaN * 0 are NaN, not zero) and every weight it leaves out is +0.0 or -0.0.
[[gnu::noinline]] bool skipsAreExact(const lanePair v[64][3], const double* const w[64], double hx,
                                     double hy, double hz) {
  // x - x is +0.0 for finite x and NaN otherwise; sums of them stay +0.0 only when all are.
  lanePair probe[3] = {};
  for (int c = 0; c < 64; c++) {
    for (int comp = 0; comp < 3; comp++) {
      probe[comp] = probe[comp] + (v[c][comp] - v[c][comp]);
    }
  }
  const lanePair h   = lanePair{hx, hy} - lanePair{hx, hy};
  const lanePair all = probe[0] + probe[1] + probe[2] + h;
  if (!(all[0] == 0.0 && all[1] == 0.0 && hz - hz == 0.0)) {
    return false;
  }
  laneBits bits = {0, 0};
  for (int g = 0; g < 8; g++) {
    bits = bits | groupUnfedBits(w + std::ptrdiff_t{8} * g, fieldCubeDetail::tricubicOrders[g][1],
                                 fieldCubeDetail::tricubicOrders[g][2],
                                 std::make_integer_sequence<int, 8>{});
  }
  bits = bits & magnitudeBits;
  return (bits[0] | bits[1]) == 0;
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
  const point* entry[8][8];
  const vecFieldPoint* samples[8];
  sampleCorners(field, c, k, samples);
  for (int m = 0; m < 8; m++) {
    entry[0][m] = samples[m] != nullptr ? &samples[m]->comp : nullptr;
  }
  const std::vector<point>* tables[7][2] = {
      {&field.xDerivLow, &field.xDerivHigh},    {&field.yDerivLow, &field.yDerivHigh},
      {&field.zDerivLow, &field.zDerivHigh},    {&field.xyDerivLow, &field.xyDerivHigh},
      {&field.xzDerivLow, &field.xzDerivHigh},  {&field.yzDerivLow, &field.yzDerivHigh},
      {&field.xyzDerivLow, &field.xyzDerivHigh}};
  for (int g = 1; g < 8; g++) {
    splitCorners(*tables[g - 1][0], *tables[g - 1][1], field.chunkSize, k, entry[g]);
  }
  // Every input's memory is asked for before the first is read: on a grid larger than the
  // caches the 64 reads then wait for memory about once, not table after table.
  for (int g = 0; g < 8; g++) {
    for (int m = 0; m < 8; m++) {
      if (const point* e = entry[g][m]) {
        const char* at = reinterpret_cast<const char*>(e);
        __builtin_prefetch(at);
        __builtin_prefetch(at + sizeof(point) - 1);
      }
    }
  }
  const double* w[64];
  if (!inverseRows(field, w)) {
    std::cout << "tricubic interpolation needs 64 rows of 64 inverse weights\n";
    outOfGrid = true;
    return makePoint(p, 0.0, 0.0, 0.0);
  }
  outOfGrid = false;
  for (int g = 0; g < 8; g++) {
    for (int m = 0; m < 8; m++) {
      input(8 * g + m, entry[g][m]);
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
  lanePair a[3][32];
  if (skipsAreExact(v, w, hx, hy, hz)) {
    sparseCoefficients(v, w, factor, a);
  } else {
    denseCoefficients(v, w, factor, a);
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
