// A gridded field given as three arrays, and the grid of the field module built from them with
// the tables its interpolators read: the current (curl) table, the seven derivative tables and
// the tricubic weights. It computes no field of its own and reads no file.
#pragma once

#include <vector>

#include "coords/coordKit.h"
#include "field/fieldCube.h"

/// A vector field on a regular nx x ny x nz grid: component arrays of nx * ny * nz values
/// indexed [(k * ny + j) * nx + i] (x fastest, the memory order of a C-contiguous (nz, ny, nx)
/// array); sample (i, j, k) lies at origin + (i hx, j hy, k hz), each coordinate formed as
/// origin + index * spacing.
struct cubeArrays {
  int nx = 0;             ///< samples along x
  int ny = 0;             ///< samples along y
  int nz = 0;             ///< samples along z
  point origin;           ///< position of sample (0, 0, 0)
  point spacing;          ///< (hx, hy, hz), each positive
  std::vector<double> bx; ///< x component, [(k * ny + j) * nx + i]
  std::vector<double> by; ///< y component
  std::vector<double> bz; ///< z component

  /// Flat index of sample (i, j, k).
  long long at(int i, int j, int k) const { return (static_cast<long long>(k) * ny + j) * nx + i; }
};

/// What buildFieldCube prepares besides the samples.
struct cubeTables {
  bool current    = true; ///< the current table (vecField::calculateCurrent's values)
  bool derivative = true; ///< the derivative tables and weights of tricubic interpolation
};

/// The 64 x 64 tricubic weights: row c is input c = 8 g + m (group g: F, dF/dx, dF/dy, dF/dz,
/// d2F/dxdy, d2F/dxdz, d2F/dydz, d3F/dxdydz; corner m = ex + 2 ey + 4 ez), entry r the weight of
/// that input in the coefficient of tx^p ty^q tz^s, r = p + 4 q + 16 s. They are the products of
/// the one-dimensional cubic Hermite weights along each axis, whole numbers, the matrix the
/// build writes as inverse.txt.
std::vector<std::vector<double>> tricubicWeights();

/// The grid of arrays (samples in flat order, the position of each as cubeArrays says), filled
/// as the two-list constructor of vecField fills it, lists moved in (nothing is printed), with the
/// tables asked for: the same values calculateCurrent and preComputeDerivatives store, computed on
/// resolveThreads(threads) threads (each entry by its own call of the field module's routine),
/// and the tricubic weights of tricubicWeights() in invMat. Needs at least 2 samples per axis
/// (3 for the interpolators) and arrays of nx * ny * nz values; throws std::invalid_argument
/// otherwise.
vecField buildFieldCube(const cubeArrays& arrays, const cubeTables& tables, int threads);

/// Adds the tables asked for to a filled grid that lacks them (a grid read from a file):
/// the same values as buildFieldCube's.
void addCubeTables(vecField& grid, const cubeTables& tables, int threads);
