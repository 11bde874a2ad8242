#include "engine/sweepLiteral.h"

#include <algorithm>
#include <atomic>

#include <omp.h>

#include "host/hostLimits.h"

recordTable sweepLiteral(int width, const sweepGeometry& geometry, const sweepOptions& options,
                         const footpointEvaluator& evaluate) {
  recordTable table;
  table.width     = width;
  table.nx        = geometry.nx;
  table.ny        = geometry.ny;
  const size_t ny = static_cast<size_t>(std::max(geometry.ny, 0));
  table.values.assign(
      static_cast<size_t>(std::max(geometry.nx, 0)) * ny * static_cast<size_t>(width), 0.0);

  const long long total = static_cast<long long>(geometry.nx) * geometry.ny;
  std::atomic<long long> done{0};
  // Read by the num_threads clause, which the static analyser does not see.
  const int threads = resolveThreads(options.threads); // NOLINT(clang-analyzer-deadcode.DeadStores)

#pragma omp parallel num_threads(threads)
  {
    // Static schedule without a chunk: contiguous row blocks, the first nx mod T one row longer.
    const int T = omp_get_num_threads();
    const int t = omp_get_thread_num();
    int c       = geometry.nx / T;
    int r       = geometry.nx % T;
    if (t < r) {
      c = c + 1;
      r = 0;
    }
    const int first = t * c + r;
    std::vector<double> worker;
    worker.reserve(static_cast<size_t>(c) * ny * static_cast<size_t>(width));
    for (int i = first; i < first + c; i++) {
      for (int j = 0; j < geometry.ny; j++) {
        const windingKernel kernel(geometry.xOrigin, geometry.yOrigin, geometry.xLength,
                                   geometry.yLength, geometry.nx, geometry.ny, options.exclude);
        const std::vector<double> record = evaluate(kernel, i, j);
        worker.insert(worker.end(), record.begin(), record.end());
      }
      const long long now = done.fetch_add(geometry.ny) + geometry.ny;
      if (t == 0 && options.progress) {
        options.progress(now, total);
      }
    }
#pragma omp critical
    {
      // The block of rows lands at its own place, so the table is in footpoint order however
      // the threads were timed.
      std::copy(worker.begin(), worker.end(),
                table.values.begin() + static_cast<std::ptrdiff_t>(static_cast<size_t>(first) * ny *
                                                                   static_cast<size_t>(width)));
    }
  }
  return table;
}
