// The exact sweep: every record of getWindingObs and getWindingObsPot for a whole grid, equal to
// the reference kernel's bit for bit, with each SIMD lane a different target footpoint.
//
// How it stays exact:
// - A target's six (or fourteen) sums are each one double, fed the sources in the kernel's
//   order, i outer and j inner. Vectors hold different targets of one row p; a target's sum is
//   never split over lanes, vectors or threads, and nothing is reduced across lanes.
// - The field magnitude of every footpoint is computed once with the kernel's expression,
//   sqrt((x * x + y * y) + z * z), and compared with the threshold as the kernel does
//   (m > threshold, which NaN fails). Only the admitted footpoints are kept, in sweep order, as
//   rows of doubles; a target that is not admitted gets +0.0 in every sum without a sweep, which
//   is what the kernel returns (0.15915494309 * +0.0). A pair counts only when both ends are
//   admitted, so the admitted list serves as the sources and as the targets.
// - Coordinates are tabulated with the kernel's own expressions, x[i] = i * dx + xOrigin and
//   y[j] = j * dy + yOrigin, and differences are taken of table values: rx = x[i] - x[p] is the
//   kernel's rx; (i - p) * dx would not be.
// - Each product and quotient keeps the kernel's operands in the kernel's order. Only a left
//   prefix is hoisted: k = (dx * dy) * s0 once per target, so S = (k * sgn(Bz)) / d2;
//   W = (((B0z * Bz) * dx) * dy) / d2 hoists nothing; rx * rx is one value per source row.
//   Divisions stay divisions and square roots are the correctly rounded ones, in vector form as
//   in scalar form; nothing is fused (the build has -ffp-contract=off).
// - Under exclusionRule::rowColumn the targets' row is skipped as a range. Within a row, the
//   source in a target's column (under that rule) and a source closer than the 1e-12 floor are
//   excluded per lane: the lane's term is computed and then replaced by +0.0 with a select,
//   never multiplied by a 0/1 mask (inf * 0 is NaN). A sum starts at +0.0 and can never become
//   -0.0 (x + y is -0.0 only when both are), so adding +0.0 leaves its bits as they are: the
//   select gives the skip's result. When every y is finite and rx * rx exceeds the floor,
//   d2 >= rx * rx exceeds it for the whole row, so the row is split at the targets' columns and
//   only those sources take a masked step; under exclusionRule::target such a row has no
//   excluded source at all and is one unmasked run. The targets' own row (rx = 0) then takes
//   the masked step throughout, where the floor leaves out each lane's target itself.
// - Rows of targets are cut into items of a few vectors, taken by the threads one at a time
//   (dynamic schedule); each item sweeps the sources block by block, a block being a run of
//   rows small enough for the cache. Every record lands at its footpoint's index, so the output
//   is the same for any number of threads. Extra memory is O(nx * ny).
// - A band of target rows (sweepOptions::firstRow, lastRow) makes items of the band's rows
//   only; every admitted footpoint stays a source, so each target's sums are those of the whole
//   sweep, and only the band's records are kept.
#include "engine/sweepLanes.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <utility>

#include <omp.h>

#include "engine/pageMemory.h"
#include "engine/sweepLanesDetail.h"
#include "host/hostLimits.h"
#include "kernel/windingKernel.h"
#include "kernel/windingTerms.h"

using lanesDetail::lanesColumns;
using lanesDetail::lanesItem;
using lanesDetail::lanesKernels;

namespace {

bool cpuRuns(laneTarget target) {
  switch (target) {
  case laneTarget::portable:
    return true;
  case laneTarget::avx2:
#if defined(TWIST_LANES_WITH_AVX2) && (defined(__x86_64__) || defined(__i386__))
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
#else
    return false;
#endif
  case laneTarget::avx512:
#if defined(TWIST_LANES_WITH_AVX512) && (defined(__x86_64__) || defined(__i386__))
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f");
#else
    return false;
#endif
  }
  return false;
}

/// The widest target the CPU runs that is not wider than the one asked for.
laneTarget usableTarget(laneTarget wanted) {
  if (wanted == laneTarget::avx512 && cpuRuns(laneTarget::avx512)) {
    return laneTarget::avx512;
  }
  if (wanted != laneTarget::portable && cpuRuns(laneTarget::avx2)) {
    return laneTarget::avx2;
  }
  return laneTarget::portable;
}

lanesKernels kernelsFor(laneTarget target) {
  switch (usableTarget(target)) {
#ifdef TWIST_LANES_WITH_AVX512
  case laneTarget::avx512:
    return lanesDetail::avx512Kernels();
#endif
#ifdef TWIST_LANES_WITH_AVX2
  case laneTarget::avx2:
    return lanesDetail::avx2Kernels();
#endif
  default:
    return lanesDetail::portableKernels();
  }
}

/// One sweep of either record kind (potential: getWindingObsPot). motionGrids are the grids whose
/// x, y enter the cross terms, in the kernel's order; fieldGrid gives the magnitudes, signs and
/// flux weights, velocityGrid the record's vz.
recordTable sweepLanes(bool potential, const std::vector<const footpointGrid*>& motionGrids,
                       const footpointGrid& fieldGrid, const footpointGrid& velocityGrid,
                       const sweepGeometry& geometry, double fieldThreshold,
                       const sweepOptions& options, laneTarget target) {
  const int width            = potential ? potRecordWidth : obsRecordWidth;
  const int nx               = std::max(geometry.nx, 0);
  const int ny               = std::max(geometry.ny, 0);
  const size_t rows          = static_cast<size_t>(nx);
  const size_t cols          = static_cast<size_t>(ny);
  const lanesKernels kernels = kernelsFor(target);
  const long long wanted     = resolveThreads(options.threads);
  // The band of target rows: every row is a source, only these are targets.
  const std::pair<int, int> band = sweepTargetRows(options, geometry.nx);
  const int firstRow             = band.first;
  const int lastRow              = band.second;
  // No more threads than there can be items: an idle thread would only lengthen the end.
  const long long mostItems =
      static_cast<long long>(lastRow - firstRow) * ((ny + kernels.width - 1) / kernels.width);
  const int threads = static_cast<int>(std::max(1LL, std::min(wanted, mostItems)));
  recordTable table = freshRecordTable(width, lastRow - firstRow, geometry.ny, threads);
  table.firstRow    = firstRow;
  if (nx == 0 || ny == 0) {
    return table;
  }

  // The kernel's geometry, member for member.
  const windingKernel kernel(geometry.xOrigin, geometry.yOrigin, geometry.xLength, geometry.yLength,
                             geometry.nx, geometry.ny);
  const double dx = kernel.getDx();
  const double dy = kernel.getDy();
  std::vector<double> x(rows), y(cols);
  for (int i = 0; i < nx; i++) {
    x[static_cast<size_t>(i)] = i * dx + kernel.getXOrigin();
  }
  bool yFinite = true;
  for (int j = 0; j < ny; j++) {
    y[static_cast<size_t>(j)] = j * dy + kernel.getYOrigin();
    yFinite                   = yFinite && std::isfinite(y[static_cast<size_t>(j)]);
  }

  const int stride      = lanesDetail::slotMotion + 2 * static_cast<int>(motionGrids.size());
  const long long total = static_cast<long long>(lastRow - firstRow) * ny;

  std::vector<int64_t> rowStart(rows + 1, 0);
  std::unique_ptr<int64_t[]> position(new int64_t[rows * cols]); // every entry set below
  std::unique_ptr<double[]> sources;
  std::vector<lanesItem> items;
  lanesColumns columns;
  std::atomic<long long> done{0};
  const lanesDetail::itemSweep sweepItem = potential ? kernels.pot : kernels.obs;

  // One parallel region: two passes over the rows prepare the sources, then the threads take
  // the items one at a time.
#pragma omp parallel num_threads(threads)
  {
    // The first four entries of every record, and which footpoints are admitted: their field
    // magnitude, formed as the kernel forms it, is above the threshold (NaN is not).
#pragma omp for schedule(static)
    for (int i = 0; i < nx; i++) {
      int64_t count = 0;
      for (int j = 0; j < ny; j++) {
        const size_t at = static_cast<size_t>(i) * cols + static_cast<size_t>(j);
        const point& B  = fieldGrid[static_cast<size_t>(i)][static_cast<size_t>(j)];
        if (i >= firstRow && i < lastRow) {
          double* record = table.values.data() +
                           (static_cast<size_t>(i - firstRow) * cols + static_cast<size_t>(j)) *
                               static_cast<size_t>(width);
          record[0] = x[static_cast<size_t>(i)];
          record[1] = y[static_cast<size_t>(j)];
          record[2] = B.getZ();
          record[3] = velocityGrid[static_cast<size_t>(i)][static_cast<size_t>(j)].getZ();
        }
        const bool in = windingTerms::fieldMagnitude(B) > fieldThreshold;
        position[at]  = in ? 0 : -1;
        count += in ? 1 : 0;
      }
      rowStart[static_cast<size_t>(i) + 1] = count;
    }
#pragma omp single
    {
      for (size_t i = 0; i < rows; i++) {
        rowStart[i + 1] += rowStart[i];
      }
      const int64_t admitted = rowStart[rows];
      sources.reset(new double[static_cast<size_t>(admitted) * static_cast<size_t>(stride)]);
      done = total -
             (rowStart[static_cast<size_t>(lastRow)] - rowStart[static_cast<size_t>(firstRow)]);

      columns.nx        = nx;
      columns.ny        = ny;
      columns.dx        = dx;
      columns.dy        = dy;
      columns.invTwoPi  = kernel.getInvTwoPi();
      columns.x         = x.data();
      columns.y         = y.data();
      columns.yFinite   = yFinite;
      columns.rowColumn = options.exclude == exclusionRule::rowColumn;
      columns.stride    = stride;
      columns.sources   = sources.get();
      columns.rowStart  = rowStart.data();
      columns.position  = position.get();
      columns.width     = width;
      columns.values    = table.values.data();
      columns.firstRow  = firstRow;

      // Items: each row's admitted targets in runs of whole vectors, only the last one of a row
      // shorter. Items are taken in order, so the last ones (about two rounds of the threads)
      // hold a single vector each, which evens out the threads' finishing times.
      const int64_t tail    = int64_t{2} * threads * kernels.maxItemTargets;
      const int64_t bandEnd = rowStart[static_cast<size_t>(lastRow)];
      for (int p = firstRow; p < lastRow; p++) {
        const int64_t rowEnd = rowStart[static_cast<size_t>(p) + 1];
        for (int64_t first = rowStart[static_cast<size_t>(p)]; first < rowEnd;) {
          const int64_t most = bandEnd - first > tail ? kernels.maxItemTargets : kernels.width;
          lanesItem item;
          item.p     = p;
          item.first = first;
          item.count = static_cast<int>(std::min(most, rowEnd - first));
          items.push_back(item);
          first += item.count;
        }
      }
    }
    // The admitted footpoints as rows of doubles, numbered in sweep order.
#pragma omp for schedule(static)
    for (int i = 0; i < nx; i++) {
      int64_t n = rowStart[static_cast<size_t>(i)];
      for (int j = 0; j < ny; j++) {
        const size_t at = static_cast<size_t>(i) * cols + static_cast<size_t>(j);
        if (position[at] < 0) {
          continue;
        }
        position[at]    = n;
        double* row     = sources.get() + static_cast<size_t>(n) * static_cast<size_t>(stride);
        const double bz = fieldGrid[static_cast<size_t>(i)][static_cast<size_t>(j)].getZ();
        row[lanesDetail::slotY]      = y[static_cast<size_t>(j)];
        row[lanesDetail::slotColumn] = static_cast<double>(j);
        row[lanesDetail::slotBz]     = bz;
        row[lanesDetail::slotSign]   = windingTerms::signOf(bz);
        double* motion               = row + lanesDetail::slotMotion;
        for (const footpointGrid* grid : motionGrids) {
          const point& v = (*grid)[static_cast<size_t>(i)][static_cast<size_t>(j)];
          *motion++      = v.getX();
          *motion++      = v.getY();
        }
        n++;
      }
    }

    // Only the calling thread (thread 0 of the team) reports.
    const bool reports    = omp_get_thread_num() == 0 && static_cast<bool>(options.progress);
    const long long count = static_cast<long long>(items.size());
#pragma omp for schedule(dynamic, 1)
    for (long long n = 0; n < count; n++) {
      const lanesItem& item = items[static_cast<size_t>(n)];
      sweepItem(columns, item);
      const long long now = done.fetch_add(item.count) + item.count;
      if (reports) {
        options.progress(now, total);
      }
    }
  }
  if (options.progress) {
    options.progress(total, total);
  }
  return table;
}

} // namespace

std::vector<laneTarget> compiledLaneTargets() {
  std::vector<laneTarget> targets = {laneTarget::portable};
#ifdef TWIST_LANES_WITH_AVX2
  targets.push_back(laneTarget::avx2);
#endif
#ifdef TWIST_LANES_WITH_AVX512
  targets.push_back(laneTarget::avx512);
#endif
  return targets;
}

std::vector<laneTarget> supportedLaneTargets() {
  std::vector<laneTarget> targets;
  for (laneTarget t : compiledLaneTargets()) {
    if (cpuRuns(t)) {
      targets.push_back(t);
    }
  }
  return targets;
}

laneTarget bestLaneTarget() { return usableTarget(laneTarget::avx512); }

const char* laneTargetName(laneTarget target) {
  switch (target) {
  case laneTarget::portable:
    return "portable";
  case laneTarget::avx2:
    return "avx2";
  case laneTarget::avx512:
    return "avx512";
  }
  return "unknown";
}

int laneWidth(laneTarget target) {
  switch (target) {
  case laneTarget::portable:
    return 2;
  case laneTarget::avx2:
    return 4;
  case laneTarget::avx512:
    return 8;
  }
  return 1;
}

recordTable sweepLanesObs(const obsGrids& grids, const sweepGeometry& geometry,
                          double fieldThreshold, const sweepOptions& options, laneTarget target) {
  return sweepLanes(false,
                    {&grids.footpointVelocityGrid, &grids.velocityGrid, &grids.alignedVelocityGrid},
                    grids.fieldGrid, grids.velocityGrid, geometry, fieldThreshold, options, target);
}

recordTable sweepLanesObsPot(const potGrids& grids, const sweepGeometry& geometry,
                             double fieldThreshold, const sweepOptions& options,
                             laneTarget target) {
  return sweepLanes(true,
                    {&grids.nonPotFootpointVelocityGrid, &grids.potFootpointVelocityGrid,
                     &grids.velocityGrid, &grids.nonPotAlignedVelocityGrid,
                     &grids.potAlignedVelocityGrid},
                    grids.fieldGrid, grids.velocityGrid, geometry, fieldThreshold, options, target);
}

double sweepLanesWorkingBytes(int width, long long nx, long long ny) {
  // The records, the position table and, at most, every footpoint admitted into the source
  // table (four slots and an x, y pair per motion grid), plus the items.
  const double motionGrids = width == potRecordWidth ? 5.0 : 3.0;
  const double perFootpoint =
      8.0 * width + 8.0 + 8.0 * (lanesDetail::slotMotion + 2.0 * motionGrids) + 8.0;
  return perFootpoint * static_cast<double>(nx) * static_cast<double>(ny);
}
