#!/usr/bin/env bash
# Times each sweep method at the default thread count on a quiet machine and with 2 and 4 cores
# kept busy (tools/busyRun.sh, which starts and stops its own load by process id), repetitions
# interleaved so that a change in the machine's own load touches every case alike. Prints the
# median and the range of each case, and the busy medians over the quiet one.
# usage: tools/busySweeps.sh [bench-build] [repetitions] [size]   (default build/benchmarks, 7,
#        335 200: the HMI tables' size)
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$top/build/benchmarks}"
repetitions="${2:-7}"
size="${3:-335 200}"
read -r nx ny <<<"$size"
bench="$build/bench/sweepBench"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

echo "machine: $(nproc) cores; load before: $(cut -d' ' -f1-3 /proc/loadavg)"
for ((r = 0; r < repetitions; r++)); do
  for method in 0 1 2; do
    for busy in 0 2 4; do
      filter="sweep/nx:$nx/ny:$ny/method:$method/threads:0/pot:0/dense:0/exclude:0/"
      "$top/tools/busyRun.sh" "$busy" "$bench" --benchmark_filter="$filter" \
        --benchmark_format=csv 2>/dev/null | grep '^"sweep' |
        awk -F, '{print $3}' >>"$work/$method-$busy" # real_time, in ms
    done
  done
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"

names=(literal exact fft)
printf '%-8s %24s %24s %24s %7s %7s\n' method "quiet (ms)" "2 busy (ms)" "4 busy (ms)" "2/quiet" "4/quiet"
for method in 0 1 2; do
  line="$(printf '%-8s' "${names[$method]}")"
  medians=()
  for busy in 0 2 4; do
    read -r median low high < <(sort -g "$work/$method-$busy" |
      awk '{v[NR] = $1} END {m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2;
             print m, v[1], v[NR]}')
    medians+=("$median")
    line+="$(printf ' %8.2f [%6.2f, %6.2f]' "$median" "$low" "$high")"
  done
  line+="$(awk -v q="${medians[0]}" -v a="${medians[1]}" -v b="${medians[2]}" \
    'BEGIN {printf " %7.2f %7.2f", a / q, b / q}')"
  echo "$line"
done
