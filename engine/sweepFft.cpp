// FFT sweep; the decomposition, the exact zeros and the error bound are in sweepFft.h.
//
// Layout: footpoint (i, j) of a real array is at i * Ny + j (i is the slow index, as in the
// grids); a spectrum is Nx rows of Mc = Ny / 2 + 1 complex values. A 2D transform is split into
// its two 1D passes so that the zero padding is not transformed: the forward pass transforms
// only the nx data rows along j and then every column along i, the inverse pass every column
// and then only the nx rows that hold targets.
#include "engine/sweepFft.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include <fftw3.h>
#include <omp.h>

#include "kernel/windingKernel.h"

namespace {

using std::ptrdiff_t;

/// FFTW's planner (and its thread setting) is global state: plans are made and destroyed under
/// this lock, so that sweeps may run from several threads at once. Executing plans needs no lock.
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

/// The transforms of one sweep: plans made once and reused for every transform of the run,
/// on the spectrum buffers and the row buffer that it owns.
class correlator {
public:
  correlator(int countX, int countY, int threadCount)
      : nx(countX), ny(countY), Nx(fftSize(2 * countX - 1)), Ny(fftSize(2 * countY - 1)),
        Mc(Ny / 2 + 1), threads(threadCount),
        spectrumSize(static_cast<size_t>(Nx) * static_cast<size_t>(Mc)),
        rowSize(static_cast<size_t>(nx) * static_cast<size_t>(Ny)), rows(rowSize),
        first(spectrumSize), second(spectrumSize) {
    std::lock_guard<std::mutex> guard(plannerLock());
    static std::once_flag once;
    std::call_once(once, [] { fftw_init_threads(); });
    fftw_plan_with_nthreads(threads);
    const unsigned flags = FFTW_ESTIMATE;
    fftw_complex* A      = first.get();
    double* R            = rows.get();
    // Row passes along j over the nx data rows, columns along i over all Mc columns, and the
    // kernel's row pass over all Nx rows, in place (real rows of stride 2 Mc).
    rowForward  = fftw_plan_many_dft_r2c(1, &Ny, nx, R, nullptr, 1, Ny, A, nullptr, 1, Mc, flags);
    rowBackward = fftw_plan_many_dft_c2r(1, &Ny, nx, A, nullptr, 1, Mc, R, nullptr, 1, Ny, flags);
    columnForward =
        fftw_plan_many_dft(1, &Nx, Mc, A, nullptr, Mc, 1, A, nullptr, Mc, 1, FFTW_FORWARD, flags);
    columnBackward =
        fftw_plan_many_dft(1, &Nx, Mc, A, nullptr, Mc, 1, A, nullptr, Mc, 1, FFTW_BACKWARD, flags);
    kernelRows = fftw_plan_many_dft_r2c(1, &Ny, Nx, reinterpret_cast<double*>(A), nullptr, 1,
                                        2 * Mc, A, nullptr, 1, Mc, flags);
    if (rowForward == nullptr || rowBackward == nullptr || columnForward == nullptr ||
        columnBackward == nullptr || kernelRows == nullptr) {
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

  const int nx, ny, Nx, Ny, Mc, threads;
  const size_t spectrumSize, rowSize;
  /// Row buffer: nx rows of Ny reals, data in columns 0 .. ny-1 and zero padding after them.
  fftwArray<double> rows;
  fftwArray<fftw_complex> first, second;

  /// Sets rows to value(i, j) for the footpoints and to zero in the padding.
  template <class valueFunction> void fillRows(const valueFunction& value) {
    double* R = rows.get();
#pragma omp parallel for num_threads(threads) schedule(static)
    for (int i = 0; i < nx; i++) {
      double* row = R + static_cast<ptrdiff_t>(i) * Ny;
      for (int j = 0; j < ny; j++) {
        row[j] = value(i, j);
      }
      std::fill(row + ny, row + Ny, 0.0);
    }
  }

  /// Forward transform of rows (destroyed) into spectrum.
  void forward(fftw_complex* spectrum) {
    fftw_execute_dft_r2c(rowForward, rows.get(), spectrum);
    std::fill(reinterpret_cast<double*>(spectrum + static_cast<ptrdiff_t>(nx) * Mc),
              reinterpret_cast<double*>(spectrum + spectrumSize), 0.0);
    fftw_execute_dft(columnForward, spectrum, spectrum);
  }

  /// Unnormalised inverse transform of spectrum (destroyed) into rows.
  void inverse(fftw_complex* spectrum) {
    fftw_execute_dft(columnBackward, spectrum, spectrum);
    fftw_execute_dft_c2r(rowBackward, spectrum, rows.get());
  }

  /// Forward transform of a kernel given on offsets (di, dj), |di| < nx and |dj| < ny, placed
  /// for a correlation: the value at offset (di, dj) goes to the cyclic position of (-di, -dj),
  /// so that (f * K)(t) = sum_s f(s) K(s - t) comes out as a cyclic convolution. The result is
  /// in first.
  template <class kernelFunction> void transformKernel(const kernelFunction& kernel) {
    double* K              = reinterpret_cast<double*>(first.get());
    const ptrdiff_t stride = 2 * static_cast<ptrdiff_t>(Mc);
#pragma omp parallel for num_threads(threads) schedule(static)
    for (int r = 0; r < Nx; r++) {
      double* row = K + static_cast<ptrdiff_t>(r) * stride;
      std::fill(row, row + stride, 0.0);
      const int di = r == 0 ? 0 : (r < nx ? -r : (r > Nx - nx ? Nx - r : nx));
      if (di == nx) {
        continue;
      }
      for (int c = 0; c < Ny; c++) {
        const int dj = c == 0 ? 0 : (c < ny ? -c : (c > Ny - ny ? Ny - c : ny));
        if (dj != ny) {
          row[c] = kernel(di, dj);
        }
      }
    }
    fftw_execute_dft_r2c(kernelRows, K, first.get());
    fftw_execute_dft(columnForward, first.get(), first.get());
  }

private:
  fftw_plan rowForward     = nullptr;
  fftw_plan rowBackward    = nullptr;
  fftw_plan columnForward  = nullptr;
  fftw_plan columnBackward = nullptr;
  fftw_plan kernelRows     = nullptr;

  void destroyPlans() {
    for (fftw_plan* plan :
         {&rowForward, &rowBackward, &columnForward, &columnBackward, &kernelRows}) {
      if (*plan != nullptr) {
        fftw_destroy_plan(*plan);
        *plan = nullptr;
      }
    }
  }
};

void checkGrid(const footpointGrid& grid, int nx, int ny, const char* name) {
  bool ok = grid.size() >= static_cast<size_t>(nx);
  for (int i = 0; ok && i < nx; i++) {
    ok = grid[static_cast<size_t>(i)].size() >= static_cast<size_t>(ny);
  }
  if (!ok) {
    throw std::invalid_argument(std::string("FFT sweep: ") + name + " is smaller than " +
                                std::to_string(nx) + " x " + std::to_string(ny));
  }
}

/// Pairs of sign-weighted record entries whose sums (and those of the flux-weighted entries
/// after them) make a mixed entry: {first, second, result}.
struct mixedEntry {
  int first, second, result;
};

/// The sweep for both record kinds: motion[g] feeds entries 4 + 2 g (sign) and 5 + 2 g (flux)
/// of the record, mixed entries are filled afterwards.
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
  checkGrid(fieldGrid, nx, ny, "fieldGrid");
  checkGrid(velocityGrid, nx, ny, "velocityGrid");
  for (const footpointGrid* grid : motion) {
    checkGrid(*grid, nx, ny, "a motion grid");
  }

  // Small grids run on fewer threads: below a few thousand spectrum values per thread the
  // start-up of a parallel loop costs more than the loop.
  const size_t spectrumEstimate = 4 * n;
  const int threads =
      std::max(1, std::min(options.threads > 0 ? options.threads : omp_get_max_threads(),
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
      const double m = std::sqrt(B.getX() * B.getX() + B.getY() * B.getY() + B.getZ() * B.getZ());
      const size_t t = at(i, j);
      double* record = values + t * wd;
      record[0]      = i * dx + geometry.xOrigin;
      record[1]      = j * dy + geometry.yOrigin;
      record[2]      = B.getZ();
      record[3]      = velocityGrid[static_cast<size_t>(i)][static_cast<size_t>(j)].getZ();
      admitted[t]    = m > fieldThreshold ? 1 : 0;
      counted[t]     = admitted[t] != 0 && B.getZ() != 0.0 ? 1 : 0;
      signWeight[t]  = admitted[t] != 0 ? kernel.sgn(B.getZ()) : 0.0;
      fluxWeight[t]  = admitted[t] != 0 ? B.getZ() : 0.0;
    }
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
  bool floorCuts = false;
  for (int di = -(nx - 1); di < nx && !floorCuts; di++) {
    for (int dj = -(ny - 1); dj < ny && !floorCuts; dj++) {
      floorCuts = di != 0 && dj != 0 && !inSupport(di, dj);
    }
  }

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
    correlator& c = *fft;
    c.transformKernel([&](int di, int dj) { return inSupport(di, dj) ? 1.0 : 0.0; });
    const double norm = 1.0 / (static_cast<double>(c.Nx) * static_cast<double>(c.Ny));
    // The support is even, so its transform is real.
    std::vector<double> support(c.spectrumSize);
    const fftw_complex* K = c.first.get();
#pragma omp parallel for num_threads(threads) schedule(static)
    for (ptrdiff_t k = 0; k < static_cast<ptrdiff_t>(c.spectrumSize); k++) {
      support[static_cast<size_t>(k)] = K[k][0] * norm;
    }
    c.fillRows([&](int i, int j) { return static_cast<double>(counted[at(i, j)]); });
    c.forward(c.first.get());
    fftw_complex* S = c.first.get();
#pragma omp parallel for num_threads(threads) schedule(static)
    for (ptrdiff_t k = 0; k < static_cast<ptrdiff_t>(c.spectrumSize); k++) {
      S[k][0] *= support[static_cast<size_t>(k)];
      S[k][1] *= support[static_cast<size_t>(k)];
    }
    c.inverse(S);
    const double* R = c.rows.get();
    for (int i = 0; i < nx; i++) {
      for (int j = 0; j < ny; j++) {
        const size_t t = at(i, j);
        // Counts are integers far below 2^52: the round-off of the FFT is far below 0.5.
        live[t] =
            counted[t] != 0 && std::llround(R[static_cast<ptrdiff_t>(i) * c.Ny + j]) > 0 ? 1 : 0;
      }
    }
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
  correlator& c          = *fft;
  const int Ny           = c.Ny;
  const size_t spe       = c.spectrumSize;
  const auto spectrumEnd = static_cast<ptrdiff_t>(spe);

  // Kernel transforms, imaginary parts only (both kernels are odd), normalised for the inverse.
  const double norm  = 1.0 / (static_cast<double>(c.Nx) * static_cast<double>(c.Ny));
  const double scale = invTwoPi * (dx * dy);
  std::vector<double> gx(spe), gy(spe);
  for (int axis = 0; axis < 2; axis++) {
    c.transformKernel([&](int di, int dj) {
      if (!inSupport(di, dj)) {
        return 0.0;
      }
      const double rx = di * dx;
      const double ry = dj * dy;
      return scale * (axis == 0 ? rx : ry) / (rx * rx + ry * ry);
    });
    std::vector<double>& g = axis == 0 ? gx : gy;
    const fftw_complex* K  = c.first.get();
#pragma omp parallel for num_threads(threads) schedule(static)
    for (ptrdiff_t k = 0; k < spectrumEnd; k++) {
      g[static_cast<size_t>(k)] = K[k][1] * norm;
    }
    report(1);
  }

  // Gathers the nx x ny results out of the row buffer.
  auto gather = [&](std::vector<double>& out) {
    const double* R = c.rows.get();
#pragma omp parallel for num_threads(threads) schedule(static)
    for (int i = 0; i < nx; i++) {
      std::copy(R + static_cast<ptrdiff_t>(i) * Ny, R + static_cast<ptrdiff_t>(i) * Ny + ny,
                out.begin() + static_cast<ptrdiff_t>(at(i, 0)));
    }
  };

  // The target-part correlations w * Kx and w * Ky of both weights.
  const std::vector<double>* weights[2] = {&signWeight, &fluxWeight};
  std::vector<double> targetX[2], targetY[2];
  for (int w = 0; w < 2; w++) {
    const std::vector<double>& weight = *weights[w];
    c.fillRows([&](int i, int j) { return weight[at(i, j)]; });
    fftw_complex* A = c.first.get();
    fftw_complex* B = c.second.get();
    c.forward(A);
    report(1);
#pragma omp parallel for num_threads(threads) schedule(static)
    for (ptrdiff_t k = 0; k < spectrumEnd; k++) {
      const double g  = gx[static_cast<size_t>(k)];
      const double re = A[k][0], im = A[k][1];
      B[k][0]        = -im * g;
      B[k][1]        = re * g;
      const double h = gy[static_cast<size_t>(k)];
      A[k][0]        = -im * h;
      A[k][1]        = re * h;
    }
    targetX[w].resize(n);
    targetY[w].resize(n);
    c.inverse(B);
    gather(targetX[w]);
    report(1);
    c.inverse(A);
    gather(targetY[w]);
    report(1);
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
      auto source                       = [&](bool yComponent) {
        return [&, yComponent](int i, int j) {
          const size_t t = at(i, j);
          if (admitted[t] == 0) {
            return 0.0;
          }
          const point& v = G[static_cast<size_t>(i)][static_cast<size_t>(j)];
          return weight[t] * (yComponent ? v.getY() - cy : v.getX() - cx);
        };
      };
      fftw_complex* A = c.first.get();
      fftw_complex* B = c.second.get();
      c.fillRows(source(true));
      c.forward(A);
      report(1);
      c.fillRows(source(false));
      c.forward(B);
      report(1);
      // i (A gx - B gy): the source part (w A.y) * Kx - (w A.x) * Ky.
#pragma omp parallel for num_threads(threads) schedule(static)
      for (ptrdiff_t k = 0; k < spectrumEnd; k++) {
        const double kx = gx[static_cast<size_t>(k)], ky = gy[static_cast<size_t>(k)];
        const double re = A[k][0] * kx - B[k][0] * ky;
        const double im = A[k][1] * kx - B[k][1] * ky;
        A[k][0]         = -im;
        A[k][1]         = re;
      }
      c.inverse(A);
      report(1);

      const double* R               = c.rows.get();
      const int entry               = entries[static_cast<size_t>(g)] + w;
      const std::vector<double>& YX = targetX[w];
      const std::vector<double>& YY = targetY[w];
#pragma omp parallel for num_threads(threads) schedule(static)
      for (int i = 0; i < nx; i++) {
        for (int j = 0; j < ny; j++) {
          const size_t t = at(i, j);
          if (live[t] == 0) {
            continue;
          }
          const point& v       = G[static_cast<size_t>(i)][static_cast<size_t>(j)];
          const double bracket = R[static_cast<ptrdiff_t>(i) * Ny + j] - (v.getY() - cy) * YX[t] +
                                 (v.getX() - cx) * YY[t];
          double* record      = values + t * wd;
          const double factor = w == 0 ? kernel.sgn(record[2]) : record[2];
          // + 0.0 turns a -0.0 into +0.0: the pair sums never give -0.0.
          record[entry] = factor * bracket + 0.0;
        }
      }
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

recordTable sweepFftObs(const footpointGrid& footpointVelocityGrid, const footpointGrid& fieldGrid,
                        const footpointGrid& velocityGrid, const footpointGrid& alignedVelocityGrid,
                        const sweepGeometry& geometry, double fieldThreshold,
                        const sweepOptions& options) {
  return sweepFft(10, {&footpointVelocityGrid, &velocityGrid, &alignedVelocityGrid}, {4, 6, 8}, {},
                  fieldGrid, velocityGrid, geometry, fieldThreshold, options);
}

recordTable sweepFftObsPot(const footpointGrid& nonPotFootpointVelocityGrid,
                           const footpointGrid& potFootpointVelocityGrid,
                           const footpointGrid& fieldGrid, const footpointGrid& velocityGrid,
                           const footpointGrid& nonPotAlignedVelocityGrid,
                           const footpointGrid& potAlignedVelocityGrid,
                           const sweepGeometry& geometry, double fieldThreshold,
                           const sweepOptions& options) {
  return sweepFft(18,
                  {&nonPotFootpointVelocityGrid, &potFootpointVelocityGrid, &velocityGrid,
                   &nonPotAlignedVelocityGrid, &potAlignedVelocityGrid},
                  {4, 6, 10, 12, 14}, {{4, 6, 8}, {12, 14, 16}}, fieldGrid, velocityGrid, geometry,
                  fieldThreshold, options);
}
