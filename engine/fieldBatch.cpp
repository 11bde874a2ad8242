/*
 * Evaluates one chosen interpolator at many points in parallel. The output arrays get their full
 * size before the threads start, and each iteration writes only the entries of its own index, so
 * results keep the query order and need no locking. An incomplete tricubic weight matrix ends the
 * call before the parallel loop.
 */
#include "engine/fieldBatch.h"

#include <iostream>

#include <omp.h>

#include "host/hostLimits.h"

fieldValues interpolateBatch(const vecField& field, const std::vector<point>& points,
                             fieldQuantity quantity, int threads) {
  const long long count = static_cast<long long>(points.size());
  fieldValues out;
  out.values.resize(points.size());
  if (quantity != fieldQuantity::current) {
    // Starting at 1 lets the early tricubic return report every point as out of grid.
    out.outOfGrid.assign(points.size(), 1);
  }
  if (quantity == fieldQuantity::tricubic && !field.hasInverseWeights()) {
    // The single call would print this for every point, from every thread at once.
    std::cout << "tricubic interpolation needs 64 rows of 64 inverse weights\n";
    for (point& v : out.values) {
      v = point(0.0, 0.0, 0.0);
    }
    return out;
  }
  // The interpolators take the grid by non-const reference but only read it.
  vecField& grid = const_cast<vecField&>(field);
#pragma omp parallel num_threads(resolveThreads(threads))
  {
    // Declared inside the region so that no two threads share one interpolator.
    interpolate at;
#pragma omp for schedule(static, 256)
    for (long long q = 0; q < count; q++) {
      const size_t n = static_cast<size_t>(q);
      point p        = points[n];
      bool outside   = false;
      if (quantity == fieldQuantity::trilinear) {
        out.values[n] = at.getField(p, outside, grid);
      } else if (quantity == fieldQuantity::tricubic) {
        out.values[n] = at.getFieldTricubic(p, outside, grid);
      } else {
        out.values[n] = at.current(p, grid);
      }
      if (quantity != fieldQuantity::current) {
        out.outOfGrid[n] = outside ? 1 : 0;
      }
    }
  }
  return out;
}
