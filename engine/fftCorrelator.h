// The transforms of the FFT sweep: 7-smooth padded sizes, aligned and huge-page arrays, and a
// correlator that runs FFTW's single-threaded plans on the sweep's own OpenMP threads, a row or a
// batch of columns at a time. Private to the FFT sweep; the only header that includes FFTW.
//
// Layout: a spectrum is Nx rows (along i) of Mcp complex values: the Mc = Ny / 2 + 1 values of
// a real-to-complex row transform, padded to a whole number of column batches.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

#include <fftw3.h>
#include <omp.h>

#include "engine/pageMemory.h"

namespace fftDetail {

using std::ptrdiff_t;

/// The smallest m >= n whose prime factors are all 2, 3, 5 or 7.
int fftSize(int n);

/// An array from fftw_malloc (aligned as FFTW's plans expect), freed with its owner.
template <class T> class fftwArray {
public:
  explicit fftwArray(size_t count)
      : data(static_cast<T*>(fftw_malloc(sizeof(T) * std::max<size_t>(count, 1)))) {
    if (data == nullptr) {
      throw std::bad_alloc();
    }
  }
  fftwArray(const fftwArray&)            = delete;
  fftwArray& operator=(const fftwArray&) = delete;
  ~fftwArray() { fftw_free(data); }

  T* get() const { return data; }

private:
  T* data;
};

/// A large array on 2 MiB boundaries, in huge pages where the system grants them: the column
/// passes stride through whole spectra, which with 4 KiB pages costs a TLB miss per row.
/// Uninitialised; freed with its owner.
template <class T> class largeArray {
public:
  explicit largeArray(size_t count) {
    constexpr size_t page = size_t(1) << 21;
    const size_t bytes    = (sizeof(T) * std::max<size_t>(count, 1) + page - 1) / page * page;
    data                  = static_cast<T*>(std::aligned_alloc(page, bytes));
    if (data == nullptr) {
      throw std::bad_alloc();
    }
    adviseHugePages(data, bytes);
  }
  largeArray(const largeArray&)            = delete;
  largeArray& operator=(const largeArray&) = delete;
  ~largeArray() { std::free(data); }

  T* get() const { return data; }
  T& operator[](size_t k) const { return data[k]; }

private:
  T* data;
};

/// Rows of the real passes handed to a thread at a time.
constexpr int rowChunk = 4;
/// Adjacent columns transformed together in the column passes (a multiple of 4, so that every
/// batch starts on the alignment FFTW planned for).
constexpr int columnBatch = 8;

/// Which offset of a kernel goes to cyclic position p (of N) of a correlation: the value at
/// offset d is placed at the position of -d, so that sum_s f(s) K(s - t) comes out as a cyclic
/// convolution. Offsets run over |d| < n; positions outside give n.
inline int kernelOffset(int p, int N, int n) {
  if (p < n) {
    return -p;
  }
  return p > N - n ? N - p : n;
}

/// The transforms of one sweep. Plans are made once per run and reused for every transform of
/// the run; they are single-threaded and run concurrently on different rows and batches.
///
/// Memory. The data spectra (first, second) hold only the nx rows that carry data before the
/// column pass and targets after it: the column passes of a batch go through a per-thread
/// buffer of Nx rows (the data rows copied in, zeros after them), and only the nx rows come
/// back. The full spectrum of a kernel (all Nx rows) is transformed in place in the memory of
/// both, when they are not in use. The buffer's column plan is used only when FFTW prints it as
/// the same plan as the in-place one over the full spectrum (the same codelets in the same
/// order, so the same doubles); otherwise the data spectra keep all Nx rows and every column
/// pass runs in place, as the kernels' do.
class correlator {
public:
  /// Plans the transforms of an nx by ny grid padded to Nx by Ny, with per-thread rows and
  /// column buffers for threadCount threads. Throws std::runtime_error when FFTW cannot plan
  /// them.
  correlator(int countX, int countY, int threadCount);
  correlator(const correlator&)            = delete;
  correlator& operator=(const correlator&) = delete;
  ~correlator();

  const int nx, ny, Nx, Ny, Mc, Mcp;
  /// Two per-thread rows of Ny reals, rowStride apart (aligned as the first).
  const int rowStride;
  const int threads;
  /// Nx rows of Mcp: the values of a full spectrum.
  const size_t spectrumSize;

private:
  // Declared here: the members below are initialised from them.
  std::unique_ptr<largeArray<fftw_complex>> store;
  std::vector<std::unique_ptr<fftwArray<double>>> scratch;
  std::vector<std::unique_ptr<fftwArray<fftw_complex>>> batchBuffers;
  fftw_plan rowForward     = nullptr;
  fftw_plan rowBackward    = nullptr;
  fftw_plan columnForward  = nullptr;
  fftw_plan columnBackward = nullptr;
  fftw_plan batchForward   = nullptr;
  fftw_plan batchBackward  = nullptr;

public:
  /// Whether the data spectra hold their nx data rows only (else all Nx rows).
  const bool dataRowsOnly;
  /// Rows held by each data spectrum: nx or Nx.
  const int dataRows;
  /// The two data spectra: dataRows rows of Mcp complex values each.
  fftw_complex* const first;
  fftw_complex* const second;
  /// A full spectrum of Nx rows, for the kernels, in the memory of first and second: writing
  /// it destroys both.
  fftw_complex* const full;

  /// Rows of Mcp complex values that hold both data spectra and the full one: the larger of Nx
  /// and 2 nx when the data spectra hold their data rows only, else 2 Nx.
  static size_t storeRows(int nx, int Nx, bool dataRowsOnly) {
    return dataRowsOnly ? static_cast<size_t>(std::max(Nx, 2 * nx)) : 2 * static_cast<size_t>(Nx);
  }

  /// Row passes of the forward transforms into S1 and S2, of rows rows each: row r < rowCount
  /// holds the values that value(r, c, v1, v2) sets for c < columnCount and zeros after them;
  /// the other rows are zero.
  template <class valueFunction>
  void rowsForward(fftw_complex* S1, fftw_complex* S2, int rows, int rowCount, int columnCount,
                   const valueFunction& value) {
#pragma omp parallel num_threads(threads)
    {
      double* row1 = scratch[static_cast<size_t>(omp_get_thread_num())]->get();
      double* row2 = row1 + rowStride;
#pragma omp for schedule(dynamic, rowChunk)
      for (int r = 0; r < rows; r++) {
        double* out1 = reinterpret_cast<double*>(S1 + static_cast<ptrdiff_t>(r) * Mcp);
        double* out2 = reinterpret_cast<double*>(S2 + static_cast<ptrdiff_t>(r) * Mcp);
        if (r >= rowCount) {
          std::fill(out1, out1 + 2 * Mcp, 0.0);
          std::fill(out2, out2 + 2 * Mcp, 0.0);
          continue;
        }
        for (int c = 0; c < columnCount; c++) {
          value(r, c, row1[c], row2[c]);
        }
        std::fill(row1 + columnCount, row1 + Ny, 0.0);
        std::fill(row2 + columnCount, row2 + Ny, 0.0);
        fftw_execute_dft_r2c(rowForward, row1, reinterpret_cast<fftw_complex*>(out1));
        fftw_execute_dft_r2c(rowForward, row2, reinterpret_cast<fftw_complex*>(out2));
        std::fill(out1 + 2 * Mc, out1 + 2 * Mcp, 0.0);
        std::fill(out2 + 2 * Mc, out2 + 2 * Mcp, 0.0);
      }
    }
  }

  /// The same for one transform, into S.
  template <class valueFunction>
  void rowsForward(fftw_complex* S, int rows, int rowCount, int columnCount,
                   const valueFunction& value) {
#pragma omp parallel num_threads(threads)
    {
      double* row = scratch[static_cast<size_t>(omp_get_thread_num())]->get();
#pragma omp for schedule(dynamic, rowChunk)
      for (int r = 0; r < rows; r++) {
        double* out = reinterpret_cast<double*>(S + static_cast<ptrdiff_t>(r) * Mcp);
        if (r >= rowCount) {
          std::fill(out, out + 2 * Mcp, 0.0);
          continue;
        }
        for (int c = 0; c < columnCount; c++) {
          row[c] = value(r, c);
        }
        std::fill(row + columnCount, row + Ny, 0.0);
        fftw_execute_dft_r2c(rowForward, row, reinterpret_cast<fftw_complex*>(out));
        std::fill(out + 2 * Mc, out + 2 * Mcp, 0.0);
      }
    }
  }

  /// Runs work(first column) for every batch of columnBatch columns, in parallel; the work
  /// does the column passes and the products of the batch.
  template <class batchFunction> void columns(const batchFunction& work) {
    const int batches = Mcp / columnBatch;
#pragma omp parallel for num_threads(threads) schedule(dynamic, 1)
    for (int b = 0; b < batches; b++) {
      work(b * columnBatch);
    }
  }

  /// Column pass of a forward transform of the full spectrum S, in place, on the batch
  /// starting at column.
  void columnsForward(fftw_complex* S, int column) const {
    fftw_execute_dft(columnForward, S + column, S + column);
  }

  /// Calls f(k) for every spectrum index k of the batch starting at column.
  template <class indexFunction> void forBatch(int column, const indexFunction& f) const {
    for (int r = 0; r < Nx; r++) {
      const ptrdiff_t base = static_cast<ptrdiff_t>(r) * Mcp + column;
      for (ptrdiff_t q = 0; q < columnBatch; q++) {
        f(base + q);
      }
    }
  }

  /// The batch starting at column of data spectrum S as the column passes see it, for the
  /// calling thread's buffer slot (0 or 1): S + column itself when the data spectra hold all
  /// rows, else the buffer, with S's data rows copied in and zeros after them. Element (r, q)
  /// is at [r * batchStride + q].
  fftw_complex* loadBatch(fftw_complex* S, int column, int slot) const {
    if (!dataRowsOnly) {
      return S + column;
    }
    fftw_complex* local = batchBuffer(slot);
    for (int r = 0; r < nx; r++) {
      std::copy(&S[static_cast<ptrdiff_t>(r) * Mcp + column][0],
                &S[static_cast<ptrdiff_t>(r) * Mcp + column][0] + 2 * columnBatch,
                &local[static_cast<ptrdiff_t>(r) * columnBatch][0]);
    }
    std::fill(&local[static_cast<ptrdiff_t>(nx) * columnBatch][0],
              &local[static_cast<ptrdiff_t>(Nx) * columnBatch][0], 0.0);
    return local;
  }

  /// The calling thread's buffer slot without loading it: for a batch that is computed, not
  /// transformed (S + column when the data spectra hold all rows).
  fftw_complex* emptyBatch(fftw_complex* S, int column, int slot) const {
    return dataRowsOnly ? batchBuffer(slot) : S + column;
  }

  /// Stores the data rows of a batch from loadBatch() or emptyBatch() back into S (nothing to
  /// do when it is S's own).
  void storeBatch(const fftw_complex* local, fftw_complex* S, int column) const {
    if (!dataRowsOnly) {
      return;
    }
    for (int r = 0; r < nx; r++) {
      std::copy(&local[static_cast<ptrdiff_t>(r) * columnBatch][0],
                &local[static_cast<ptrdiff_t>(r) * columnBatch][0] + 2 * columnBatch,
                &S[static_cast<ptrdiff_t>(r) * Mcp + column][0]);
    }
  }

  /// Column pass of a forward transform on a batch from loadBatch().
  void batchColumnsForward(fftw_complex* local) const {
    fftw_execute_dft(dataRowsOnly ? batchForward : columnForward, local, local);
  }
  /// Column pass of an inverse transform on a batch from loadBatch() or emptyBatch().
  void batchColumnsBackward(fftw_complex* local) const {
    fftw_execute_dft(dataRowsOnly ? batchBackward : columnBackward, local, local);
  }

  /// Calls f(k, l) for every element of the batch starting at column: k its index in a full
  /// spectrum, l its index in the batch from loadBatch() or emptyBatch().
  template <class indexFunction> void forBatchOf(int column, const indexFunction& f) const {
    const ptrdiff_t stride = dataRowsOnly ? columnBatch : Mcp;
    for (int r = 0; r < Nx; r++) {
      const ptrdiff_t base = static_cast<ptrdiff_t>(r) * Mcp + column;
      const ptrdiff_t at   = static_cast<ptrdiff_t>(r) * stride;
      for (ptrdiff_t q = 0; q < columnBatch; q++) {
        f(base + q, at + q);
      }
    }
  }

  /// Row pass of an inverse transform (unnormalised) of data spectrum S, destroyed:
  /// consume(i, row) gets row i < nx of the result, its footpoints in row[0 .. ny).
  template <class rowFunction> void rowsInverse(fftw_complex* S, const rowFunction& consume) {
#pragma omp parallel num_threads(threads)
    {
      double* row = scratch[static_cast<size_t>(omp_get_thread_num())]->get();
#pragma omp for schedule(dynamic, rowChunk)
      for (int i = 0; i < nx; i++) {
        fftw_execute_dft_c2r(rowBackward, S + static_cast<ptrdiff_t>(i) * Mcp, row);
        consume(i, static_cast<const double*>(row));
      }
    }
  }

private:
  fftw_complex* batchBuffer(int slot) const {
    return batchBuffers[2 * static_cast<size_t>(omp_get_thread_num()) + static_cast<size_t>(slot)]
        ->get();
  }

  /// Makes the store for the layout (storeRows) and the row and in-place column plans on it;
  /// the planner's lock is held.
  void planInPlace(bool forBatches);
  /// Plans every transform, with the batches when they give the same doubles; returns
  /// dataRowsOnly.
  bool planBatches();
  void destroyPlans();
};

} // namespace fftDetail
