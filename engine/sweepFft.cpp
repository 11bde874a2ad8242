// FFT sweep; the decomposition, the exact zeros and the error bound are in sweepFft.h, the
// transforms in fftCorrelator.h.
//
// A spectrum is Nx rows (along i) of Mcp complex values: the Mc = Ny / 2 + 1 values of a real
// transform along j, then zeros up to a multiple of the column batch. A 2D transform is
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
#include <limits>
#include <memory>
#include <vector>

#include "engine/fftCorrelator.h"
#include "host/hostLimits.h"
#include "kernel/windingKernel.h"
#include "kernel/windingTerms.h"

namespace {

using namespace fftDetail;

/// Pairs of sign-weighted record entries whose sums (and those of the flux-weighted entries
/// after them) make a mixed entry: {first, second, result}.
struct mixedEntry {
  int first, second, result;
};

/// One FFT sweep of either record kind: motion[g] feeds record entries entries[g] (its
/// sign-weighted sum) and entries[g] + 1 (its flux-weighted sum); mixed entries come last. The
/// steps run in the order of run(), each on the state the previous ones left.
class fftSweep {
public:
  fftSweep(int width, const std::vector<const footpointGrid*>& motionGrids,
           const std::vector<int>& motionEntries, const std::vector<mixedEntry>& mixedEntries,
           const footpointGrid& field, const footpointGrid& velocity, const sweepGeometry& grid,
           double threshold, const sweepOptions& run)
      : motion(motionGrids), entries(motionEntries), mixed(mixedEntries), fieldGrid(field),
        velocityGrid(velocity), geometry(grid), fieldThreshold(threshold), options(run),
        nx(grid.nx), ny(grid.ny), n(static_cast<size_t>(nx) * static_cast<size_t>(ny)),
        wd(static_cast<size_t>(width)),
        kernel(grid.xOrigin, grid.yOrigin, grid.xLength, grid.yLength, grid.nx, grid.ny),
        dx(kernel.getDx()), dy(kernel.getDy()), invTwoPi(kernel.getInvTwoPi()),
        rowColumn(run.exclude == exclusionRule::rowColumn),
        // Small grids run on fewer threads: below a few thousand spectrum values per thread the
        // start-up of a parallel loop costs more than the loop.
        threads(std::max(1, std::min(resolveThreads(run.threads),
                                     static_cast<int>(std::min<size_t>(4 * n / 8192, 4096))))),
        transformTotal(2 + 6 + 6LL * static_cast<long long>(motionGrids.size()) + 3) {
    // The records are the largest array of the sweep: in huge pages, mapped by all threads
    // before they are first written.
    table = freshRecordTable(width, nx, ny, threads);
  }

  recordTable run() {
    firstEntries();
    // With an infinite or NaN spacing or origin every separation of the pair sums is NaN
    // (inf - inf, 0 * inf or NaN itself), every source is skipped and every sum is +0.0.
    if (!std::isfinite(dx) || !std::isfinite(dy) || !std::isfinite(geometry.xOrigin) ||
        !std::isfinite(geometry.yOrigin)) {
      return finish();
    }
    findLiveTargets();
    if (std::find(live.begin(), live.end(), 1) == live.end()) {
      // Every sum is +0.0: nothing to transform (this covers nx or ny below 2 under rowcol).
      return finish();
    }
    transformKernels();
    // One weight at a time, so that only its two target-part tables are held: every entry is
    // computed by the same operations in any order of the steps.
    std::vector<double> shiftX(motion.size()), shiftY(motion.size());
    for (size_t g = 0; g < motion.size(); g++) {
      motionShift(*motion[g], shiftX[g], shiftY[g]);
    }
    for (int w = 0; w < 2; w++) {
      targetParts(w);
      for (size_t g = 0; g < motion.size(); g++) {
        motionSums(g, w, shiftX[g], shiftY[g]);
      }
    }
    targetTables.reset();
    fft.reset();
    gx.reset();
    gy.reset();
    mixedSums();
    errorBounds();
    return finish();
  }

private:
  size_t at(int i, int j) const {
    return static_cast<size_t>(i) * static_cast<size_t>(ny) + static_cast<size_t>(j);
  }

  /// Whether offset (di, dj) from a target is a source position of its sums: off the target's
  /// row and column under rowcol, and beyond the 1e-12 floor of squared distance (made on
  /// di dx and dj dy).
  bool inSupport(int di, int dj) const {
    if (rowColumn && (di == 0 || dj == 0)) {
      return false;
    }
    const double rx = di * dx;
    const double ry = dj * dy;
    return rx * rx + ry * ry > 1e-12;
  }

  void report(long long step) {
    transformsDone += step;
    if (options.progress) {
      options.progress(transformsDone * static_cast<long long>(n) / transformTotal,
                       static_cast<long long>(n));
    }
  }

  recordTable finish() {
    if (options.progress) {
      options.progress(static_cast<long long>(n), static_cast<long long>(n));
    }
    return std::move(table);
  }

  correlator& transforms() {
    if (!fft) {
      fft.reset(new correlator(nx, ny, threads));
    }
    return *fft;
  }

  /// The weight of source t: w 0 its sign weight sgn(B.z), w 1 its flux weight B.z, 0.0 when
  /// it is not admitted (B.z is entry 2 of its record).
  double weightOf(int w, size_t t) const {
    if (admitted[t] == 0) {
      return 0.0;
    }
    const double bz = table.values[t * wd + 2];
    return w == 0 ? windingTerms::signOf(bz) : bz;
  }

  /// Entries 0 to 3 with the kernel's expressions, and the admitted footpoints.
  void firstEntries() {
    admitted.assign(n, 0);
    counted.assign(n, 0);
    double* values = table.values.data();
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
      }
    }
  }

  /// Targets with at least one counted source in their support: only these get nonzero sums.
  /// Unless the floor cuts offsets besides the target's own, the count follows from totals.
  void findLiveTargets() {
    live.assign(n, 0);
    // d2 grows with |di| and |dj| (rounding is monotonic), so the floor cuts some offset of the
    // support exactly when it cuts the nearest ones: (1, 1) under rowcol, (1, 0) or (0, 1)
    // under target.
    const bool floorCuts = rowColumn ? nx > 1 && ny > 1 && !inSupport(1, 1)
                                     : (nx > 1 && !inSupport(1, 0)) || (ny > 1 && !inSupport(0, 1));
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
          const long long outside = rowColumn ? all - rowCount[static_cast<size_t>(i)] -
                                                    columnCount[static_cast<size_t>(j)] + counted[t]
                                              : all - counted[t];
          live[t]                 = counted[t] != 0 && outside > 0 ? 1 : 0;
        }
      }
      report(3);
      return;
    }
    correlator& c     = transforms();
    const double norm = 1.0 / (static_cast<double>(c.Nx) * static_cast<double>(c.Ny));
    // The support's transform is real (the support is even): its real parts, normalised, are
    // kept before the counts' row pass reuses the memory.
    largeArray<double> support(c.spectrumSize);
    c.rowsForward(c.full, c.Nx, c.Nx, c.Ny, [&](int r, int col) {
      const int di = kernelOffset(r, c.Nx, nx), dj = kernelOffset(col, c.Ny, ny);
      return di < nx && dj < ny && inSupport(di, dj) ? 1.0 : 0.0;
    });
    c.columns([&](int column) {
      c.columnsForward(c.full, column);
      c.forBatch(column,
                 [&](ptrdiff_t k) { support[static_cast<size_t>(k)] = c.full[k][0] * norm; });
    });
    fftw_complex* B = c.second;
    c.rowsForward(B, c.dataRows, nx, ny,
                  [&](int i, int j) { return static_cast<double>(counted[at(i, j)]); });
    c.columns([&](int column) {
      fftw_complex* b = c.loadBatch(B, column, 0);
      c.batchColumnsForward(b);
      c.forBatchOf(column, [&](ptrdiff_t k, ptrdiff_t l) {
        const double z = support[static_cast<size_t>(k)];
        b[l][0] *= z;
        b[l][1] *= z;
      });
      c.batchColumnsBackward(b);
      c.storeBatch(b, B, column);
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

  /// The kernel transforms, imaginary parts only (both kernels are odd), normalised for the
  /// inverse: gx of Kx, gy of Ky.
  void transformKernels() {
    correlator& c      = transforms();
    const double norm  = 1.0 / (static_cast<double>(c.Nx) * static_cast<double>(c.Ny));
    const double scale = invTwoPi * (dx * dy);
    gx.reset(new largeArray<double>(c.spectrumSize));
    gy.reset(new largeArray<double>(c.spectrumSize));
    // One kernel at a time, in the full spectrum.
    for (int axis = 0; axis < 2; axis++) {
      c.rowsForward(c.full, c.Nx, c.Nx, c.Ny, [&](int r, int col) {
        const int di = kernelOffset(r, c.Nx, nx), dj = kernelOffset(col, c.Ny, ny);
        if (di < nx && dj < ny && inSupport(di, dj)) {
          const double rx = di * dx;
          const double ry = dj * dy;
          return axis == 0 ? scale * rx / (rx * rx + ry * ry) : scale * ry / (rx * rx + ry * ry);
        }
        return 0.0;
      });
      largeArray<double>& G = axis == 0 ? *gx : *gy;
      c.columns([&](int column) {
        c.columnsForward(c.full, column);
        c.forBatch(column, [&](ptrdiff_t k) { G[static_cast<size_t>(k)] = c.full[k][1] * norm; });
      });
    }
    report(2);
  }

  /// The target-part correlations w * Kx (targetX) and w * Ky (targetY) of weight w.
  void targetParts(int w) {
    correlator& c                = transforms();
    fftw_complex* A              = c.first;
    fftw_complex* B              = c.second;
    const largeArray<double>& GX = *gx;
    const largeArray<double>& GY = *gy;
    c.rowsForward(A, c.dataRows, nx, ny, [&](int i, int j) { return weightOf(w, at(i, j)); });
    c.columns([&](int column) {
      fftw_complex* a = c.loadBatch(A, column, 0);
      fftw_complex* b = c.emptyBatch(B, column, 1);
      c.batchColumnsForward(a);
      c.forBatchOf(column, [&](ptrdiff_t k, ptrdiff_t l) {
        const double re = a[l][0], im = a[l][1];
        const double kx = GX[static_cast<size_t>(k)], ky = GY[static_cast<size_t>(k)];
        b[l][0] = -im * kx;
        b[l][1] = re * kx;
        a[l][0] = -im * ky;
        a[l][1] = re * ky;
      });
      c.batchColumnsBackward(a);
      c.batchColumnsBackward(b);
      c.storeBatch(a, A, column);
      c.storeBatch(b, B, column);
    });
    placeTargetParts(w);
    for (int axis = 0; axis < 2; axis++) {
      double* out       = targetPart[axis];
      const size_t step = targetStep;
      c.rowsInverse(axis == 0 ? B : A, [&](int i, const double* row) {
        double* to = out + at(i, 0) * step;
        for (int j = 0; j < ny; j++) {
          to[static_cast<size_t>(j) * step] = row[j];
        }
      });
    }
    report(3);
  }

  /// Where the target parts of weight w go. With two mixed entries, in their flux- or
  /// sign-weighted record slots, which hold nothing until the mixed sums are formed at the end;
  /// else in two tables of their own.
  void placeTargetParts(int w) {
    if (mixed.size() >= 2) {
      targetPart[0] = table.values.data() + mixed[0].result + w;
      targetPart[1] = table.values.data() + mixed[1].result + w;
      targetStep    = wd;
      return;
    }
    if (!targetTables) {
      targetTables.reset(new largeArray<double>(2 * n));
    }
    targetPart[0] = targetTables->get();
    targetPart[1] = targetTables->get() + n;
    targetStep    = 1;
  }

  /// The shift of motion grid G: the midpoint of its range over the admitted footpoints (C(A,
  /// A) does not change with it), or 0 when the admitted data are not all finite, as the
  /// results are NaN then anyway. Minima and maxima are exact in any order.
  void motionShift(const footpointGrid& G, double& cx, double& cy) const {
    double loX = std::numeric_limits<double>::infinity(), loY = loX;
    double hiX = -loX, hiY = -loX;
    bool finite = true;
#pragma omp parallel for num_threads(threads) schedule(static) reduction(min : loX, loY) \
    reduction(max : hiX, hiY) reduction(&& : finite)
    for (int i = 0; i < nx; i++) {
      for (int j = 0; j < ny; j++) {
        if (admitted[at(i, j)] == 0) {
          continue;
        }
        const point& v = G[static_cast<size_t>(i)][static_cast<size_t>(j)];
        finite         = finite && std::isfinite(v.getX()) && std::isfinite(v.getY());
        loX            = std::min(loX, v.getX());
        hiX            = std::max(hiX, v.getX());
        loY            = std::min(loY, v.getY());
        hiY            = std::max(hiY, v.getY());
      }
    }
    cx = finite ? 0.5 * loX + 0.5 * hiX : 0.0;
    cy = finite ? 0.5 * loY + 0.5 * hiY : 0.0;
  }

  /// The sum of weight w (0 sign-, 1 flux-weighted) of motion grid g, shifted by (cx, cy).
  void motionSums(size_t g, int w, double cx, double cy) {
    correlator& c                = transforms();
    fftw_complex* A              = c.first;
    fftw_complex* B              = c.second;
    const largeArray<double>& GX = *gx;
    const largeArray<double>& GY = *gy;
    const footpointGrid& G       = *motion[g];
    double* values               = table.values.data();
    {
      c.rowsForward(A, B, c.dataRows, nx, ny, [&](int i, int j, double& wy, double& wx) {
        const size_t t = at(i, j);
        if (admitted[t] == 0) {
          wy = 0.0;
          wx = 0.0;
          return;
        }
        const point& v      = G[static_cast<size_t>(i)][static_cast<size_t>(j)];
        const double weight = weightOf(w, t);
        wy                  = weight * (v.getY() - cy);
        wx                  = weight * (v.getX() - cx);
      });
      // i (A gx - B gy): the source part (w A.y) * Kx - (w A.x) * Ky.
      c.columns([&](int column) {
        fftw_complex* a = c.loadBatch(A, column, 0);
        fftw_complex* b = c.loadBatch(B, column, 1);
        c.batchColumnsForward(a);
        c.batchColumnsForward(b);
        c.forBatchOf(column, [&](ptrdiff_t k, ptrdiff_t l) {
          const double kx = GX[static_cast<size_t>(k)], ky = GY[static_cast<size_t>(k)];
          const double re = a[l][0] * kx - b[l][0] * ky;
          const double im = a[l][1] * kx - b[l][1] * ky;
          a[l][0]         = -im;
          a[l][1]         = re;
        });
        c.batchColumnsBackward(a);
        c.storeBatch(a, A, column);
      });
      const int entry   = entries[g] + w;
      const double* YX  = targetPart[0];
      const double* YY  = targetPart[1];
      const size_t step = targetStep;
      c.rowsInverse(A, [&](int i, const double* row) {
        for (int j = 0; j < ny; j++) {
          const size_t t = at(i, j);
          if (live[t] == 0) {
            continue;
          }
          const point& v = G[static_cast<size_t>(i)][static_cast<size_t>(j)];
          const double bracket =
              row[j] - (v.getY() - cy) * YX[t * step] + (v.getX() - cx) * YY[t * step];
          double* record      = values + t * wd;
          const double factor = w == 0 ? windingTerms::signOf(record[2]) : record[2];
          // + 0.0 turns a -0.0 into +0.0: the pair sums never give -0.0.
          record[entry] = factor * bracket + 0.0;
        }
      });
      report(3);
    }
  }

  /// The mixed entries, sums of two entries term by term.
  void mixedSums() {
    double* values = table.values.data();
    for (const mixedEntry& m : mixed) {
#pragma omp parallel for num_threads(threads) schedule(static)
      for (ptrdiff_t t = 0; t < static_cast<ptrdiff_t>(n); t++) {
        double* record = values + static_cast<size_t>(t) * wd;
        for (int w = 0; w < 2; w++) {
          record[m.result + w] = record[m.first + w] + record[m.second + w];
        }
      }
    }
  }

  /// The largest |x| or |y| of a motion grid over the counted footpoints (admitted, B.z
  /// nonzero): the others add nothing as sources and are not live as targets.
  double largestMotion(const footpointGrid& G) const {
    double m = 0.0;
    // A maximum is exact in any order; std::max never lets a NaN in, so no partial is NaN.
#pragma omp parallel for num_threads(threads) schedule(static) reduction(max : m)
    for (int i = 0; i < nx; i++) {
      for (int j = 0; j < ny; j++) {
        if (counted[at(i, j)] != 0) {
          const point& v = G[static_cast<size_t>(i)][static_cast<size_t>(j)];
          m              = std::max({m, std::fabs(v.getX()), std::fabs(v.getY())});
        }
      }
    }
    return m;
  }

  /// The error bound of sweepFft.h for every sum entry, at the target where it is largest (the
  /// flux-weighted entries with the largest |B0.z| of a live target).
  void errorBounds() {
    // L and P row by row of offsets, then the rows in order: the same doubles at any thread
    // count.
    const int rows = 2 * nx - 1;
    std::vector<double> rowL(static_cast<size_t>(rows), 0.0), rowP(static_cast<size_t>(rows), 0.0);
#pragma omp parallel for num_threads(threads) schedule(static)
    for (int r = 0; r < rows; r++) {
      const int di = r - (nx - 1);
      double l = 0.0, p = 0.0;
      for (int dj = 1 - ny; dj < ny; dj++) {
        if (inSupport(di, dj)) {
          const double rx = di * dx, ry = dj * dy, d2 = rx * rx + ry * ry;
          l += invTwoPi * dx * dy * (std::fabs(rx) + std::fabs(ry)) / d2;
          p += invTwoPi * dx * dy / d2;
        }
      }
      rowL[static_cast<size_t>(r)] = l;
      rowP[static_cast<size_t>(r)] = p;
    }
    double L = 0.0, P = 0.0;
    for (int r = 0; r < rows; r++) {
      L += rowL[static_cast<size_t>(r)];
      P += rowP[static_cast<size_t>(r)];
    }
    const double X =
        std::max(std::fabs(geometry.xOrigin), std::fabs(geometry.xOrigin + geometry.xLength));
    const double Y =
        std::max(std::fabs(geometry.yOrigin), std::fabs(geometry.yOrigin + geometry.yLength));
    double maxBz = 0.0, maxTargetBz = 0.0;
#pragma omp parallel for num_threads(threads) schedule(static) reduction(max : maxBz, maxTargetBz)
    for (size_t t = 0; t < n; t++) {
      const double bz = std::fabs(table.values[t * wd + 2]);
      if (admitted[t] != 0) {
        maxBz = std::max(maxBz, bz);
      }
      if (live[t] != 0) {
        maxTargetBz = std::max(maxTargetBz, bz);
      }
    }
    const double eps   = std::numeric_limits<double>::epsilon();
    const double scale = eps * (2.0 * std::log2(4.0 * nx * ny) * L + 8.0 * (X + Y) * P);
    table.errorBound.assign(wd, 0.0);
    std::vector<double> M(motion.size());
    for (size_t g = 0; g < motion.size(); g++) {
      M[g]                                                  = largestMotion(*motion[g]);
      table.errorBound[static_cast<size_t>(entries[g])]     = scale * M[g];
      table.errorBound[static_cast<size_t>(entries[g]) + 1] = scale * M[g] * maxBz * maxTargetBz;
    }
    for (const mixedEntry& m : mixed) {
      for (int w = 0; w < 2; w++) {
        const size_t result = static_cast<size_t>(m.result) + static_cast<size_t>(w);
        table.errorBound[result] =
            table.errorBound[static_cast<size_t>(m.first) + static_cast<size_t>(w)] +
            table.errorBound[static_cast<size_t>(m.second) + static_cast<size_t>(w)];
      }
    }
  }

  const std::vector<const footpointGrid*>& motion;
  const std::vector<int>& entries;
  const std::vector<mixedEntry>& mixed;
  const footpointGrid& fieldGrid;
  const footpointGrid& velocityGrid;
  const sweepGeometry& geometry;
  const double fieldThreshold;
  const sweepOptions& options;
  const int nx, ny;
  const size_t n, wd;
  const windingKernel kernel;
  const double dx, dy, invTwoPi;
  const bool rowColumn;
  const int threads;
  const long long transformTotal;
  long long transformsDone = 0;

  recordTable table;
  std::vector<unsigned char> admitted, counted, live;
  std::unique_ptr<correlator> fft;
  std::unique_ptr<largeArray<double>> gx, gy;
  /// The target parts w * Kx and w * Ky of the current weight: entry t at [t * targetStep].
  double* targetPart[2] = {nullptr, nullptr};
  size_t targetStep     = 1;
  std::unique_ptr<largeArray<double>> targetTables;
};

} // namespace

recordTable sweepFftObs(const obsGrids& grids, const sweepGeometry& geometry, double fieldThreshold,
                        const sweepOptions& options) {
  return fftSweep(obsRecordWidth,
                  {&grids.footpointVelocityGrid, &grids.velocityGrid, &grids.alignedVelocityGrid},
                  {4, 6, 8}, {}, grids.fieldGrid, grids.velocityGrid, geometry, fieldThreshold,
                  options)
      .run();
}

recordTable sweepFftObsPot(const potGrids& grids, const sweepGeometry& geometry,
                           double fieldThreshold, const sweepOptions& options) {
  return fftSweep(potRecordWidth,
                  {&grids.nonPotFootpointVelocityGrid, &grids.potFootpointVelocityGrid,
                   &grids.velocityGrid, &grids.nonPotAlignedVelocityGrid,
                   &grids.potAlignedVelocityGrid},
                  {4, 6, 10, 12, 14}, {{4, 6, 8}, {12, 14, 16}}, grids.fieldGrid,
                  grids.velocityGrid, geometry, fieldThreshold, options)
      .run();
}

double sweepFftWorkingBytes(int width, long long nx, long long ny) {
  // The store of the spectra (correlator::storeRows, with the batches) and the two real kernel
  // spectra of the padded grid, and per footpoint the records, the two target-part tables of a
  // weight and three flags.
  const long long cx    = std::min<long long>(nx, 1 << 29);
  const double Nx       = fftSize(static_cast<int>(2 * cx - 1));
  const double Ny       = fftSize(static_cast<int>(std::min<long long>(2 * ny - 1, 1 << 30)));
  const double Mcp      = std::ceil((std::floor(Ny / 2) + 1) / columnBatch) * columnBatch;
  const double rows     = static_cast<double>(correlator::storeRows(
          static_cast<int>(cx), static_cast<int>(Nx), static_cast<double>(cx) < Nx));
  const double spectrum = Nx * Mcp;
  const double n        = static_cast<double>(nx) * static_cast<double>(ny);
  return rows * Mcp * 16.0 + spectrum * 2 * 8.0 + n * (8.0 * width + 2 * 8.0 + 3.0);
}
