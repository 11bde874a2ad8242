// FFT sweep; the decomposition, the exact zeros and the error bound are in sweepFft.h.
//
// Layout: a spectrum is Nx rows (along i) of Mcp complex values: the Mc = Ny / 2 + 1 values of
// a real transform along j, then zeros up to a multiple of the column batch. A 2D transform is
// done as its two 1D passes so that the zero padding costs little: the forward pass transforms
// only the nx data rows, each filled in a per-thread row and transformed straight into the
// spectrum, and then every column; the inverse pass transforms every column and then only the
// nx rows that hold targets, each into a per-thread row handed to the caller. Columns go in
// batches of adjacent columns, and all the work of one step on a batch (forward transforms,
// products with the kernels, inverse transforms) is done while the batch is in cache. The
// threads are the sweep's own: FFTW's plans are single-threaded and run concurrently on
// different rows and batches, which measured several times faster here than FFTW's threaded
// plans (those need costly measured planning to scale).
#include "engine/sweepFft.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include <fftw3.h>
#include <omp.h>

#include "host/hostLimits.h"
#include "kernel/windingTerms.h"
#include <sys/mman.h>

#include "kernel/windingKernel.h"

namespace {

using std::ptrdiff_t;

/// FFTW's planner is global state: plans are made and destroyed under this lock, so that sweeps
/// may run from several threads at once. Executing plans needs no lock.
std::mutex& plannerLock() {
  static std::mutex lock;
  return lock;
}

/// The smallest m >= n whose prime factors are all 2, 3, 5 or 7.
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

/// Asks for huge pages for the whole 2 MiB pages inside [data, data + bytes); advice only.
void adviseHugePages(void* data, size_t bytes) {
#ifdef MADV_HUGEPAGE
  constexpr uintptr_t page = uintptr_t(1) << 21;
  const uintptr_t begin    = (reinterpret_cast<uintptr_t>(data) + page - 1) / page * page;
  const uintptr_t end      = (reinterpret_cast<uintptr_t>(data) + bytes) / page * page;
  if (end > begin) {
    madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
  }
#else
  (void)data;
  (void)bytes;
#endif
}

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
int kernelOffset(int p, int N, int n) {
  if (p < n) {
    return -p;
  }
  return p > N - n ? N - p : n;
}

/// The transforms of one sweep. Plans are made once per run and reused for every transform of
/// the run; they are single-threaded and run concurrently on different rows and batches.
class correlator {
public:
  correlator(int countX, int countY, int threadCount)
      : nx(countX), ny(countY), Nx(fftSize(2 * countX - 1)), Ny(fftSize(2 * countY - 1)),
        Mc(Ny / 2 + 1), Mcp((Mc + columnBatch - 1) / columnBatch * columnBatch),
        rowStride((Ny + 7) / 8 * 8), threads(threadCount),
        spectrumSize(static_cast<size_t>(Nx) * static_cast<size_t>(Mcp)), first(spectrumSize),
        second(spectrumSize) {
    for (int t = 0; t < threads; t++) {
      scratch.emplace_back(new fftwArray<double>(2 * static_cast<size_t>(rowStride)));
    }
    std::lock_guard<std::mutex> guard(plannerLock());
    fftw_complex* S = first.get();
    double* row     = scratch[0]->get();
    rowForward      = fftw_plan_dft_r2c_1d(Ny, row, S, FFTW_ESTIMATE);
    rowBackward     = fftw_plan_dft_c2r_1d(Ny, S, row, FFTW_ESTIMATE);
    columnForward  = fftw_plan_many_dft(1, &Nx, columnBatch, S, nullptr, Mcp, 1, S, nullptr, Mcp, 1,
                                        FFTW_FORWARD, FFTW_ESTIMATE);
    columnBackward = fftw_plan_many_dft(1, &Nx, columnBatch, S, nullptr, Mcp, 1, S, nullptr, Mcp, 1,
                                        FFTW_BACKWARD, FFTW_ESTIMATE);
    if (rowForward == nullptr || rowBackward == nullptr || columnForward == nullptr ||
        columnBackward == nullptr) {
      destroyPlans();
      throw std::runtime_error("FFTW could not plan the sweep's transforms");
    }
  }
  correlator(const correlator&)            = delete;
  correlator& operator=(const correlator&) = delete;
  ~correlator() {
    std::lock_guard<std::mutex> guard(plannerLock());
    destroyPlans();
  }

  const int nx, ny, Nx, Ny, Mc, Mcp;
  /// Two per-thread rows of Ny reals, rowStride apart (aligned as the first).
  const int rowStride;
  const int threads;
  const size_t spectrumSize;
  /// The two spectrum buffers: Nx rows of Mcp complex values.
  largeArray<fftw_complex> first, second;

  /// Row passes of the forward transforms into S1 and S2: row r < rowCount holds the values
  /// that value(r, c, v1, v2) sets for c < columnCount and zeros after them; the other rows are
  /// zero.
  template <class valueFunction>
  void rowsForward(fftw_complex* S1, fftw_complex* S2, int rowCount, int columnCount,
                   const valueFunction& value) {
#pragma omp parallel num_threads(threads)
    {
      double* row1 = scratch[static_cast<size_t>(omp_get_thread_num())]->get();
      double* row2 = row1 + rowStride;
#pragma omp for schedule(dynamic, rowChunk)
      for (int r = 0; r < Nx; r++) {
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
  void rowsForward(fftw_complex* S, int rowCount, int columnCount, const valueFunction& value) {
#pragma omp parallel num_threads(threads)
    {
      double* row = scratch[static_cast<size_t>(omp_get_thread_num())]->get();
#pragma omp for schedule(dynamic, rowChunk)
      for (int r = 0; r < Nx; r++) {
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

  /// Column pass of a forward transform on the batch starting at column.
  void columnsForward(fftw_complex* S, int column) const {
    fftw_execute_dft(columnForward, S + column, S + column);
  }
  /// Column pass of an inverse transform on the batch starting at column.
  void columnsBackward(fftw_complex* S, int column) const {
    fftw_execute_dft(columnBackward, S + column, S + column);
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

  /// Row pass of an inverse transform (unnormalised) of S, destroyed: consume(i, row) gets
  /// row i < nx of the result, its footpoints in row[0 .. ny).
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
  std::vector<std::unique_ptr<fftwArray<double>>> scratch;
  fftw_plan rowForward     = nullptr;
  fftw_plan rowBackward    = nullptr;
  fftw_plan columnForward  = nullptr;
  fftw_plan columnBackward = nullptr;

  void destroyPlans() {
    for (fftw_plan* plan : {&rowForward, &rowBackward, &columnForward, &columnBackward}) {
      if (*plan != nullptr) {
        fftw_destroy_plan(*plan);
        *plan = nullptr;
      }
    }
  }
};

/// Pairs of sign-weighted record entries whose sums (and those of the flux-weighted entries
/// after them) make a mixed entry: {first, second, result}.
struct mixedEntry {
  int first, second, result;
};

/// The sweep for both record kinds: motion[g] feeds record entries entries[g] (its
/// sign-weighted sum) and entries[g] + 1 (its flux-weighted sum); mixed entries come last.
recordTable sweepFft(int width, const std::vector<const footpointGrid*>& motion,
                     const std::vector<int>& entries, const std::vector<mixedEntry>& mixed,
                     const footpointGrid& fieldGrid, const footpointGrid& velocityGrid,
                     const sweepGeometry& geometry, double fieldThreshold,
                     const sweepOptions& options) {
  recordTable table;
  table.width     = width;
  table.nx        = geometry.nx;
  table.ny        = geometry.ny;
  const int nx    = std::max(geometry.nx, 0);
  const int ny    = std::max(geometry.ny, 0);
  const size_t n  = static_cast<size_t>(nx) * static_cast<size_t>(ny);
  const size_t wd = static_cast<size_t>(width);
  table.values.assign(n * wd, 0.0);
  if (n == 0) {
    return table;
  }

  // Small grids run on fewer threads: below a few thousand spectrum values per thread the
  // start-up of a parallel loop costs more than the loop.
  const size_t spectrumEstimate = 4 * n;
  const int threads =
      std::max(1, std::min(resolveThreads(options.threads),
                           static_cast<int>(std::min<size_t>(spectrumEstimate / 8192, 4096))));
  const windingKernel kernel(geometry.xOrigin, geometry.yOrigin, geometry.xLength, geometry.yLength,
                             geometry.nx, geometry.ny);
  const double dx       = kernel.getDx();
  const double dy       = kernel.getDy();
  const double invTwoPi = kernel.getInvTwoPi();
  double* values        = table.values.data();
  auto at               = [ny](int i, int j) {
    return static_cast<size_t>(i) * static_cast<size_t>(ny) + static_cast<size_t>(j);
  };

  // Entries 0 to 3 with the kernel's expressions, and the admitted footpoints.
  std::vector<unsigned char> admitted(n), counted(n);
  std::vector<double> signWeight(n), fluxWeight(n);
#pragma omp parallel for num_threads(threads) schedule(static)
  for (int i = 0; i < nx; i++) {
    for (int j = 0; j < ny; j++) {
      const point& B = fieldGrid[static_cast<size_t>(i)][static_cast<size_t>(j)];
      const double m = windingTerms::fieldMagnitude(B);
      const size_t t = at(i, j);
      double* record = values + t * wd;
      record[0]      = i * dx + geometry.xOrigin;
      record[1]      = j * dy + geometry.yOrigin;
      record[2]      = B.getZ();
      record[3]      = velocityGrid[static_cast<size_t>(i)][static_cast<size_t>(j)].getZ();
      admitted[t]    = m > fieldThreshold ? 1 : 0;
      counted[t]     = admitted[t] != 0 && B.getZ() != 0.0 ? 1 : 0;
      signWeight[t]  = admitted[t] != 0 ? windingTerms::signOf(B.getZ()) : 0.0;
      fluxWeight[t]  = admitted[t] != 0 ? B.getZ() : 0.0;
    }
  }

  // With an infinite or NaN spacing or origin every separation of the pair sums is NaN
  // (inf - inf, 0 * inf or NaN itself), every source is skipped and every sum is +0.0.
  if (!std::isfinite(dx) || !std::isfinite(dy) || !std::isfinite(geometry.xOrigin) ||
      !std::isfinite(geometry.yOrigin)) {
    if (options.progress) {
      options.progress(static_cast<long long>(n), static_cast<long long>(n));
    }
    return table;
  }

  // Offsets cut by the distance floor (besides the target's row and column).
  auto inSupport = [dx, dy](int di, int dj) {
    if (di == 0 || dj == 0) {
      return false;
    }
    const double rx = di * dx;
    const double ry = dj * dy;
    return rx * rx + ry * ry > 1e-12;
  };
  // d2 grows with |di| and |dj| (rounding is monotonic), so the floor cuts some offset exactly
  // when it cuts (1, 1).
  const bool floorCuts = nx > 1 && ny > 1 && !inSupport(1, 1);

  const int grids                = static_cast<int>(motion.size());
  const long long transformTotal = 2 + 6 + 6LL * grids + (floorCuts ? 3 : 0);
  const long long total          = static_cast<long long>(n);
  long long transformsDone       = 0;
  auto report                    = [&](long long step) {
    transformsDone += step;
    if (options.progress) {
      options.progress(transformsDone * total / transformTotal, total);
    }
  };

  // Targets with at least one counted source outside their row and column: only these get
  // nonzero sums. Without floor cuts the count follows from row and column totals.
  std::vector<unsigned char> live(n, 0);
  std::unique_ptr<correlator> fft;
  auto makeCorrelator = [&] {
    if (!fft) {
      fft.reset(new correlator(nx, ny, threads));
    }
  };
  if (!floorCuts) {
    std::vector<long long> rowCount(static_cast<size_t>(nx), 0),
        columnCount(static_cast<size_t>(ny), 0);
    long long all = 0;
    for (int i = 0; i < nx; i++) {
      for (int j = 0; j < ny; j++) {
        const int c = counted[at(i, j)];
        rowCount[static_cast<size_t>(i)] += c;
        columnCount[static_cast<size_t>(j)] += c;
        all += c;
      }
    }
    for (int i = 0; i < nx; i++) {
      for (int j = 0; j < ny; j++) {
        const size_t t          = at(i, j);
        const long long outside = all - rowCount[static_cast<size_t>(i)] -
                                  columnCount[static_cast<size_t>(j)] + counted[t];
        live[t] = counted[t] != 0 && outside > 0 ? 1 : 0;
      }
    }
  } else {
    makeCorrelator();
    correlator& c     = *fft;
    fftw_complex* A   = c.first.get();
    fftw_complex* B   = c.second.get();
    const double norm = 1.0 / (static_cast<double>(c.Nx) * static_cast<double>(c.Ny));
    c.rowsForward(A, c.Nx, c.Ny, [&](int r, int col) {
      const int di = kernelOffset(r, c.Nx, nx), dj = kernelOffset(col, c.Ny, ny);
      return di < nx && dj < ny && inSupport(di, dj) ? 1.0 : 0.0;
    });
    c.rowsForward(B, nx, ny, [&](int i, int j) { return static_cast<double>(counted[at(i, j)]); });
    c.columns([&](int column) {
      c.columnsForward(A, column);
      c.columnsForward(B, column);
      // The support is even, so its transform is real.
      c.forBatch(column, [&](ptrdiff_t k) {
        const double z = A[k][0] * norm;
        B[k][0] *= z;
        B[k][1] *= z;
      });
      c.columnsBackward(B, column);
    });
    c.rowsInverse(B, [&](int i, const double* row) {
      for (int j = 0; j < ny; j++) {
        const size_t t = at(i, j);
        // Counts are integers far below 2^52: the round-off of the FFT is far below 0.5.
        live[t] = counted[t] != 0 && std::llround(row[j]) > 0 ? 1 : 0;
      }
    });
    report(3);
  }
  if (std::find(live.begin(), live.end(), 1) == live.end()) {
    // Every sum is +0.0: nothing to transform (this covers nx or ny below 2).
    if (options.progress) {
      options.progress(total, total);
    }
    return table;
  }

  makeCorrelator();
  correlator& c   = *fft;
  fftw_complex* A = c.first.get();
  fftw_complex* B = c.second.get();

  // Kernel transforms, imaginary parts only (both kernels are odd), normalised for the inverse.
  const double norm  = 1.0 / (static_cast<double>(c.Nx) * static_cast<double>(c.Ny));
  const double scale = invTwoPi * (dx * dy);
  largeArray<double> gx(c.spectrumSize), gy(c.spectrumSize);
  c.rowsForward(A, B, c.Nx, c.Ny, [&](int r, int col, double& vx, double& vy) {
    vx           = 0.0;
    vy           = 0.0;
    const int di = kernelOffset(r, c.Nx, nx), dj = kernelOffset(col, c.Ny, ny);
    if (di < nx && dj < ny && inSupport(di, dj)) {
      const double rx = di * dx;
      const double ry = dj * dy;
      vx              = scale * rx / (rx * rx + ry * ry);
      vy              = scale * ry / (rx * rx + ry * ry);
    }
  });
  c.columns([&](int column) {
    c.columnsForward(A, column);
    c.columnsForward(B, column);
    c.forBatch(column, [&](ptrdiff_t k) {
      gx[static_cast<size_t>(k)] = A[k][1] * norm;
      gy[static_cast<size_t>(k)] = B[k][1] * norm;
    });
  });
  report(2);

  // The target-part correlations w * Kx and w * Ky of both weights.
  const std::vector<double>* weights[2] = {&signWeight, &fluxWeight};
  std::unique_ptr<largeArray<double>> targetX[2], targetY[2];
  for (int w = 0; w < 2; w++) {
    const std::vector<double>& weight = *weights[w];
    c.rowsForward(A, nx, ny, [&](int i, int j) { return weight[at(i, j)]; });
    c.columns([&](int column) {
      c.columnsForward(A, column);
      c.forBatch(column, [&](ptrdiff_t k) {
        const double re = A[k][0], im = A[k][1];
        const double kx = gx[static_cast<size_t>(k)], ky = gy[static_cast<size_t>(k)];
        B[k][0] = -im * kx;
        B[k][1] = re * kx;
        A[k][0] = -im * ky;
        A[k][1] = re * ky;
      });
      c.columnsBackward(A, column);
      c.columnsBackward(B, column);
    });
    targetX[w].reset(new largeArray<double>(n));
    targetY[w].reset(new largeArray<double>(n));
    for (const largeArray<double>* out : {targetX[w].get(), targetY[w].get()}) {
      c.rowsInverse(out == targetX[w].get() ? B : A, [&](int i, const double* row) {
        std::copy(row, row + ny, out->get() + at(i, 0));
      });
    }
    report(3);
  }

  // The sums of each motion grid.
  for (int g = 0; g < grids; g++) {
    const footpointGrid& G = *motion[static_cast<size_t>(g)];
    // Shift by the midpoint of the admitted range (C(A, A) does not change); no shift when the
    // admitted data are not all finite, as the results are NaN then anyway.
    double lo[2] = {std::numeric_limits<double>::infinity(),
                    std::numeric_limits<double>::infinity()};
    double hi[2] = {-lo[0], -lo[1]};
    bool finite  = true;
    for (int i = 0; i < nx; i++) {
      for (int j = 0; j < ny; j++) {
        if (admitted[at(i, j)] == 0) {
          continue;
        }
        const point& v     = G[static_cast<size_t>(i)][static_cast<size_t>(j)];
        const double xy[2] = {v.getX(), v.getY()};
        for (int a = 0; a < 2; a++) {
          finite = finite && std::isfinite(xy[a]);
          lo[a]  = std::min(lo[a], xy[a]);
          hi[a]  = std::max(hi[a], xy[a]);
        }
      }
    }
    const double cx = finite ? 0.5 * lo[0] + 0.5 * hi[0] : 0.0;
    const double cy = finite ? 0.5 * lo[1] + 0.5 * hi[1] : 0.0;

    for (int w = 0; w < 2; w++) {
      const std::vector<double>& weight = *weights[w];
      c.rowsForward(A, B, nx, ny, [&](int i, int j, double& wy, double& wx) {
        const size_t t = at(i, j);
        if (admitted[t] == 0) {
          wy = 0.0;
          wx = 0.0;
          return;
        }
        const point& v = G[static_cast<size_t>(i)][static_cast<size_t>(j)];
        wy             = weight[t] * (v.getY() - cy);
        wx             = weight[t] * (v.getX() - cx);
      });
      // i (A gx - B gy): the source part (w A.y) * Kx - (w A.x) * Ky.
      c.columns([&](int column) {
        c.columnsForward(A, column);
        c.columnsForward(B, column);
        c.forBatch(column, [&](ptrdiff_t k) {
          const double kx = gx[static_cast<size_t>(k)], ky = gy[static_cast<size_t>(k)];
          const double re = A[k][0] * kx - B[k][0] * ky;
          const double im = A[k][1] * kx - B[k][1] * ky;
          A[k][0]         = -im;
          A[k][1]         = re;
        });
        c.columnsBackward(A, column);
      });
      const int entry              = entries[static_cast<size_t>(g)] + w;
      const largeArray<double>& YX = *targetX[w];
      const largeArray<double>& YY = *targetY[w];
      c.rowsInverse(A, [&](int i, const double* row) {
        for (int j = 0; j < ny; j++) {
          const size_t t = at(i, j);
          if (live[t] == 0) {
            continue;
          }
          const point& v       = G[static_cast<size_t>(i)][static_cast<size_t>(j)];
          const double bracket = row[j] - (v.getY() - cy) * YX[t] + (v.getX() - cx) * YY[t];
          double* record       = values + t * wd;
          const double factor  = w == 0 ? windingTerms::signOf(record[2]) : record[2];
          // + 0.0 turns a -0.0 into +0.0: the pair sums never give -0.0.
          record[entry] = factor * bracket + 0.0;
        }
      });
      report(3);
    }
  }

  for (const mixedEntry& m : mixed) {
#pragma omp parallel for num_threads(threads) schedule(static)
    for (ptrdiff_t t = 0; t < static_cast<ptrdiff_t>(n); t++) {
      double* record = values + static_cast<size_t>(t) * wd;
      for (int w = 0; w < 2; w++) {
        record[m.result + w] = record[m.first + w] + record[m.second + w];
      }
    }
  }
  return table;
}

} // namespace

recordTable sweepFftObs(const obsGrids& grids, const sweepGeometry& geometry,
                        double fieldThreshold, const sweepOptions& options) {
  return sweepFft(obsRecordWidth,
                  {&grids.footpointVelocityGrid, &grids.velocityGrid, &grids.alignedVelocityGrid},
                  {4, 6, 8}, {}, grids.fieldGrid, grids.velocityGrid, geometry, fieldThreshold,
                  options);
}

recordTable sweepFftObsPot(const potGrids& grids, const sweepGeometry& geometry,
                           double fieldThreshold, const sweepOptions& options) {
  return sweepFft(potRecordWidth,
                  {&grids.nonPotFootpointVelocityGrid, &grids.potFootpointVelocityGrid,
                   &grids.velocityGrid, &grids.nonPotAlignedVelocityGrid,
                   &grids.potAlignedVelocityGrid},
                  {4, 6, 10, 12, 14}, {{4, 6, 8}, {12, 14, 16}}, grids.fieldGrid,
                  grids.velocityGrid, geometry, fieldThreshold, options);
}

double sweepFftWorkingBytes(int width, long long nx, long long ny) {
  // The two complex spectra and the two real kernel spectra of the padded grid, and per
  // footpoint the records, the four target-part tables, the two weights and three flags.
  const double Nx       = fftSize(static_cast<int>(std::min<long long>(2 * nx - 1, 1 << 30)));
  const double Ny       = fftSize(static_cast<int>(std::min<long long>(2 * ny - 1, 1 << 30)));
  const double Mcp      = std::ceil((std::floor(Ny / 2) + 1) / columnBatch) * columnBatch;
  const double spectrum = Nx * Mcp;
  const double n        = static_cast<double>(nx) * static_cast<double>(ny);
  return spectrum * (2 * 16.0 + 2 * 8.0) + n * (8.0 * width + 4 * 8.0 + 2 * 8.0 + 3.0);
}
