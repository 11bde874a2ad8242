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
#include "engine/sweepLanesDetail.h"

#if defined(__SSE2__)
#include <immintrin.h>
#endif

#ifndef TWIST_LANES_WIDTH
#define TWIST_LANES_WIDTH 2
#define TWIST_LANES_ENTRY portableKernels
#endif

namespace {

using lanesDetail::lanesColumns;
using lanesDetail::lanesItem;
using lanesDetail::slotBz;
using lanesDetail::slotColumn;
using lanesDetail::slotMotion;
using lanesDetail::slotSign;
using lanesDetail::slotY;

constexpr int laneCount = TWIST_LANES_WIDTH;
/// Vectors of targets swept together over one block of sources.
constexpr int groupsPerItem = 4;
/// Bytes of source rows per block: a block of whole rows this large (or a single longer row)
/// stays in the first-level cache while every vector of an item sweeps it.
constexpr int64_t blockBytes = int64_t{24} * 1024;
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

/// *p in every lane, loaded as one broadcast: left to itself the compiler merges neighbouring
/// broadcasts into a vector load and lane shuffles, which cost more.
inline vec broadcast(const double* p) {
#if TWIST_LANES_WIDTH == 8 && defined(__AVX512F__)
  return _mm512_set1_pd(*p);
#elif TWIST_LANES_WIDTH == 4 && defined(__AVX__)
  return _mm256_broadcast_sd(p);
#else
  return splat(*p);
#endif
}

/// getWindingObs: the footpoint, velocity and aligned-velocity grids, each paired with itself.
struct obsKind {
  static constexpr int grids = 3;
  static constexpr int terms = 3;
  static void cross(vec (&K)[terms], const vec (&m)[2 * grids], const double* s, vec rx, vec ry) {
    for (int64_t g = 0; g < grids; g++) {
      const double* a = s + slotMotion + 2 * g;
      K[g]            = rx * (broadcast(a + 1) - m[2 * g + 1]) - (broadcast(a) - m[2 * g]) * ry;
    }
  }
};

/// getWindingObsPot: grids N1, P1, V, N2, P2 in that order; K3 and K7 are the mixed terms
/// C(N1, P1) + C(P1, N1) and C(N2, P2) + C(P2, N2), source value from the first grid of each.
struct potKind {
  static constexpr int grids = 5;
  static constexpr int terms = 7;
  /// C(a, b): the source's value from grid a, the target's from grid b.
  static vec term(const vec (&m)[2 * grids], const double* s, int64_t a, int64_t b, vec rx,
                  vec ry) {
    const double* sa = s + slotMotion + 2 * a;
    return rx * (broadcast(sa + 1) - m[2 * b + 1]) - (broadcast(sa) - m[2 * b]) * ry;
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
  vec column;             ///< q as a double; -1 in unused lanes and when no column is left out
  vec bz;                 ///< B0z
  vec k;                  ///< (dx * dy) * s0
  vec m[2 * kind::grids]; ///< x, y of each motion grid
  int q[laneCount];       ///< the columns again, for the row splits
  int count;              ///< lanes in use
};

/// The geometry of one source row against one vector of targets.
struct rowGeometry {
  vec rx;
  vec rx2;
  vec dx;
  vec dy;
};

/// The lane-wise separation and both weights of one source.
struct sourceWeights {
  vec ry;
  vec d2;
  vec S;
  vec W;
};

/// One source against every lane of a vector: its weights and cross terms.
template <class kind> struct pairTerms {
  sourceWeights w;
  vec K[kind::terms];
};

template <class kind>
inline sourceWeights weigh(const targetLanes<kind>& t, const double* s, const rowGeometry& r) {
  sourceWeights w;
  w.ry = broadcast(s + slotY) - t.y;
  w.d2 = r.rx2 + w.ry * w.ry;
  w.S  = t.k * broadcast(s + slotSign) / w.d2;
  w.W  = t.bz * broadcast(s + slotBz) * r.dx * r.dy / w.d2;
  return w;
}

template <class kind>
inline void form(pairTerms<kind>& e, const sourceWeights& w, const targetLanes<kind>& t,
                 const double* s, const rowGeometry& r) {
  e.w = w;
  kind::cross(e.K, t.m, s, r.rx, w.ry);
}

template <class kind>
inline void evaluate(pairTerms<kind>& e, const targetLanes<kind>& t, const double* s,
                     const rowGeometry& r) {
  form(e, weigh(t, s, r), t, s, r);
}

template <class kind>
inline void accumulate(vec (&acc)[2 * kind::terms], const pairTerms<kind>& e) {
  for (int n = 0; n < kind::terms; n++) {
    acc[2 * n] += e.K[n] * e.w.S;
    acc[2 * n + 1] += e.K[n] * e.w.W;
  }
}

/// accumulate for the lanes of keep only. An excluded lane adds +0.0 (selected, not multiplied
/// by a mask: inf * 0 is NaN), which leaves a sum that started at +0.0 unchanged.
template <class kind>
inline void accumulateWhere(vec (&acc)[2 * kind::terms], const pairTerms<kind>& e, laneMask keep) {
  const vec zero = {};
  for (int n = 0; n < kind::terms; n++) {
    acc[2 * n] += keep ? e.K[n] * e.w.S : zero;
    acc[2 * n + 1] += keep ? e.K[n] * e.w.W : zero;
  }
}

/// Sources [n, end) of a row, none excluded for any lane, software-pipelined: the weights of
/// the next source (its two divisions) are started before the terms of this one are formed and
/// added, so that the divisions overlap the additions.
template <class kind>
inline void plainRun(vec (&acc)[2 * kind::terms], const targetLanes<kind>& t, const double* src,
                     int64_t stride, int64_t n, int64_t end, const rowGeometry& r) {
  if (n >= end) {
    return;
  }
  sourceWeights w = weigh(t, src + n * stride, r);
  for (; n + 1 < end; n++) {
    const sourceWeights next = weigh(t, src + (n + 1) * stride, r);
    pairTerms<kind> e;
    form(e, w, t, src + n * stride, r);
    accumulate(acc, e);
    w = next;
  }
  pairTerms<kind> e;
  form(e, w, t, src + n * stride, r);
  accumulate(acc, e);
}

/// All admitted sources of row i against one vector of targets (i != p when the targets' row
/// and column are left out).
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
  const rowGeometry r  = {splat(rx), splat(rx2), splat(c.dx), splat(c.dy)};
  const double* src    = c.sources;
  const int64_t stride = c.stride;
  vec acc[2 * kind::terms];
  for (int n = 0; n < 2 * kind::terms; n++) {
    acc[n] = sums[n];
  }
  if (c.yFinite && rx2 > distanceFloor) {
    // d2 >= rx * rx > floor for every source of the row: only the sources in the columns of
    // the targets need a mask, each for its one lane, and only where columns are left out;
    // otherwise the row is one unmasked run.
    const int64_t* rowPosition = c.position + static_cast<int64_t>(i) * c.ny;
    const int maskedLanes      = c.rowColumn ? t.count : 0;
    int64_t n                  = begin;
    for (int l = 0; l < maskedLanes; l++) {
      const int64_t at = rowPosition[t.q[l]];
      if (at < 0) {
        continue;
      }
      plainRun(acc, t, src, stride, n, at, r);
      pairTerms<kind> e;
      evaluate(e, t, src + at * stride, r);
      accumulateWhere(acc, e, allBut[l]);
      n = at + 1;
    }
    plainRun(acc, t, src, stride, n, end, r);
  } else {
    // Among them the targets' own row, where rx = 0: the floor leaves out the target itself
    // (and any source closer than it), lane by lane.
    for (int64_t n = begin; n < end; n++) {
      pairTerms<kind> e;
      const double* source = src + n * stride;
      evaluate(e, t, source, r);
      const laneMask keep =
          (e.w.d2 > splat(distanceFloor)) & (broadcast(source + slotColumn) != t.column);
      accumulateWhere(acc, e, keep);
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
      y[l]            = r[slotY];
      column[l]       = c.rowColumn ? r[slotColumn] : -1.0;
      bz[l]           = r[slotBz];
      k[l]            = dxdy * r[slotSign];
      for (int f = 0; f < 2 * kind::grids; f++) {
        m[f][l] = r[slotMotion + f];
      }
      t.q[l] = static_cast<int>(r[slotColumn]);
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
    loadTargets(c, item.first + static_cast<int64_t>(g) * laneCount, count, t[g]);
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
  const double xp            = c.x[item.p];
  const int64_t blockSources = blockBytes / (c.stride * static_cast<int64_t>(sizeof(double)));
  for (int i0 = 0; i0 < c.nx;) {
    int i1 = i0 + 1;
    while (i1 < c.nx && c.rowStart[i1 + 1] - c.rowStart[i0] <= blockSources) {
      i1++;
    }
    for (int g = 0; g < groups; g++) {
      for (int i = i0; i < i1; i++) {
        if (i != item.p || !c.rowColumn) {
          sweepRow(c, sums[g], t[g], allBut, i, xp);
        }
      }
    }
    i0 = i1;
  }
  for (int g = 0; g < groups; g++) {
    for (int l = 0; l < t[g].count; l++) {
      double* record =
          c.values + (static_cast<int64_t>(item.p - c.firstRow) * c.ny + t[g].q[l]) * c.width;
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
