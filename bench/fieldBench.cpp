// Interpolation cost of the gridded field: one call of the trilinear field, the current and the
// tricubic field at points spread over an n x n x n grid, on one core. n = 16 keeps the samples
// in the core's caches; n = 48 (5 MB of samples, 29 MB with the tables) does not.
//
//   build/benchmarks/bench/fieldBench --benchmark_repetitions=5
//   --benchmark_report_aggregates_only=true
//
// Items per second read as calls (points) per second. The batch benchmarks interpolate 65536
// points per iteration with interpolateBatch (engine/fieldBatch.h) on the given number of
// threads (0: resolveThreads' default), timed by the wall clock.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "engine/fieldBatch.h"
#include "field/fieldCube.h"
#include "host/hostLimits.h"

namespace {

struct fixture {
  std::unique_ptr<vecField> grid;
  std::vector<point> queries;
};

// A smooth field on a regular grid, written through the storage interface as the readers do,
// with its current and derivative tables; the weight matrix is the one the build writes.
fixture makeFixture(int size) {
  fixture f;
  int nx = size, ny = size, nz = size;
  f.grid    = std::make_unique<vecField>(nx, ny, nz);
  int total = nx * ny * nz;
  int chunk = total / 8;
  int last  = total - 7 * chunk;
  f.grid->reSizeVecs(chunk, last);
  const double h[3] = {10.0 / size, 7.2 / size, 9.6 / size};
  for (int k = 0; k < nz; k++) {
    for (int j = 0; j < ny; j++) {
      for (int i = 0; i < nx; i++) {
        double x = -5.0 + i * h[0], y = -3.5 + j * h[1], z = 0.5 + k * h[2];
        point v(std::sin(0.7 * x) * std::cos(0.4 * y) + 0.1 * z, x * y - z, std::exp(-0.05 * z));
        vecFieldPoint sample(x, y, z, v);
        int n = i + nx * (j + ny * k);
        f.grid->setFieldVal(n, chunk, sample);
      }
    }
  }
  std::ostringstream console;
  std::streambuf* saved = std::cout.rdbuf(console.rdbuf());
  f.grid->setField();
  f.grid->calculateCurrent();
  char here[4096];
  const std::string matrix = TWIST_INVERSE_FILE;
  const std::string folder = matrix.substr(0, matrix.rfind('/'));
  if (::getcwd(here, sizeof here) != nullptr && ::chdir(folder.c_str()) == 0) {
    f.grid->preComputeDerivatives();
    if (::chdir(here) != 0) {
      std::cerr << "fieldBench: cannot return to " << here << "\n";
    }
  }
  std::cout.rdbuf(saved);

  // Points spread over the whole box from a fixed-seed xorshift generator.
  uint64_t state  = 88172645463325252ull;
  const auto unit = [&state] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return static_cast<double>(state >> 11) * 0x1.0p-53;
  };
  const vecField& g = *f.grid;
  for (int q = 0; q < 4096; q++) {
    f.queries.emplace_back(g.getXmin() + unit() * (g.getXmax() - g.getXmin()),
                           g.getYmin() + unit() * (g.getYmax() - g.getYmin()),
                           g.getZmin() + unit() * (g.getZmax() - g.getZmin()));
  }
  return f;
}

fixture& shared(int n) {
  static std::map<int, fixture> fixtures;
  auto found = fixtures.find(n);
  if (found == fixtures.end()) {
    found = fixtures.emplace(n, makeFixture(n)).first;
  }
  return found->second;
}

// One call per iteration, cycling through the query points.
template <class Call> void eachPoint(benchmark::State& state, const Call& call) {
  fixture& f = shared(static_cast<int>(state.range(0)));
  interpolate at;
  size_t q = 0;
  for (auto _ : state) {
    bool outOfGrid = false;
    point v        = call(at, f.queries[q], outOfGrid, *f.grid);
    benchmark::DoNotOptimize(v);
    benchmark::DoNotOptimize(outOfGrid);
    q = q + 1 == f.queries.size() ? 0 : q + 1;
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

void fieldTrilinear(benchmark::State& state) {
  eachPoint(state, [](interpolate& at, point& p, bool& outOfGrid, vecField& grid) {
    return at.getField(p, outOfGrid, grid);
  });
}

void fieldCurrent(benchmark::State& state) {
  eachPoint(state,
            [](interpolate& at, point& p, bool&, vecField& grid) { return at.current(p, grid); });
}

void fieldTricubic(benchmark::State& state) {
  if (shared(static_cast<int>(state.range(0))).grid->invMat.size() < 64) {
    state.SkipWithError("no tricubic weight matrix next to the build's inverse.txt");
    return;
  }
  eachPoint(state, [](interpolate& at, point& p, bool& outOfGrid, vecField& grid) {
    return at.getFieldTricubic(p, outOfGrid, grid);
  });
}

// One batch of 65536 points per iteration: the query points repeated.
void fieldBatchRun(benchmark::State& state, fieldQuantity quantity) {
  fixture& f = shared(static_cast<int>(state.range(0)));
  std::vector<point> points;
  while (points.size() < 65536) {
    points.insert(points.end(), f.queries.begin(), f.queries.end());
  }
  const int threads = resolveThreads(static_cast<int>(state.range(1)));
  for (auto _ : state) {
    fieldValues v = interpolateBatch(*f.grid, points, quantity, threads);
    benchmark::DoNotOptimize(v.values.data());
  }
  state.counters["threads"] = threads;
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(points.size()));
}

void fieldBatchTrilinear(benchmark::State& state) {
  fieldBatchRun(state, fieldQuantity::trilinear);
}

void fieldBatchTricubic(benchmark::State& state) { fieldBatchRun(state, fieldQuantity::tricubic); }

} // namespace

BENCHMARK(fieldTrilinear)->Arg(16)->Arg(48);
BENCHMARK(fieldCurrent)->Arg(16)->Arg(48);
BENCHMARK(fieldTricubic)->Arg(16)->Arg(48);
BENCHMARK(fieldBatchTrilinear)->Args({48, 1})->Args({48, 0})->UseRealTime();
BENCHMARK(fieldBatchTricubic)->Args({48, 1})->Args({48, 0})->UseRealTime();

BENCHMARK_MAIN();
