// Interpolation of the gridded field (field/fieldCube.h) at many points at once, on all cores.
// Each point gets exactly the value of the single-point call of interpolate, whatever the
// number of threads: the points are shared out, never the work of one point. The grid is only
// read; nothing here changes it.
#pragma once

#include <vector>

#include "coords/coordKit.h"
#include "field/fieldCube.h"

/// What a batch interpolates.
enum class fieldQuantity {
  trilinear, ///< interpolate::getField
  tricubic,  ///< interpolate::getFieldTricubic
  current,   ///< interpolate::current
};

/// The values of one batch, in the order of the query points.
struct fieldValues {
  /// values[q]: the interpolated vector at points[q].
  std::vector<point> values;
  /// outOfGrid[q]: 1 where the interpolator set its outOfGrid flag (the point lay outside, the
  /// grid is unfilled, or, for tricubic, the weight matrix is incomplete), else 0. Empty for
  /// current, which has no such flag.
  std::vector<unsigned char> outOfGrid;
};

/// Interpolates `quantity` of field at every point with resolveThreads(threads) threads (0 for
/// the default), one interpolate object per thread. An incomplete tricubic weight matrix is
/// reported once ("tricubic interpolation needs 64 rows of 64 inverse weights") instead of once
/// per point; every point is then (0, 0, 0) and out of grid, as the single call gives it.
fieldValues interpolateBatch(const vecField& field, const std::vector<point>& points,
                             fieldQuantity quantity, int threads);
