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

/// Sums of the W target lines a0 .. a0 + W - 1 (all < count) at one sample, before invTwoPi.
template <int W>
inline void followLanes(const sampleColumns& c, const double* z0, int count, int a0, double area,
                        double* first, double* second) {
  using vd = typename lanes<W>::vd;
  using vl = typename lanes<W>::vl;
  vd px, py, sxa, sya;
  vl tok, self, lane;
  std::memcpy(&px, c.x + a0, sizeof px);
  std::memcpy(&py, c.y + a0, sizeof py);
  std::memcpy(&sxa, c.sx + a0, sizeof sxa);
  std::memcpy(&sya, c.sy + a0, sizeof sya);
  std::memcpy(&tok, c.target + a0, sizeof tok);
  long long index[W];
  for (int l = 0; l < W; l++) {
    index[l] = a0 + l;
  }
  std::memcpy(&lane, index, sizeof lane);
  vd f = {}, g = {};
  const vd floor = vd{} + 1e-8;
  for (int k = 0; k < count; k++) {
    self          = lane != static_cast<long long>(k);
    const vd rx   = c.x[k] - px;
    const vd ry   = c.y[k] - py;
    const vd d2   = rx * rx + ry * ry;
    const vd cs   = rx * (c.sy[k] - sya) - ry * (c.sx[k] - sxa);
    const vd t    = area * (cs / d2);
    const vl keep = self & tok & (d2 > floor) & c.ok[k];
    f += (vd)((vl)t & keep);
    g += (vd)((vl)(t * z0[k]) & keep);
  }
  std::memcpy(first, &f, sizeof f);
  std::memcpy(second, &g, sizeof g);
}

/// One instruction set's loop: the sums of targets a0 .. a0 + W - 1 (W its width).
using followKernel = void (*)(const sampleColumns&, const double*, int, int, double, double*,
                              double*);

followKernel portableFollow();
followKernel avx2Follow();
followKernel avx512Follow();

} // namespace followDetail
