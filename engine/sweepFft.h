// The FFT sweep: the getWindingObs and getWindingObsPot records of a whole grid from 2D
// correlations computed with FFTW, in O(N log N) instead of the O(N^2) pair sums. The results
// are approximate (bound below); entries 0 to 3 and every zero forced by the target alone are
// exact. Nothing else of the system calls FFTW.
//
// Decomposition. For target t = (p, q) and source s = (i, j), with di = i - p, dj = j - q,
// rx = di dx, ry = dj dy, d2 = rx^2 + ry^2, the pair cross term of grids A (source value) and
// B (target value) splits into a source part and a target part:
//
//   C = rx (A_s.y - B_t.y) - (A_s.x - B_t.x) ry
//     = (rx A_s.y - ry A_s.x) - (rx B_t.y - ry B_t.x).
//
// With the sign weight S = dx dy s0 sgn(B_s.z) / d2 and the flux weight
// W = B0.z B_s.z dx dy / d2, and the translation-invariant kernels
//
//   Kx(di, dj) = invTwoPi dx dy rx / d2,   Ky(di, dj) = invTwoPi dx dy ry / d2,
//
// set to 0 where d2 <= 1e-12 (the origin among those offsets) and, under the rowcol exclusion
// rule, where di == 0 or dj == 0 (the target's row and column), every sum of a record is
//
//   invTwoPi sum_s C S = s0   [ (w A.y) * Kx - (w A.x) * Ky - B_t.y (w * Kx) + B_t.x (w * Ky) ](t)
//   invTwoPi sum_s C W = B0.z [ the same with w = Bz in place of w = sgn(Bz) ](t)
//
// where w_s = sgn(B_s.z) (sign sums) or B_s.z (flux sums) at admitted sources (field magnitude
// above the threshold) and 0 elsewhere, and (f * K)(t) = sum_s f(s) K(s - t) is a linear 2D
// correlation. Each correlation is computed by zero padding to Nx x Ny >= (2nx-1) x (2ny-1)
// (7-smooth sizes), real-to-complex transforms of the data, a product with the transform of the
// kernel and a complex-to-real inverse. Kx and Ky are odd, so their transforms are imaginary and
// are kept as such, computed once per run. The two source correlations of a sum are combined in
// the Fourier domain (one inverse transform), and the four correlations w * Kx, w * Ky are
// shared by all grids. Per motion grid this costs 4 forward and 2 inverse transforms, plus 2
// forward, 4 inverse and 2 kernel transforms per run: 26 transforms for getWindingObs, 38 for
// getWindingObsPot. The mixed sums of getWindingObsPot, C(N1, P1) + C(P1, N1), equal
// C(N1, N1) + C(P1, P1) term by term (each cross term is linear in the source value minus the
// same expression of the target value), so entries 8, 9 and 16, 17 are the sums of entries
// 4 + 6, 5 + 7, 12 + 14 and 13 + 15. A constant added to a motion grid leaves every C(A, A)
// unchanged, so each grid is shifted by the midpoint of its range over the admitted footpoints
// first; this only lowers the round-off.
//
// Exact zeros. A target gets +0.0 in all its sums, as the pair sums give, when it is not
// admitted, when its B0.z is zero (s0 == 0), or when no admitted source with a nonzero B.z lies
// beyond the distance floor and, under rowcol, outside its row and column (counted exactly,
// from row and column totals, or from a rounded FFT count when the floor excludes offsets
// other than the target's own). With an
// infinite or NaN spacing or origin every separation of the pair sums is NaN and every sum
// +0.0. No sum is ever -0.0: the pair sums start at +0.0 and so never give one.
//
// Error bound. For every sum entry of every target,
//
//   |fft - exact| <= eps w M (2 log2(4 nx ny) L + 8 (X + Y) P),
//
// with eps = 2^-52; L = sum of |Kx| + |Ky| and P = sum of invTwoPi dx dy / d2 over the offsets
// of the kernels' support; X = max(|xOrigin|, |xOrigin + xLength|), Y likewise; w = 1 for
// sign-weighted sums and |B0.z| max_s |B_s.z| (admitted sources) for flux-weighted sums; M the
// largest |x| or |y| of the entry's motion grid over the admitted footpoints with a nonzero B.z
// (the others add nothing as sources and get +0.0 as targets) (for the mixed
// entries, the sum of the two grids' M). The first term is the usual round-off estimate of an
// FFT correlation, eps log2(size) max|f| sum|K|, taken for the source part and for the two
// target-part correlations of a sum; the second is the pair sums' own rounding of the
// positions: (i dx + xOrigin) - (p dx + xOrigin) differs from di dx by up to eps (|x_s| + |x_t|),
// and it dominates when the cells are small against the coordinates. The bound is not a
// worst case (that one is about nx ny times larger and useless). The largest difference
// measured is 0.04 of it on the random and active-region test grids
// (tests/engine/sweepFftTest.cpp) and 0.093 on a 335 x 200 active-region magnetogram, where an
// extended-precision evaluation of the sum agrees with the FFT result and the difference is the
// pair sums' own rounding. The bound is relative to the largest data of the grid, not to the
// entry: sums that nearly cancel, such as the sign-weighted footpoint and aligned sums next to
// a source where |bz| is barely above 1e-6 and the motion values are huge, lose most of their
// digits (relative errors up to 1e-3 on the active-region test grids with such sources). The floor
// test d2 <= 1e-12 is made on di dx and dj dy.
//
// Both exclusion rules. The bound holds as stated under either rule, with L and P summed over
// that rule's support. Under target the support adds the target's row and column: L grows by
// the two axis sums (each about 2 dx dy ln(n) / (2 pi) over the cell along the axis) and P
// the sums of dx dy / (2 pi d2) along the two axes (less than (pi^2 / 3) / (2 pi) each for
// square cells): on the 335 x 200 HMI tables the bound is 13 % larger under target. The tests
// hold every entry of the test grids within it under both rules.
//
// The results do not depend on the number of threads: every transform and product is the same
// whichever thread does it, and nothing is reduced across threads.
//
// Non-finite data. A NaN or infinity in the motion data or B.z of an admitted source spreads
// through its transforms: every sum that uses it is NaN at every target whose sums are not
// forced to +0.0 (the pair sums are non-finite for nearly every target then, too). Non-finite
// data at a target only reaches that target's sums.
#pragma once

#include "engine/windingSweep.h"

/// The getWindingObs record of every footpoint, (i, j) at i * ny + j, by FFT correlations. The
/// grids must match the geometry (checkSweepGrids). options.threads (0: the default) is the
/// number of threads of the transforms and of the loops between them (small grids use fewer);
/// options.progress, when set, is called from the calling thread after each step of transforms
/// with the transforms done scaled to nx * ny, the last call with (nx * ny, nx * ny).
recordTable sweepFftObs(const obsGrids& grids, const sweepGeometry& geometry, double fieldThreshold,
                        const sweepOptions& options);

/// The getWindingObsPot record of every footpoint by FFT correlations; grids, threads and
/// progress as sweepFftObs.
recordTable sweepFftObsPot(const potGrids& grids, const sweepGeometry& geometry,
                           double fieldThreshold, const sweepOptions& options);

/// Bytes the FFT sweep allocates for an nx by ny grid of records width doubles wide (spectra,
/// kernels, weights, per-thread rows and the records).
double sweepFftWorkingBytes(int width, long long nx, long long ny);
