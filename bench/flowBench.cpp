// Velocity fit throughput: pixels per second of dave4vm for a pair of vector magnetograms, on
// one thread and on the default team (threads:0: resolveThreads(0), the usable cores unless
// OMP_NUM_THREADS says otherwise).
//
//   build/flowbench/bench/flowBench --benchmark_repetitions=5
//   --benchmark_report_aggregates_only=true
//
// The 335 x 200 size is that of the shipped SHARP cut-out; the pair is synthetic (the timing does
// not depend on the values, only on how many windows are solved, and here all interior ones are).
// peakRssMiB is the largest resident size of the process so far: run one size alone, e.g.
// --benchmark_filter='dave4vm/nx:4096', to read the peak of that size.
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <cmath>
#include <vector>

#include "bench/benchNoise.h"
#include "flow/dave4vm.h"

namespace {

// Two polarities of about 2 kG with a sheared horizontal field in a weak noisy background; the
// second frame has them moved by a fraction of a pixel and slightly strengthened.
magnetogram syntheticFrame(int nx, int ny, double shift, double gain) {
  magnetogram m;
  const size_t count = static_cast<size_t>(nx) * static_cast<size_t>(ny);
  m.bx.resize(count);
  m.by.resize(count);
  m.bz.resize(count);
  benchNoise noise;
  const double cx1 = 0.35 * nx + shift, cx2 = 0.65 * nx - shift, cy = 0.5 * ny, w = 0.08 * nx;
  for (int j = 0; j < ny; j++) {
    for (int i = 0; i < nx; i++) {
      const double g1 = std::exp(-((i - cx1) * (i - cx1) + (j - cy) * (j - cy)) / (w * w));
      const double g2 = std::exp(-((i - cx2) * (i - cx2) + (j - cy) * (j - cy)) / (w * w));
      const size_t n  = static_cast<size_t>(j) * static_cast<size_t>(nx) + static_cast<size_t>(i);
      m.bz[n]         = gain * 2000.0 * (g1 - g2) + 20.0 * noise();
      m.bx[n]         = gain * 300.0 * (i - cx1) / w * g1 + 10.0 * noise();
      m.by[n]         = gain * 300.0 * (j - cy) / w * (g1 - g2) + 10.0 * noise();
    }
  }
  return m;
}

double peakRssMiB() {
  struct rusage usage {};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0; // ru_maxrss is in KiB on Linux
}

void dave4vmPair(benchmark::State& state) {
  const int nx             = static_cast<int>(state.range(0));
  const int ny             = static_cast<int>(state.range(1));
  const int threads        = static_cast<int>(state.range(2));
  const bool gradient      = state.range(3) != 0;
  const magnetogram first  = syntheticFrame(nx, ny, 0.0, 1.0);
  const magnetogram second = syntheticFrame(nx, ny, 0.3, 1.01);
  size_t unsolved          = 0;
  for (auto _ : state) {
    dave4vmFlow flow = dave4vm(first, second, nx, ny, 364.42474781641596, 364.42474781641596, 720.0,
                               15, threads, gradient);
    unsolved         = flow.unsolved;
    benchmark::DoNotOptimize(flow.U0.data());
  }
  state.SetItemsProcessed(state.iterations() * nx * ny);
  state.counters["unsolved"]   = static_cast<double>(unsolved);
  state.counters["peakRssMiB"] = peakRssMiB();
}

BENCHMARK(dave4vmPair)
    ->Name("dave4vm")
    ->ArgNames({"nx", "ny", "threads", "gradients"})
    ->Args({335, 200, 1, 0})
    ->Args({335, 200, 0, 0})
    ->Args({335, 200, 0, 1})
    ->Args({1024, 1024, 0, 0})
    ->Args({4096, 4096, 0, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace

BENCHMARK_MAIN();
