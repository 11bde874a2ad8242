#!/usr/bin/env bash
# How well the exact sweep uses this machine's cores, against what the cores themselves can give.
# Each round times, with the sweep benchmark:
#   alone     one single-thread sweep, nothing else of ours running;
#   copies    one single-thread sweep pinned to each core, all started together: what every core
#             delivers when all of them work (clock limits, shared caches, and, on a virtual
#             machine, the host's own sharing of the cores);
#   parallel  one sweep on all the cores, and one on each of the smaller teams given (default 8),
#             so that a team of all the cores is seen to be no slower than a smaller one.
# It prints the parallel efficiency alone / (cores * parallel), the copies' efficiency
# alone * mean(1 / copy) (the most any parallel scheme could reach on these cores at that moment),
# and their ratio: the share of the reachable throughput the sweep attains. Rounds interleave
# the three, so that a change in the machine's load touches them alike.
# usage: tools/scalingCeiling.sh [bench-build] [rounds] [nx ny pot] [smaller teams]
#        (default build/benchmarks, 5, 128 128 0: the dense 128 x 128 grid, 10-value records; 8)
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$top/build/benchmarks}"
rounds="${2:-5}"
size="${3:-128 128 0}"
read -r nx ny pot <<<"$size"
read -r -a teams <<<"${4:-8}"
bench="$build/bench/sweepBench"
cores="$(nproc)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

case="sweep/nx:$nx/ny:$ny/method:1"
rest="pot:$pot/dense:1/exclude:0/"
# One benchmark run: the median of three repetitions, in ms.
timeSweep() {
  local threads="$1" filter="$2"
  shift 2
  OMP_NUM_THREADS="$threads" "$@" "$bench" --benchmark_filter="$filter" \
    --benchmark_repetitions=3 --benchmark_report_aggregates_only=true \
    --benchmark_format=csv 2>/dev/null | grep '_median' | awk -F, '{print $3}'
}

echo "machine: $cores cores; load before: $(cut -d' ' -f1-3 /proc/loadavg)"
for ((r = 0; r < rounds; r++)); do
  timeSweep 1 "$case/threads:1/$rest" >>"$work/alone"
  for ((c = 0; c < cores; c++)); do
    timeSweep 1 "$case/threads:1/$rest" taskset -c "$c" >"$work/copy-$r-$c" &
  done
  wait
  cat "$work"/copy-"$r"-* >>"$work/copies"
  timeSweep "$cores" "$case/threads:0/$rest" >>"$work/parallel"
  for t in "${teams[@]}"; do
    timeSweep "$t" "$case/threads:0/$rest" >>"$work/team-$t"
  done
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"

median() { sort -g "$1" | awk '{v[NR] = $1} END {print NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }
alone="$(median "$work/alone")"
parallel="$(median "$work/parallel")"
printf 'alone (1 thread)       %9.2f ms  median of %s rounds, range %s to %s\n' "$alone" "$rounds" \
  "$(sort -g "$work/alone" | head -1)" "$(sort -g "$work/alone" | tail -1)"
printf 'copies (1 per core)    %9.2f ms  median, range %s to %s\n' "$(median "$work/copies")" \
  "$(sort -g "$work/copies" | head -1)" "$(sort -g "$work/copies" | tail -1)"
printf 'parallel (%2d threads)  %9.2f ms  median, range %s to %s\n' "$cores" "$parallel" \
  "$(sort -g "$work/parallel" | head -1)" "$(sort -g "$work/parallel" | tail -1)"
for t in "${teams[@]}"; do
  printf 'parallel (%2d threads)  %9.2f ms  median, range %s to %s; %d threads faster in %s of %s rounds\n' \
    "$t" "$(median "$work/team-$t")" "$(sort -g "$work/team-$t" | head -1)" \
    "$(sort -g "$work/team-$t" | tail -1)" "$cores" \
    "$(paste "$work/parallel" "$work/team-$t" | awk '$1 < $2 {k++} END {print k + 0}')" "$rounds"
done
awk -v a="$alone" -v p="$parallel" -v n="$cores" '{s += 1 / $1; k++}
  END {c = a * s / k; e = a / (n * p);
       printf "parallel efficiency %.3f; copies efficiency (ceiling) %.3f; attained %.3f\n", e, c, e / c}' \
  "$work/copies"
