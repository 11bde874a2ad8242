/*
 * Sets up what the header's row and column passes execute: padded sizes, one large store,
 * per-thread buffers and FFTW plans. All of it happens during construction, where planning also
 * settles whether the data spectra keep nx rows or all Nx. The spectrum pointers are taken from
 * the store only after that, since planning may replace it.
 */
#include "engine/fftCorrelator.h"

#include <cstdint>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <utility>

namespace fftDetail {

namespace {

/// FFTW's planner is global state: plans are made and destroyed under this lock, so that sweeps
/// may run from several threads at once. Executing plans needs no lock.
std::mutex& plannerLock() {
  static std::mutex lock;
  return lock;
}

} // namespace

// Divides out 2, 3, 5 and 7 and accepts m when 1 remains: n = 11 leaves 11, then 12 passes. An n
// below 1 gives 1.
int fftSize(int n) {
  for (int m = std::max(n, 1);; m++) {
    int r = m;
    for (int f : {2, 3, 5, 7}) {
      while (r % f == 0) {
        r /= f;
      }
    }
    if (r == 1) {
      return m;
    }
  }
}

// planBatches() runs while dataRowsOnly is initialised, so the sizes, thread count and plan
// members must stay declared before it, and dataRows and the pointers after it. With ny = 6, Ny =
// 12, Mc = 7, Mcp = 8 and rowStride = 16.
correlator::correlator(int countX, int countY, int threadCount)
    : nx(countX), ny(countY), Nx(fftSize(2 * countX - 1)), Ny(fftSize(2 * countY - 1)),
      Mc(Ny / 2 + 1), Mcp((Mc + columnBatch - 1) / columnBatch * columnBatch),
      rowStride((Ny + 7) / 8 * 8), threads(threadCount),
      spectrumSize(static_cast<size_t>(Nx) * static_cast<size_t>(Mcp)), dataRowsOnly(planBatches()),
      dataRows(dataRowsOnly ? nx : Nx), first(store->get()),
      second(store->get() + static_cast<ptrdiff_t>(dataRows) * Mcp), full(store->get()) {}

void correlator::planInPlace(bool forBatches) {
  // Plans go first because they were made on the store; the old store is then freed before the new
  // one is allocated, so the two never occupy memory together.
  destroyPlans();
  store.reset();
  store.reset(
      new largeArray<fftw_complex>(storeRows(nx, Nx, forBatches) * static_cast<size_t>(Mcp)));
  fftw_complex* S = store->get();
  double* row     = scratch[0]->get();
  rowForward      = fftw_plan_dft_r2c_1d(Ny, row, S, FFTW_ESTIMATE);
  rowBackward     = fftw_plan_dft_c2r_1d(Ny, S, row, FFTW_ESTIMATE);
  columnForward   = fftw_plan_many_dft(1, &Nx, columnBatch, S, nullptr, Mcp, 1, S, nullptr, Mcp, 1,
                                       FFTW_FORWARD, FFTW_ESTIMATE);
  columnBackward  = fftw_plan_many_dft(1, &Nx, columnBatch, S, nullptr, Mcp, 1, S, nullptr, Mcp, 1,
                                       FFTW_BACKWARD, FFTW_ESTIMATE);
  if (rowForward == nullptr || rowBackward == nullptr || columnForward == nullptr ||
      columnBackward == nullptr) {
    // A throw during construction skips the destructor, so the plans already made are released
    // here.
    destroyPlans();
    throw std::runtime_error("FFTW could not plan the sweep's transforms");
  }
}

bool correlator::planBatches() {
  for (int t = 0; t < threads; t++) {
    scratch.emplace_back(new fftwArray<double>(2 * static_cast<size_t>(rowStride)));
  }
  // Held for the whole planning: planInPlace() and destroyPlans() rely on it and must not lock
  // again, as the mutex is not recursive.
  std::lock_guard<std::mutex> guard(plannerLock());
  // Only a spectrum with rows to spare gains from the batches.
  if (nx >= Nx) {
    planInPlace(false);
    return false;
  }
  planInPlace(true);
  const size_t batchValues = static_cast<size_t>(Nx) * columnBatch;
  fftwArray<fftw_complex> trial(batchValues);
  fftw_complex* B = trial.get();
  batchForward    = fftw_plan_many_dft(1, &Nx, columnBatch, B, nullptr, columnBatch, 1, B, nullptr,
                                       columnBatch, 1, FFTW_FORWARD, FFTW_ESTIMATE);
  batchBackward   = fftw_plan_many_dft(1, &Nx, columnBatch, B, nullptr, columnBatch, 1, B, nullptr,
                                       columnBatch, 1, FFTW_BACKWARD, FFTW_ESTIMATE);
  bool same       = batchForward != nullptr && batchBackward != nullptr;
  for (const auto& plans : {std::make_pair(columnForward, batchForward),
                            std::make_pair(columnBackward, batchBackward)}) {
    if (!same) {
      break;
    }
    char* inPlace = fftw_sprint_plan(plans.first);
    char* batched = fftw_sprint_plan(plans.second);
    same          = inPlace != nullptr && batched != nullptr && std::strcmp(inPlace, batched) == 0;
    std::free(inPlace);
    std::free(batched);
  }
  if (!same) {
    // Room for two full spectra, and the plans made again on it.
    planInPlace(false);
    return false;
  }
  // The buffers are allocated as the trial one was, so that they share its alignment.
  for (int t = 0; t < 2 * threads; t++) {
    // Thread t owns entries 2t and 2t + 1, as batchBuffer() indexes them.
    batchBuffers.emplace_back(new fftwArray<fftw_complex>(batchValues));
  }
  return true;
}

correlator::~correlator() {
  std::lock_guard<std::mutex> guard(plannerLock());
  destroyPlans();
}

// The caller holds the planner's lock. Nulling each pointer lets this run repeatedly, or before
// any plan exists, as planInPlace() does.
void correlator::destroyPlans() {
  for (fftw_plan* plan : {&rowForward, &rowBackward, &columnForward, &columnBackward, &batchForward,
                          &batchBackward}) {
    if (*plan != nullptr) {
      fftw_destroy_plan(*plan);
      *plan = nullptr;
    }
  }
}

} // namespace fftDetail
