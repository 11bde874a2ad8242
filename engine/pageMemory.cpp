/*
 * Prepares large arrays at page level and builds zeroed record tables on top of that.
 * freshRecordTable reserves the memory, advises huge pages, has the pages mapped and only then
 * fills in the zeros. The results of madvise are ignored, so a refused request changes speed and
 * not content.
 */
#include "engine/pageMemory.h"

#include <algorithm>
#include <cstdint>

#include <sys/mman.h>

void adviseHugePages(void* data, size_t bytes) {
#ifdef MADV_HUGEPAGE
  constexpr uintptr_t page = uintptr_t(1) << 21;
  // Rounds the start up and the end down. An array of 6 MiB at address 3 MiB is advised from 4 to
  // 8 MiB; one that holds no whole huge page gives end <= begin and is left out.
  const uintptr_t begin    = (reinterpret_cast<uintptr_t>(data) + page - 1) / page * page;
  const uintptr_t end      = (reinterpret_cast<uintptr_t>(data) + bytes) / page * page;
  if (end > begin) {
    // The page-aligned address inside the array: an integer rounded, then a pointer again.
    // NOLINTNEXTLINE(performance-no-int-to-ptr)
    madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
  }
#else
  (void)data;
  (void)bytes;
#endif
}

void prefaultPages(void* data, size_t bytes, int threads) {
#ifdef MADV_POPULATE_WRITE
  constexpr uintptr_t page = uintptr_t(1) << 21;
  const uintptr_t begin    = (reinterpret_cast<uintptr_t>(data) + 4095) / 4096 * 4096;
  const uintptr_t end      = (reinterpret_cast<uintptr_t>(data) + bytes) / 4096 * 4096;
  if (end <= begin) {
    return;
  }
  // Rounds up, so a range of 5 MiB makes 3 chunks, the last cut to 1 MiB by the min below.
  const ptrdiff_t chunks = static_cast<ptrdiff_t>((end - begin + page - 1) / page);
#pragma omp parallel for num_threads(threads) schedule(dynamic, 8)
  for (ptrdiff_t k = 0; k < chunks; k++) {
    const uintptr_t from = begin + static_cast<uintptr_t>(k) * page;
    const uintptr_t to   = std::min(end, from + page);
    // NOLINTNEXTLINE(performance-no-int-to-ptr)
    madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE);
  }
#else
  (void)data;
  (void)bytes;
  (void)threads;
#endif
}

recordTable freshRecordTable(int width, int nx, int ny, int threads) {
  recordTable table;
  table.width         = width;
  table.nx            = nx;
  table.ny            = ny;
  // Negative sizes count as zero, as the cast would otherwise turn them into huge values.
  const size_t values = static_cast<size_t>(std::max(nx, 0)) *
                        static_cast<size_t>(std::max(ny, 0)) *
                        static_cast<size_t>(std::max(width, 0));
  // reserve gets the memory without writing elements, so the advice comes before the first write.
  // assign then fits the capacity and stays in the same memory.
  table.values.reserve(values);
  adviseHugePages(table.values.data(), values * sizeof(double));
  prefaultPages(table.values.data(), values * sizeof(double), threads);
  table.values.assign(values, 0.0);
  return table;
}
