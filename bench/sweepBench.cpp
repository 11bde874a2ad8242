// Sweep throughput: pair visits per second of each method, size and thread count, for both
// record kinds. A pair is one (target, source) combination: a full map costs (nx ny)^2.
//
//   build/benchmarks/bench/sweepBench --benchmark_repetitions=5
//       --benchmark_report_aggregates_only=true
//
// The exact and fft cases run under both exclusion rules (exclude:0 rowcol, exclude:1 target),
// e.g. --benchmark_filter='sweep/nx:335/ny:200/method:1/' for the exact sweep on the HMI size.
//
// The 335 x 200 case reads the HMI tables of TWIST_DATA_DIR/hmi-sharp-6060/tables when they are
// there and uses a synthetic active region of that size otherwise.
#include <benchmark/benchmark.h>

#include <cmath>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "bench/benchNoise.h"
#include "engine/footpointGrids.h"
#include "engine/windingSweep.h"
#include "host/hostLimits.h"
#include "io/componentTable.h"

namespace {

struct fixture {
  obsGrids obs;
  potGrids pot;
  sweepGeometry geometry;
  double threshold = 50.0;
  double admitted  = 0.0; ///< share of footpoints whose field magnitude passes the threshold
};

// A synthetic active region: two polarities of about 2 kG in a weak noisy background, the
// strong-field fraction near that of a real cut-out, with rotating and shearing flows.
void syntheticTables(int nx, int ny, componentTable t[8]) {
  for (int k = 0; k < 8; k++) {
    t[k].assign(static_cast<size_t>(nx), std::vector<double>(static_cast<size_t>(ny), 0.0));
  }
  benchNoise noise;
  const double cx1 = 0.35 * nx, cx2 = 0.65 * nx, cy = 0.5 * ny, w = 0.08 * nx;
  for (int i = 0; i < nx; i++) {
    for (int j = 0; j < ny; j++) {
      const double g1 = std::exp(-((i - cx1) * (i - cx1) + (j - cy) * (j - cy)) / (w * w));
      const double g2 = std::exp(-((i - cx2) * (i - cx2) + (j - cy) * (j - cy)) / (w * w));
      const auto I = static_cast<size_t>(i), J = static_cast<size_t>(j);
      t[5][I][J] = 2000.0 * (g1 - g2) + 20.0 * noise();                // bz
      t[3][I][J] = 300.0 * (i - cx1) / w * g1 + 10.0 * noise();        // bx
      t[4][I][J] = 300.0 * (j - cy) / w * (g1 - g2) + 10.0 * noise();  // by
      t[0][I][J] = -0.3 * (j - cy) / w * g1 + 0.2 * (j - cy) / w * g2; // vx
      t[1][I][J] = 0.3 * (i - cx1) / w * g1 + 0.05 * noise();          // vy
      t[2][I][J] = 0.1 * g1 + 0.02 * noise();                          // vz
      t[6][I][J] = 0.8 * t[3][I][J];                                   // bxPot
      t[7][I][J] = 0.8 * t[4][I][J];                                   // byPot
    }
  }
}

bool hmiTables(int nx, int ny, componentTable t[8]) {
  const std::string folder = std::string(TWIST_DATA_DIR) + "/hmi-sharp-6060/tables/";
  if (nx != 335 || ny != 200 || !std::ifstream(folder + "bz.txt").good()) {
    return false;
  }
  const char* names[] = {"vx", "vy", "vz", "bx", "by", "bz", "bxpot", "bypot"};
  std::ostringstream quiet;
  for (int k = 0; k < 8; k++) {
    t[k] = readComponentTable(folder + names[k] + ".txt", names[k], nx, ny, quiet, quiet);
  }
  return true;
}

const fixture& fixtureFor(int nx, int ny) {
  static std::map<std::pair<int, int>, std::unique_ptr<fixture>> made;
  std::unique_ptr<fixture>& f = made[{nx, ny}];
  if (!f) {
    f = std::make_unique<fixture>();
    componentTable t[8];
    if (!hmiTables(nx, ny, t)) {
      syntheticTables(nx, ny, t);
    }
    scaleVelocity(t[0], t[1], t[2], t[3], t[4], t[5]);
    f->obs            = buildGrids(t[0], t[1], t[2], t[3], t[4], t[5]);
    f->pot            = buildPotGrids(t[0], t[1], t[2], t[3], t[4], t[5], t[6], t[7]);
    long long passing = 0;
    for (const auto& row : f->obs.fieldGrid) {
      for (const point& b : row) {
        passing += std::sqrt(b.getX() * b.getX() + b.getY() * b.getY() + b.getZ() * b.getZ()) >
                   f->threshold;
      }
    }
    f->admitted         = static_cast<double>(passing) / (static_cast<double>(nx) * ny);
    f->geometry.xLength = nx * 0.36;
    f->geometry.yLength = ny * 0.36;
    f->geometry.nx      = nx;
    f->geometry.ny      = ny;
  }
  return *f;
}

// Arguments: nx, ny, method, threads (0: all), record kind (0: 10 values, 1: 18 values),
// dense (1: every footpoint admitted), exclusion rule (0: rowColumn, 1: target).
void sweep(benchmark::State& state) {
  const int nx = static_cast<int>(state.range(0)), ny = static_cast<int>(state.range(1));
  sweepOptions options;
  options.method  = static_cast<sweepMethod>(state.range(2));
  options.threads = static_cast<int>(state.range(3));
  options.exclude = static_cast<exclusionRule>(state.range(6));
  if (!sweepMethodAvailable(options.method)) {
    state.SkipWithError("method not built");
    return;
  }
  const fixture& f = fixtureFor(nx, ny);
  // dense: a threshold below every magnitude admits every footpoint, the costliest case.
  const bool dense       = state.range(5) != 0;
  const double threshold = dense ? -1.0 : f.threshold;
  for (auto _ : state) {
    recordTable r;
    try {
      r = state.range(4) == 0 ? sweepWindingObs(f.obs, f.geometry, threshold, options)
                              : sweepWindingObsPot(f.pot, f.geometry, threshold, options);
    } catch (const std::invalid_argument& refused) { // a rule the method does not evaluate
      state.SkipWithError(refused.what());
      return;
    }
    benchmark::DoNotOptimize(r.values.data());
  }
  const double n     = static_cast<double>(nx) * ny;
  const double pairs = n * n * static_cast<double>(state.iterations());
  state.SetItemsProcessed(static_cast<int64_t>(pairs));
  // Printed as time per pair (for example "4.6ns").
  state.counters["per_pair"] =
      benchmark::Counter(pairs, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["admitted"] = dense ? 1.0 : f.admitted;
  state.counters["threads"]  = resolveThreads(options.threads);
}

constexpr int64_t literal = static_cast<int64_t>(sweepMethod::literal);
constexpr int64_t exact   = static_cast<int64_t>(sweepMethod::exact);
constexpr int64_t fft     = static_cast<int64_t>(sweepMethod::fft);
constexpr int64_t rowcol  = static_cast<int64_t>(exclusionRule::rowColumn);
constexpr int64_t target  = static_cast<int64_t>(exclusionRule::target);

/// The rules a method is timed under: the literal sweep, minutes long, under the default only.
std::vector<int64_t> rulesFor(int64_t method) {
  if (method == literal) {
    return {rowcol};
  }
  return {rowcol, target};
}

void sizes(benchmark::internal::Benchmark* b) {
  struct {
    int64_t nx, ny, method;
  } cases[] = {{64, 64, literal}, {128, 128, literal}, {256, 256, literal}, {335, 200, literal},
               {64, 64, exact},   {128, 128, exact},   {256, 256, exact},   {335, 200, exact},
               {512, 512, exact}, {64, 64, fft},       {128, 128, fft},     {256, 256, fft},
               {335, 200, fft},   {512, 512, fft},     {1024, 1024, fft},   {2048, 2048, fft}};
  for (const auto& c : cases) {
    for (int64_t threads : {1, 0}) {
      // The literal sweep takes minutes at one thread on 256 x 256; all threads suffice there.
      if (c.method == literal && threads == 1 && c.nx == 256) {
        continue;
      }
      for (int64_t kind : {0, 1}) {
        for (int64_t rule : rulesFor(c.method)) {
          b->Args({c.nx, c.ny, c.method, threads, kind, 0, rule});
        }
      }
    }
  }
  // Every footpoint admitted: the exact sweep's worst case against the literal one.
  const int64_t denseCases[][3] = {
      {128, 128, literal}, {128, 128, exact}, {335, 200, exact}, {512, 512, exact}};
  for (const auto& c : denseCases) {
    for (int64_t threads : {1, 0}) {
      for (int64_t kind : {0, 1}) {
        for (int64_t rule : rulesFor(c[2])) {
          b->Args({c[0], c[1], c[2], threads, kind, 1, rule});
        }
      }
    }
  }
}

} // namespace

BENCHMARK(sweep)
    ->ArgNames({"nx", "ny", "method", "threads", "pot", "dense", "exclude"})
    ->Apply(sizes)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(0.5);

BENCHMARK_MAIN();
