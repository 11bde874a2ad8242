// Plasma velocities from two vector magnetograms: the differential affine velocity estimator
// for vector magnetograms, fitted in a square window around every pixel. It knows nothing of
// files, of the winding maps or of the observing geometry: grids in, grids out.
#pragma once

#include <cstddef>
#include <vector>

/// One vector magnetogram: the three field components on an nx by ny grid, each a flat
/// row-major array of nx * ny values indexed [j * nx + i] (x index i fastest, as the component
/// tables and numpy's C order are). Any unit of field; the velocities do not depend on it.
struct magnetogram {
  std::vector<double> bx; ///< field along x, [j * nx + i]
  std::vector<double> by; ///< field along y, [j * nx + i]
  std::vector<double> bz; ///< field along z (out of the surface), [j * nx + i]
};

/// The fitted flow. Every vector holds nx * ny values indexed [j * nx + i]; an unsolved pixel
/// holds NaN in each of them. Velocities in km/s, gradients in 1/s (km/s per km) when the
/// spacing is in km and the interval in s.
struct dave4vmFlow {
  std::vector<double> U0; ///< velocity along x at the window centre
  std::vector<double> V0; ///< velocity along y at the window centre
  std::vector<double> W0; ///< velocity along z at the window centre
  std::vector<double> UX; ///< dU/dx; empty unless the gradients were asked for
  std::vector<double> VY; ///< dV/dy; empty unless the gradients were asked for
  std::vector<double> UY; ///< dU/dy; empty unless the gradients were asked for
  std::vector<double> VX; ///< dV/dx; empty unless the gradients were asked for
  std::vector<double> WX; ///< dW/dx; empty unless the gradients were asked for
  std::vector<double> WY; ///< dW/dy; empty unless the gradients were asked for
  size_t unsolved = 0;    ///< pixels left NaN (border, thresholds, singular or non-finite windows)
};

/// Coefficients of the optimised 5-point derivative:
/// f_x[i] = (c2 (f[i+1] - f[i-1]) - c1 (f[i+2] - f[i-2])) / dx.
constexpr double derivativeC1 = 0.12019;
/// See derivativeC1.
constexpr double derivativeC2 = 0.74038;

/// A window whose trace of M (below) is not above this is left unsolved: too little field to
/// fit (the unit is that of M: field squared when the spacing is in km and the interval in s).
constexpr double traceFloor = 1.0;

/// A window whose equilibrated M has a pivot at or below this fraction of its largest one is
/// singular to working precision and left unsolved (see dave4vm).
constexpr double pivotFloor = 1e-12;

/// The flow between the magnetogram first, at time t1, and second, at t2 = t1 + dt.
///
/// With the time-centred field B = (B(t1) + B(t2)) / 2 and Bzt = (bz(t2) - bz(t1)) / dt, the
/// derivatives Bzx, Bzy and D = dBx/dx + dBy/dy by the 5-point stencil (derivativeC1), and
/// window offsets xi = k dx, eta = l dy (k, l = -h..h, w = 2 floor(window / 2) + 1 pixels,
/// h = (w - 1) / 2), the affine flow U = U0 + UX xi + UY eta, V = V0 + VX xi + VY eta,
/// W = W0 + WX xi + WY eta gives the residual of the normal induction equation
///   r = a.p + Bzt,  p = (U0, V0, UX, VY, UY, VX, W0, WX, WY),
///   a = (Bzx, Bzy, Bz + xi Bzx, Bz + eta Bzy, eta Bzx, xi Bzy, -D, -(Bx + xi D), -(By + eta D))
/// at every window pixel. The fit solves M p = -b with M = sum a a^T / w^2 and
/// b = sum a Bzt / w^2 over the w by w window (equal weights). The window sums are separable
/// correlations with 1, k, l, k^2, k l, l^2, summed directly (no running sums, so no
/// cancellation between large partial sums); M is equilibrated to a unit diagonal and solved by
/// an LDL^T factorisation with diagonal pivoting (largest remaining pivot first, stable for a
/// semidefinite M).
///
/// A pixel is unsolved (NaN) when its window reaches within 2 pixels of an edge (the stencil
/// needs two neighbours and never wraps round, so the unsolved border is h + 2 wide and a grid
/// narrower than 2 h + 5 has no solved pixel), when its window holds a pixel whose derivatives
/// or fields are not finite (a non-finite input spoils the derivatives of the pixels whose
/// stencils reach it), when trace(M) is not above traceFloor, or when M is singular or nearly
/// so: a zero diagonal entry, or a pivot of the equilibrated M at or below pivotFloor of the
/// first (the solution would keep fewer than about four correct digits; such a window is
/// reported, not solved roughly).
///
/// Rows of centres are shared among threads (0: resolveThreads' default, host/hostLimits.h); every
/// pixel is computed by the same operations whatever the thread count, so the result is the same to
/// the bit. Working memory beyond the inputs and outputs: 7 doubles and one byte per pixel, and per
/// thread 52 w + 136 rows of at most 256 doubles (the passes of the window rows, the sums).
///
/// Throws std::invalid_argument when nx or ny is below 1, nx * ny does not fit in memory
/// indices, a component does not hold nx * ny values, dx, dy or dt is not finite and positive,
/// window is below 1 or threads is negative.
dave4vmFlow dave4vm(const magnetogram& first, const magnetogram& second, int nx, int ny, double dx,
                    double dy, double dt, int window, int threads = 0, bool gradients = false);
