// The potential field above a magnetogram, in the half space z > 0: the field whose normal
// component on the plane z = 0 is the magnetogram's bz, as the discrete Green's-function sum
// over its pixels, evaluated per height plane by zero-padded FFT convolution (no periodic
// images). It knows nothing of field lines or of files.
#pragma once

#include <vector>

#include "lines/cubeArrays.h"

/// The potential field of the nx x ny magnetogram bz ([j * nx + i], spacing dx, dy) on nz
/// height planes z_k = k dz, as a cubeArrays with origin (0, 0, 0) and spacing (dx, dy, dz).
/// For k >= 1, with dA = dx dy and r = (x_i - x_s, y_j - y_s, z_k),
///   B(i, j, k) = (1 / 2 pi) sum over pixels s of bz_s r / |r|^3 dA,
/// evaluated as a linear convolution of bz with that kernel on a grid padded to at least
/// (2 nx - 1) x (2 ny - 1), so that no source sees a periodic image: O(nx ny log(nx ny)) per
/// plane. It matches the direct sum to rounding, a few 1e-15 of the plane's largest |B| in
/// double precision (see the tests). Pixels whose bz is not finite are left out of the sum.
/// Unbalanced flux leaves through the top and the sides. The plane k = 0 holds bz itself and
/// the horizontal field (bxBottom, byBottom) ([j * nx + i] each); when those are empty, the
/// horizontal field of bottomHorizontalField(bz, nx, ny, 4). Planes run on
/// resolveThreads(threads) threads; the result does not depend on their number. Throws
/// std::invalid_argument for sizes below 2 (nz below 1), non-positive spacings, or arrays of
/// the wrong length.
cubeArrays potentialAbove(const std::vector<double>& bz, int nx, int ny, double dx, double dy,
                          int nz, double dz, const std::vector<double>& bxBottom,
                          const std::vector<double>& byBottom, int threads);

/// The horizontal field at z = 0 of the potential field matching bz, in Fourier space
/// Bh^(k) = -i k Bz^(k) / |k| on the image zero-padded to pad times its size per axis, with the
/// k = 0 mode and the Nyquist lines set to zero and non-finite pixels taken as 0; k in cycles
/// per pixel along each axis, so the pixel size does not enter. first = bx, second = by, each
/// [j * nx + i].
std::pair<std::vector<double>, std::vector<double>>
bottomHorizontalField(const std::vector<double>& bz, int nx, int ny, int pad);
