// Field lines at SHARP size: the potential cube 335 x 200 x 128 above the HMI SHARP 6060 bz
// (TWIST_DATA_DIR/hmi-sharp-6060/tables/bz.txt; a synthetic bipole of that size when absent),
// the connectivity, length and twist number of every footpoint through it, and the
// followed-line sums by the exact engine against the literal loop.
//
//   OMP_NUM_THREADS=15 build/benchmarks/bench/fieldLinesBench --benchmark_repetitions=5
//   --benchmark_report_aggregates_only=true
//
// Times are wall-clock (UseRealTime); each benchmark states its threads in its name.
#include <benchmark/benchmark.h>

#include <cmath>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "engine/fieldProducts.h"
#include "engine/followSweep.h"
#include "host/hostLimits.h"
#include "io/componentTable.h"
#include "lines/cubeArrays.h"
#include "lines/potentialField.h"

namespace {

constexpr int nx = 335, ny = 200, nz = 128;
constexpr double spacing = 0.364424747816416; // Mm, the tables' cell

std::vector<double> sharpBz() {
  const std::string path = std::string(TWIST_DATA_DIR) + "/hmi-sharp-6060/tables/bz.txt";
  std::vector<double> bz(static_cast<size_t>(nx) * ny);
  if (std::ifstream(path).good()) {
    std::ostringstream quiet;
    const componentTable t = readComponentTable(path, "bz", nx, ny, quiet, quiet);
    for (int j = 0; j < ny; j++) {
      for (int i = 0; i < nx; i++) {
        bz[static_cast<size_t>(j) * nx + i] = t[static_cast<size_t>(i)][static_cast<size_t>(j)];
      }
    }
    return bz;
  }
  for (int j = 0; j < ny; j++) {
    for (int i = 0; i < nx; i++) {
      const double a = std::exp(-(std::pow(i - 120.0, 2) + std::pow(j - 100.0, 2)) / 400.0);
      const double b = std::exp(-(std::pow(i - 215.0, 2) + std::pow(j - 100.0, 2)) / 400.0);
      bz[static_cast<size_t>(j) * nx + i] = 1500.0 * (a - b);
    }
  }
  return bz;
}

const vecField& sharpCube() {
  static std::unique_ptr<vecField> cube;
  if (!cube) {
    const std::vector<double> bz = sharpBz();
    cube                         = std::make_unique<vecField>(buildFieldCube(
                                potentialAbove(bz, nx, ny, spacing, spacing, nz, spacing, {}, {}, 0), cubeTables{}, 0));
  }
  return *cube;
}

void potentialCube(benchmark::State& state) {
  const std::vector<double> bz = sharpBz();
  const bool tables            = state.range(0) != 0;
  for (auto _ : state) {
    const cubeArrays arrays = potentialAbove(bz, nx, ny, spacing, spacing, nz, spacing, {}, {}, 0);
    if (tables) {
      const vecField grid = buildFieldCube(arrays, cubeTables{}, 0);
      benchmark::DoNotOptimize(grid.xyzDerivHigh.data());
    }
    benchmark::DoNotOptimize(arrays.bz.data());
  }
  state.counters["threads"] = resolveThreads(0);
}
// 0: the arrays only; 1: the arrays and the grid with its current and derivative tables.
BENCHMARK(potentialCube)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void connectivityTwist(benchmark::State& state) {
  const vecField& cube = sharpCube();
  traceOptions o;
  o.interpolation = state.range(0) ? fieldInterpolation::tricubic : fieldInterpolation::trilinear;
  o.twist         = true;
  long long lines = 0;
  for (auto _ : state) {
    const connectivityMap map = traceConnectivity(cube, 0.0, o, 0);
    lines                     = 0;
    for (linkKind k : map.kind) {
      lines += k != linkKind::notTraced;
    }
    benchmark::DoNotOptimize(map.twist.data());
  }
  state.counters["lines"]   = static_cast<double>(lines);
  state.counters["threads"] = resolveThreads(0);
  state.SetItemsProcessed(state.iterations() * lines);
}
// 1: tricubic, 0: trilinear; every footpoint of the record (threshold 0).
BENCHMARK(connectivityTwist)
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

lineTable syntheticLines(int L, int S) {
  lineTable lines(static_cast<size_t>(L));
  for (int k = 0; k < L; k++) {
    const double r = 0.5 + 0.001 * k, phi = 0.37 * k;
    for (int s = 0; s < S; s++) {
      const double a = phi + 0.05 * s;
      lines[static_cast<size_t>(k)].push_back({point(r * std::cos(a), r * std::sin(a), s),
                                               point(-std::sin(a), std::cos(a), 1.0 + 0.1 * r)});
    }
  }
  return lines;
}

void followedLines(benchmark::State& state) {
  const int L               = static_cast<int>(state.range(0));
  const int S               = 128;
  const followMethod method = state.range(1) ? followMethod::exact : followMethod::literal;
  const lineTable lines     = syntheticLines(L, S);
  const windingKernel kernel(0.0, 0.0, spacing, spacing, 2, 2);
  for (auto _ : state) {
    const auto sums = sweepFollow(kernel, lines, method, 0);
    benchmark::DoNotOptimize(sums.data());
  }
  state.counters["threads"] = resolveThreads(0);
  state.SetItemsProcessed(state.iterations() * static_cast<long long>(L) * (L - 1) * S);
}
// {lines, 1 exact / 0 literal}, 128 samples per line; items are pair visits.
BENCHMARK(followedLines)
    ->Args({1000, 0})
    ->Args({1000, 1})
    ->Args({4000, 0})
    ->Args({4000, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace

BENCHMARK_MAIN();
