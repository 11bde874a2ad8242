// Division throughput of this CPU: independent double-precision divisions back to back, as the
// exact sweep's hot loop issues them (two per pair: the sign and the flux weight over d2), in
// scalar form and at each vector width the CPU runs. per_division is the time of one double's
// division; twice that is the least time per pair any exact sweep can take on one core, whatever
// else it does.
//
//   build/benchmarks/bench/divisionBench --benchmark_repetitions=5
//       --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

namespace {

// Rounds of divisions per call, each round one division of every accumulator.
constexpr int rounds = 4096;
// Independent accumulators: more than the divider's latency over its throughput, so that the
// divider never waits for a result.
constexpr int chains = 12;

template <int lanes> struct vector {
  typedef double type __attribute__((vector_size(sizeof(double) * lanes)));
};

template <int lanes>
__attribute__((always_inline)) inline void divideChains(typename vector<lanes>::type* x,
                                                        typename vector<lanes>::type d) {
  for (int r = 0; r < rounds; r++) {
    for (int c = 0; c < chains; c++) {
      x[c] = x[c] / d;
    }
  }
}

// One call: every chain starts at 1 and is divided by a number just above 1, so that no value
// comes near the subnormal range.
template <int lanes> __attribute__((always_inline)) inline double run(benchmark::State& state) {
  using vec = typename vector<lanes>::type;
  vec x[chains];
  vec d = {};
  for (int l = 0; l < lanes; l++) {
    d[l] = 1.0000001 + l * 1e-9;
  }
  for (auto _ : state) {
    for (int c = 0; c < chains; c++) {
      for (int l = 0; l < lanes; l++) {
        x[c][l] = 1.0 + c * 1e-3;
      }
    }
    benchmark::DoNotOptimize(d);
    divideChains<lanes>(x, d);
    benchmark::DoNotOptimize(x);
  }
  return static_cast<double>(state.iterations()) * rounds * chains * lanes;
}

void report(benchmark::State& state, double divisions) {
  state.counters["per_division"] =
      benchmark::Counter(divisions, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  // Two divisions per pair: the time of two.
  state.counters["floor_per_pair"] = benchmark::Counter(
      divisions / 2.0, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void scalar(benchmark::State& state) { report(state, run<1>(state)); }

__attribute__((target("sse2"))) void sse2(benchmark::State& state) { report(state, run<2>(state)); }

__attribute__((target("avx2"))) void avx2Divisions(benchmark::State& state) {
  report(state, run<4>(state));
}

__attribute__((target("avx512f"))) void avx512Divisions(benchmark::State& state) {
  report(state, run<8>(state));
}

void avx2(benchmark::State& state) {
  if (!__builtin_cpu_supports("avx2")) {
    state.SkipWithError("the CPU runs no AVX2");
    return;
  }
  avx2Divisions(state);
}

void avx512(benchmark::State& state) {
  if (!__builtin_cpu_supports("avx512f")) {
    state.SkipWithError("the CPU runs no AVX-512F");
    return;
  }
  avx512Divisions(state);
}

} // namespace

BENCHMARK(scalar)->Name("divide/scalar");
BENCHMARK(sse2)->Name("divide/sse2");
BENCHMARK(avx2)->Name("divide/avx2");
BENCHMARK(avx512)->Name("divide/avx512");

BENCHMARK_MAIN();
