// The hot loop of the exact sweep, written once and compiled once per instruction set. As a
// translation unit of its own it is the portable build (two doubles per vector, SSE2 on
// x86-64); sweepLanesAvx2.cpp and sweepLanesAvx512.cpp include it with a wider vector and their
// own compiler flags. The rules that keep every build bit-identical to windingKernel are stated
// atop sweepLanes.cpp; in short, for one target T = (p, q) and one source (i, j):
//   ry = y[j] - y[q],  d2 = (rx * rx) + (ry * ry)          with rx = x[i] - x[p] per source row
//   C  = rx * (A.y - B0.y) - (A.x - B0.x) * ry             A from the source, B0 at the target
//   S  = (((dx * dy) * s0) * sgn(Bz)) / d2,   (dx * dy) * s0 hoisted per target as k
//   W  = (((B0z * Bz) * dx) * dy) / d2
//   sum += C * S,  sum += C * W
// Each lane of a vector is another target of the same row p; sources come in sweep order.
//
// Only this file's own functions may be compiled here: everything is in an anonymous namespace
// and no inline library template is instantiated, so that no code built for a wide instruction
// set can be merged with the portable code of other translation units.
#include "engine/sweepLanes.h"

#ifndef TWIST_LANES_WIDTH
#define TWIST_LANES_WIDTH 2
#define TWIST_LANES_ENTRY portableKernels
#endif

namespace {

using lanesDetail::fieldBz;
using lanesDetail::fieldColumn;
using lanesDetail::fieldMotion;
using lanesDetail::fieldSign;
using lanesDetail::fieldY;
using lanesDetail::lanesColumns;
using lanesDetail::lanesItem;

constexpr int laneCount = TWIST_LANES_WIDTH;
/// Vectors of targets swept together over one block of sources.
constexpr int groupsPerItem = 4;
/// Admitted sources per block: a block of rows of this many (or a single longer row) stays in
/// the second-level cache while every vector of an item sweeps it.
constexpr int64_t blockSources = 4096;
/// The distance floor of the kernel's sums.
constexpr double distanceFloor = 1e-12;

typedef double vec __attribute__((vector_size(sizeof(double) * TWIST_LANES_WIDTH)));
typedef long long laneMask __attribute__((vector_size(sizeof(double) * TWIST_LANES_WIDTH)));

inline vec splat(double v) {
  vec r = {};
  for (int l = 0; l < laneCount; l++) {
    r[l] = v;
  }
  return r;
}

/// How a step decides which lanes add their terms.
enum stepMode {
  plainStep,   ///< every lane: no target of the vector is excluded from this source
  maskedStep,  ///< the lanes of a given mask only (one target shares the source's column)
  checkedStep, ///< per lane, the column exclusion and the distance floor tested here
};

/// getWindingObs: the footpoint, velocity and aligned-velocity grids, each paired with itself.
struct obsKind {
  static constexpr int grids = 3;
  static constexpr int terms = 3;
  static void cross(vec (&K)[terms], const vec (&m)[2 * grids], const double* s, vec rx, vec ry) {
    for (int g = 0; g < grids; g++) {
      const double* a = s + fieldMotion + 2 * g;
      K[g]            = rx * (splat(a[1]) - m[2 * g + 1]) - (splat(a[0]) - m[2 * g]) * ry;
    }
  }
};

/// getWindingObsPot: grids N1, P1, V, N2, P2 in that order; K3 and K7 are the mixed terms
/// C(N1, P1) + C(P1, N1) and C(N2, P2) + C(P2, N2), source value from the first grid of each.
struct potKind {
  static constexpr int grids = 5;
  static constexpr int terms = 7;
  /// C(a, b): the source's value from grid a, the target's from grid b.
  static vec term(const vec (&m)[2 * grids], const double* s, int a, int b, vec rx, vec ry) {
    const double* sa = s + fieldMotion + 2 * a;
    return rx * (splat(sa[1]) - m[2 * b + 1]) - (splat(sa[0]) - m[2 * b]) * ry;
  }
  static void cross(vec (&K)[terms], const vec (&m)[2 * grids], const double* s, vec rx, vec ry) {
    K[0] = term(m, s, 0, 0, rx, ry);
    K[1] = term(m, s, 1, 1, rx, ry);
    K[2] = term(m, s, 0, 1, rx, ry) + term(m, s, 1, 0, rx, ry);
    K[3] = term(m, s, 2, 2, rx, ry);
    K[4] = term(m, s, 3, 3, rx, ry);
    K[5] = term(m, s, 4, 4, rx, ry);
    K[6] = term(m, s, 3, 4, rx, ry) + term(m, s, 4, 3, rx, ry);
  }
};

/// The targets of one vector: their values at the target footpoint, one per lane.
template <class kind> struct targetLanes {
  vec y;                  ///< y[q]
  vec column;             ///< q as a double; -1 in unused lanes
  vec bz;                 ///< B0z
  vec k;                  ///< (dx * dy) * s0
  vec m[2 * kind::grids]; ///< x, y of each motion grid
  int q[laneCount];       ///< the columns again, for the row splits
  int count;              ///< lanes in use
};

/// One source against every lane: the terms, their weights and the sums.
template <class kind, stepMode mode>
inline void step(vec (&acc)[2 * kind::terms], const targetLanes<kind>& t, const double* s, vec rx,
                 vec rx2, double dx, double dy, laneMask keep) {
  const vec ry = splat(s[fieldY]) - t.y;
  const vec d2 = rx2 + ry * ry;
  vec K[kind::terms];
  kind::cross(K, t.m, s, rx, ry);
  const vec S = t.k * splat(s[fieldSign]) / d2;
  const vec W = t.bz * splat(s[fieldBz]) * splat(dx) * splat(dy) / d2;
  if (mode == checkedStep) {
    keep = (d2 > splat(distanceFloor)) & (splat(s[fieldColumn]) != t.column);
  }
  const vec zero = {};
  for (int n = 0; n < kind::terms; n++) {
    if (mode == plainStep) {
      acc[2 * n] += K[n] * S;
      acc[2 * n + 1] += K[n] * W;
    } else {
      // An excluded lane adds +0.0, which leaves a sum that started at +0.0 unchanged.
      acc[2 * n] += keep ? K[n] * S : zero;
      acc[2 * n + 1] += keep ? K[n] * W : zero;
    }
  }
}

/// All admitted sources of row i (i != p) against one vector of targets.
template <class kind>
void sweepRow(const lanesColumns& c, vec (&sums)[2 * kind::terms], const targetLanes<kind>& t,
              const laneMask (&allBut)[laneCount], int i, double xp) {
  const int64_t begin = c.rowStart[i];
  const int64_t end   = c.rowStart[i + 1];
  if (begin == end) {
    return;
  }
  const double rx  = c.x[i] - xp;
  const double rx2 = rx * rx;
  if (rx2 != rx2) {
    return; // every d2 of the row is NaN: no source passes the distance floor
  }
  const vec rxv        = splat(rx);
  const vec rx2v       = splat(rx2);
  const double* src    = c.sources;
  const int64_t stride = c.stride;
  vec acc[2 * kind::terms];
  for (int n = 0; n < 2 * kind::terms; n++) {
    acc[n] = sums[n];
  }
  const laneMask all = {};
  if (c.yFinite && rx2 > distanceFloor) {
    // d2 >= rx * rx > floor for every source of the row: only the sources in the columns of
    // the targets need a mask, each for its one lane.
    const int64_t* rowPosition = c.position + static_cast<int64_t>(i) * c.ny;
    int64_t n                  = begin;
    for (int l = 0; l < t.count; l++) {
      const int64_t at = rowPosition[t.q[l]];
      if (at < 0) {
        continue;
      }
      for (; n < at; n++) {
        step<kind, plainStep>(acc, t, src + n * stride, rxv, rx2v, c.dx, c.dy, all);
      }
      step<kind, maskedStep>(acc, t, src + at * stride, rxv, rx2v, c.dx, c.dy, allBut[l]);
      n = at + 1;
    }
    for (; n < end; n++) {
      step<kind, plainStep>(acc, t, src + n * stride, rxv, rx2v, c.dx, c.dy, all);
    }
  } else {
    for (int64_t n = begin; n < end; n++) {
      step<kind, checkedStep>(acc, t, src + n * stride, rxv, rx2v, c.dx, c.dy, all);
    }
  }
  for (int n = 0; n < 2 * kind::terms; n++) {
    sums[n] = acc[n];
  }
}

/// Loads up to laneCount targets, sources [first, first + count), into lanes.
template <class kind>
void loadTargets(const lanesColumns& c, int64_t first, int count, targetLanes<kind>& t) {
  double y[laneCount], column[laneCount], bz[laneCount], k[laneCount];
  double m[2 * kind::grids][laneCount];
  const double dxdy = c.dx * c.dy;
  for (int l = 0; l < laneCount; l++) {
    if (l < count) {
      const double* r = c.sources + (first + l) * c.stride;
      y[l]            = r[fieldY];
      column[l]       = r[fieldColumn];
      bz[l]           = r[fieldBz];
      k[l]            = dxdy * r[fieldSign];
      for (int f = 0; f < 2 * kind::grids; f++) {
        m[f][l] = r[fieldMotion + f];
      }
      t.q[l] = static_cast<int>(r[fieldColumn]);
    } else {
      y[l] = bz[l] = k[l] = 0.0;
      column[l]           = -1.0;
      for (int f = 0; f < 2 * kind::grids; f++) {
        m[f][l] = 0.0;
      }
      t.q[l] = -1;
    }
  }
  __builtin_memcpy(&t.y, y, sizeof(vec));
  __builtin_memcpy(&t.column, column, sizeof(vec));
  __builtin_memcpy(&t.bz, bz, sizeof(vec));
  __builtin_memcpy(&t.k, k, sizeof(vec));
  for (int f = 0; f < 2 * kind::grids; f++) {
    __builtin_memcpy(&t.m[f], m[f], sizeof(vec));
  }
  t.count = count;
}

template <class kind> void sweepItem(const lanesColumns& c, const lanesItem& item) {
  constexpr int sumCount = 2 * kind::terms;
  const int groups       = (item.count + laneCount - 1) / laneCount;
  targetLanes<kind> t[groupsPerItem];
  vec sums[groupsPerItem][sumCount];
  for (int g = 0; g < groups; g++) {
    const int count =
        item.count - g * laneCount < laneCount ? item.count - g * laneCount : laneCount;
    loadTargets(c, item.first + g * laneCount, count, t[g]);
    for (int n = 0; n < sumCount; n++) {
      sums[g][n] = vec{};
    }
  }
  laneMask allBut[laneCount];
  for (int l = 0; l < laneCount; l++) {
    for (int m = 0; m < laneCount; m++) {
      allBut[l][m] = m == l ? 0 : -1;
    }
  }
  const double xp = c.x[item.p];
  for (int i0 = 0; i0 < c.nx;) {
    int i1 = i0 + 1;
    while (i1 < c.nx && c.rowStart[i1 + 1] - c.rowStart[i0] <= blockSources) {
      i1++;
    }
    for (int g = 0; g < groups; g++) {
      for (int i = i0; i < i1; i++) {
        if (i != item.p) {
          sweepRow(c, sums[g], t[g], allBut, i, xp);
        }
      }
    }
    i0 = i1;
  }
  for (int g = 0; g < groups; g++) {
    for (int l = 0; l < t[g].count; l++) {
      double* record = c.values + (static_cast<int64_t>(item.p) * c.ny + t[g].q[l]) * c.width;
      for (int n = 0; n < sumCount; n++) {
        record[4 + n] = c.invTwoPi * sums[g][n][l];
      }
    }
  }
}

} // namespace

lanesDetail::lanesKernels lanesDetail::TWIST_LANES_ENTRY() {
  return {laneCount, groupsPerItem * laneCount, &sweepItem<obsKind>, &sweepItem<potKind>};
}
