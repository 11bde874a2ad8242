// The hot loop of the exact followed-line engine, built once per instruction set
// (followSweep.cpp, followSweepAvx2.cpp, followSweepAvx512.cpp). Private to followSweep.
//
// How it stays exact (against windingKernel's followSums):
// - each lane is a different target line a; the other lines k are visited in the kernel's order
//   (k = 0, 1, ...), each target's two sums are one double each, never split or reduced;
// - the slopes F.y / F.z and F.x / F.z of every line at every sample are the kernel's
//   quotients, computed once: a quotient of the same two doubles is the same double whenever it
//   is formed; rx, ry, d2, Cs keep the kernel's operands in its order, t = (dx * dy) * (Cs / d2)
//   hoists only the left prefix dx * dy, as the kernel's dx * dy * (...) associates;
// - a line the kernel leaves out (k = a, |F.z| <= 1e-13, the target's |Fa.z| <= 1e-12,
//   d2 <= 1e-8) is a lane whose terms are computed and then replaced by +0.0 with a bitwise
//   select, never multiplied by a mask; a sum that starts at +0.0 never becomes -0.0, so
//   adding +0.0 leaves it as the skip does;
// - + - * / round each lane as the scalar operations do; nothing is fused (-ffp-contract=off).
#pragma once

#include <cstring>
#include <vector>

namespace followDetail {

/// The lines at one sample, laid out for the lanes: L values per array.
struct sampleColumns {
  const double* x;         ///< position x of each line
  const double* y;         ///< position y
  const double* sx;        ///< F.x / F.z
  const double* sy;        ///< F.y / F.z
  const long long* ok;     ///< -1 where |F.z| > 1e-13, else 0
  const long long* target; ///< -1 where |F.z| > 1e-12, else 0
};

/// Vectors of W doubles and of W 64-bit masks.
template <int W> struct lanes {
  typedef double vd __attribute__((vector_size(8 * W)));
  typedef long long vl __attribute__((vector_size(8 * W)));
};

/// Target lines taken together by one call: blocks of W lanes each, so that every source
/// line's values, once loaded, serve B vectors of targets.
constexpr int followBlocks = 2;

/// Sums of the B W target lines a0 .. a0 + B W - 1 (padding lanes included) at one sample,
/// before invTwoPi, into first[0 .. B W) and second[0 .. B W).
template <int W>
inline void followLanes(const sampleColumns& c, const double* z0, int count, int a0, double area,
                        double* first, double* second) {
  using vd        = typename lanes<W>::vd;
  using vl        = typename lanes<W>::vl;
  constexpr int B = followBlocks;
  vd px[B], py[B], sxa[B], sya[B], f[B] = {}, g[B] = {};
  vl tok[B], lane[B];
  for (int b = 0; b < B; b++) {
    const int at = a0 + b * W;
    std::memcpy(&px[b], c.x + at, sizeof px[b]);
    std::memcpy(&py[b], c.y + at, sizeof py[b]);
    std::memcpy(&sxa[b], c.sx + at, sizeof sxa[b]);
    std::memcpy(&sya[b], c.sy + at, sizeof sya[b]);
    std::memcpy(&tok[b], c.target + at, sizeof tok[b]);
    long long index[W];
    for (int l = 0; l < W; l++) {
      index[l] = at + l;
    }
    std::memcpy(&lane[b], index, sizeof lane[b]);
  }
  const vd floor = vd{} + 1e-8;
  for (int k = 0; k < count; k++) {
    const double xk = c.x[k], yk = c.y[k], sxk = c.sx[k], syk = c.sy[k], zk = z0[k];
    const long long okk = c.ok[k];
    for (int b = 0; b < B; b++) {
      const vd rx   = xk - px[b];
      const vd ry   = yk - py[b];
      const vd d2   = rx * rx + ry * ry;
      const vd cs   = rx * (syk - sya[b]) - ry * (sxk - sxa[b]);
      const vd t    = area * (cs / d2);
      const vl keep = (lane[b] != static_cast<long long>(k)) & tok[b] & (d2 > floor) & okk;
      f[b] += (vd)((vl)t & keep);
      g[b] += (vd)((vl)(t * zk) & keep);
    }
  }
  std::memcpy(first, f, sizeof f);
  std::memcpy(second, g, sizeof g);
}

/// One instruction set's loop: the sums of targets a0 .. a0 + followBlocks W - 1 (W its width).
using followKernel = void (*)(const sampleColumns&, const double*, int, int, double, double*,
                              double*);

followKernel portableFollow();
followKernel avx2Follow();
followKernel avx512Follow();

} // namespace followDetail
