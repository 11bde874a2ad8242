#include "engine/sweepLiteral.h"

#include <algorithm>
#include <atomic>
#include <utility>

#include <omp.h>

#include "engine/pageMemory.h"
#include "host/hostLimits.h"

recordTable sweepLiteral(int width, const sweepGeometry& geometry, const sweepOptions& options,
                         const footpointEvaluator& evaluate) {
  // Read by the num_threads clause, which the static analyser does not see.
  const int threads = resolveThreads(options.threads); // NOLINT(clang-analyzer-deadcode.DeadStores)
  const std::pair<int, int> band = sweepTargetRows(options, geometry.nx);
  const int first                = band.first;
  const int last                 = band.second;
  recordTable table              = freshRecordTable(width, last - first, geometry.ny, threads);
  table.firstRow                 = first;
  const size_t ny                = static_cast<size_t>(std::max(geometry.ny, 0));

  const long long total = static_cast<long long>(last - first) * geometry.ny;
  std::atomic<long long> done{0};

  // Rows are handed out one at a time: a thread slowed by another process's work on its core
  // takes fewer of them, where fixed blocks of rows would leave the others waiting for it. Each
  // record is written at its own place, so the table is in footpoint order however the threads
  // were timed.
  const size_t recordWidth = static_cast<size_t>(std::max(width, 0));
  double* out              = table.values.data();
#pragma omp parallel num_threads(threads)
  {
    const int t = omp_get_thread_num();
#pragma omp for schedule(dynamic, 1) nowait
    for (int i = first; i < last; i++) {
      for (int j = 0; j < geometry.ny; j++) {
        const windingKernel kernel(geometry.xOrigin, geometry.yOrigin, geometry.xLength,
                                   geometry.yLength, geometry.nx, geometry.ny, options.exclude);
        int ti = i, tj = j; // the evaluator takes its indices by reference
        const std::vector<double> record = evaluate(kernel, ti, tj);
        std::copy(record.begin(), record.end(),
                  out +
                      (static_cast<size_t>(i - first) * ny + static_cast<size_t>(j)) * recordWidth);
      }
      const long long now = done.fetch_add(geometry.ny) + geometry.ny;
      if (t == 0 && options.progress) {
        options.progress(now, total);
      }
    }
  }
  // Rows are handed out one at a time, so the calling thread may not have done the last one:
  // the final state is reported here.
  if (options.progress) {
    options.progress(total, total);
  }
  return table;
}
