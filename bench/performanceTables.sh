#!/usr/bin/env bash
# Regenerates every performance table of the manual (docs/performance.md) in one run, on this
# machine, and prints them as Markdown with what they were measured on: the CPU, the compiler,
# the measured division throughput (the floor of the exact sweep), and the load before and after
# each section. Every figure is a median over interleaved repetitions with the range seen.
#
# usage: bench/performanceTables.sh [bench-build] [repetitions]
#        (default build/benchmarks, made with the bench preset when missing; 5)
# Takes some 15 minutes; the large-grid tables are made once in /tmp (tools/largeTables.py).
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$top/build/benchmarks}"
reps="${2:-5}"
if [ ! -x "$build/bench/sweepBench" ] || [ ! -x "$build/apps/twistMap" ]; then
  cmake --preset bench -S "$top" >/dev/null
  cmake --build "$build" -j "$(nproc)" >/dev/null
fi
bench="$build/bench"
apps="$build/apps"
cores="$(nproc)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
data="${TWIST_DATA_DIR:-$top/../shared/data}/hmi-sharp-6060/tables"

load() { cut -d' ' -f1-3 /proc/loadavg; }
# median low high of the numbers on standard input
stats() {
  sort -g | awk '{v[NR] = $1} END {if (NR == 0) {print "- - -"; exit}
    m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2; print m, v[1], v[NR]}'
}
# "median [low-high]" with a unit, three significant digits
show() {
  read -r m lo hi < <(stats)
  [ "$m" = - ] && { echo "-"; return; }
  awk -v m="$m" -v lo="$lo" -v hi="$hi" -v u="$1" \
    'function f(x) {return x >= 100 ? sprintf("%.0f", x) : x >= 10 ? sprintf("%.1f", x) : sprintf("%.3g", x)}
     BEGIN {printf "%s %s [%s-%s]", f(m), u, f(lo), f(hi)}'
}
# One Google Benchmark run as CSV: the header and the rows of its repetitions (no aggregates).
gbench() {
  local binary="$1"
  shift
  "$binary" --benchmark_format=csv "$@" 2>/dev/null | grep -v '_mean\|_median\|_stddev\|_cv'
}
# Times of the rows matching a name, in ms, from real_time and time_unit.
millis() { # file name-regex
  paste -d' ' <(column "$1" "$2" real_time) <(column "$1" "$2" time_unit) |
    awk '{f = $2 == "ns" ? 1e-6 : $2 == "us" ? 1e-3 : $2 == "s" ? 1e3 : 1; print $1 * f}'
}
# Which sections to run (all by default): div sweep scaling whole large busy field flow series.
sections="${TWIST_TABLES:-div sweep scaling whole large busy field flow series}"
want() { [[ " $sections " == *" $1 "* ]]; }
# The value of a named CSV column (by the header of the benchmark's CSV) for rows matching a name.
column() { # file name-regex column-name
  awk -F, -v want="$3" -v pattern="$2" 'NR == 1 {for (k = 1; k <= NF; k++) {gsub(/"/, "", $k); c[$k] = k}; next}
    $1 ~ pattern {print $(c[want])}' "$1"
}

echo "# Performance tables"
echo
echo "- date: $(date -u '+%Y-%m-%d %H:%M UTC'); commit $(git -C "$top" rev-parse --short HEAD 2>/dev/null || echo unknown)"
echo "- CPU: $(lscpu | sed -n 's/^Model name: *//p'), family $(awk '/^cpu family/ {print $4; exit}' /proc/cpuinfo) model $(awk '/^model\t/ {print $3; exit}' /proc/cpuinfo), $cores cores, $(grep -o -w 'avx512f\|avx2' /proc/cpuinfo | sort -u | tr '\n' ' ')(virtual machine: $(systemd-detect-virt --vm 2>/dev/null || echo none), container: $(systemd-detect-virt --container 2>/dev/null || echo none))"
echo "- memory: $(free -g | awk '/Mem/ {print $2}') GiB; compiler: $(c++ --version | head -1)"
echo "- load at the start: $(load)"
echo

# --- Division throughput --------------------------------------------------------------------
if want div; then
gbench "$bench/divisionBench" --benchmark_repetitions="$reps" >"$work/div.csv" || true
echo "## Division throughput (bench/divisionBench, $reps repetitions, CPU time)"
echo
echo "| instructions | time per double division | floor of the exact sweep per pair (2 divisions) |"
echo "|---|---|---|"
for target in scalar sse2 avx2 avx512; do
  per="$(column "$work/div.csv" "divide/$target\"" per_division | awk 'NF && $1 > 0 {print $1 * 1e9}' | show ns)"
  floor="$(column "$work/div.csv" "divide/$target\"" floor_per_pair | awk 'NF && $1 > 0 {print $1 * 1e9}' | show ns)"
  [ "$per" = - ] && continue
  echo "| $target | $per | $floor |"
done
echo
echo "(\`$bench/divisionBench --benchmark_repetitions=$reps\`; load $(load))"
echo
fi

# --- Sweeps -----------------------------------------------------------------------------------
if want sweep; then
# nx ny method dense threads (01: one thread and all cores; 0: all cores only, where one thread
# takes many seconds)
sweepCases=(
  "64 64 0 0 01" "64 64 1 0 01" "64 64 2 0 01"
  "128 128 0 0 01" "128 128 1 0 01" "128 128 2 0 01"
  "128 128 1 1 01"
  "335 200 0 0 0" "335 200 1 0 01" "335 200 2 0 01"
  "335 200 1 1 0"
  "512 512 1 0 0" "512 512 2 0 01"
  "2048 2048 2 0 0"
)
filter=""
for c in "${sweepCases[@]}"; do
  read -r nx ny method dense threads <<<"$c"
  filter+="${filter:+|}^sweep/nx:$nx/ny:$ny/method:$method/threads:[$threads]/pot:[01]/dense:$dense/exclude:0/"
done
OMP_NUM_THREADS="$cores" "$bench/sweepBench" --benchmark_filter="$filter" \
  --benchmark_repetitions="$reps" --benchmark_enable_random_interleaving=true \
  --benchmark_format=csv 2>/dev/null | grep -v '_mean\|_median\|_stddev\|_cv' >"$work/sweep.csv"
methods=(literal exact fft)
echo "## Sweeps (bench/sweepBench, $reps interleaved repetitions)"
echo
echo "Sweep time, 10-value records (\`twistMap\`) and 18-value records (\`twistMapRef\`); per pair"
echo "on one thread for the 10-value records. AR: synthetic active region (15 % admitted), HMI:"
echo "the 335 x 200 SHARP 6060 tables at 50 G, dense: every footpoint admitted."
echo
echo "| grid | method | threads | 10 values | 18 values | per pair, 10 values |"
echo "|---|---|---|---|---|---|"
for c in "${sweepCases[@]}"; do
  read -r nx ny method dense _ <<<"$c"
  name="$nx x $ny"
  if [ "$nx" = 335 ]; then name+=" HMI"; elif [ "$dense" = 1 ]; then name+=" dense"; else name+=" AR"; fi
  [ "$dense" = 1 ] && [ "$nx" = 335 ] && name="335 x 200 dense"
  for threads in 1 0; do
    base="sweep/nx:$nx/ny:$ny/method:$method/threads:$threads"
    obs="$(millis "$work/sweep.csv" "$base/pot:0/dense:$dense/exclude:0/" | show ms)"
    [ "$obs" = - ] && continue
    pot="$(millis "$work/sweep.csv" "$base/pot:1/dense:$dense/exclude:0/" | show ms)"
    pair="-"
    [ "$threads" = 1 ] && pair="$(column "$work/sweep.csv" "$base/pot:0/dense:$dense/exclude:0/" per_pair |
      awk '{print $1 * 1e9}' | show ns)"
    echo "| $name | ${methods[$method]} | $([ "$threads" = 1 ] && echo 1 || echo "$cores") | $obs | $pot | $pair |"
  done
done
echo
echo "(\`OMP_NUM_THREADS=$cores $bench/sweepBench --benchmark_filter='<case>' --benchmark_repetitions=$reps"
echo "--benchmark_enable_random_interleaving=true\`; load $(load))"
echo
fi

# --- Scaling ----------------------------------------------------------------------------------
if want scaling; then
echo "## Parallel scaling of the exact sweep against the cores' own ceiling"
echo
for size in "128 128 0" "335 200 0"; do
  echo '```'
  echo "\$ tools/scalingCeiling.sh $build 3 \"$size\" 8"
  bash "$top/tools/scalingCeiling.sh" "$build" 3 "$size" 8
  echo '```'
done
echo
fi

# --- Whole runs on the HMI tables -------------------------------------------------------------
if want whole && [ -f "$data/bz.txt" ]; then
  echo "## Whole runs on the HMI tables (default threads, $reps interleaved runs, wall time)"
  echo
  inputs=("$data/vx.txt" "$data/vy.txt" "$data/vz.txt" "$data/bx.txt" "$data/by.txt" "$data/bz.txt"
    335 200 0.36333691274830726 0.3626026240773339 50)
  for ((r = 0; r < reps; r++)); do
    for program in twistMap twistMapRef; do
      extra=()
      [ "$program" = twistMapRef ] && extra=("$data/bxpot.txt" "$data/bypot.txt")
      for method in literal exact fft; do
        /usr/bin/time -f "%e" -o "$work/t" "$apps/$program" --method "$method" "${inputs[@]}" \
          "${extra[@]}" "$work/map.txt" >/dev/null 2>&1
        cat "$work/t" >>"$work/whole-$program-$method"
      done
    done
  done
  echo "| program | literal | exact | fft |"
  echo "|---|---|---|---|"
  for program in twistMap twistMapRef; do
    echo "| $program | $(show s <"$work/whole-$program-literal") | $(show s <"$work/whole-$program-exact") | $(show s <"$work/whole-$program-fft") |"
  done
  echo
  echo "(\`$apps/twistMap --method M <the HMI tables> 335 200 0.36333691274830726 0.3626026240773339 50 map.txt\`; load $(load))"
  echo

  # The default thread count on a shared machine: runs interleaved with a busy period.
  for ((r = 0; r < 4 * reps; r++)); do
    busy=$((r % 2 == 0 ? 0 : 4))
    /usr/bin/time -f "%e" -o "$work/t" bash "$top/tools/busyRun.sh" "$busy" "$apps/twistMap" \
      --method exact "${inputs[@]}" "$work/map.txt" >/dev/null 2>&1
    # busyRun waits half a second before the command.
    awk '{print $1 - 0.5}' "$work/t" >>"$work/default-$busy"
  done
  echo "Default threads, exact \`twistMap\` on the HMI tables, $((2 * reps)) runs as the machine is and $((2 * reps)) with 4"
  echo "more cores kept busy (\`tools/busyRun.sh 4 ...\`), interleaved: $(show s <"$work/default-0") and $(show s <"$work/default-4");"
  cat "$work/default-0" "$work/default-4" | stats | awk '{printf "slowest of all over the median of all: %.2f.\n", $3 / $1}'
  echo
fi

# --- Large grids ------------------------------------------------------------------------------
if want large; then
echo "## Large grids, whole --method fft runs (text and FITS tables and maps)"
echo
for size in 2048 4096; do
  folder="/tmp/twist-large-$size"
  if [ ! -f "$folder/bypot.fits" ]; then
    /usr/bin/python3 "$top/tools/largeTables.py" "$folder" "$size" "$size" --fits >/dev/null
  fi
done
for ((r = 0; r < 3; r++)); do
  for size in 2048 4096; do
    d="/tmp/twist-large-$size"
    cell="$(awk -v n="$size" 'BEGIN {printf "%.17g", 0.36 * (n - 1) / n}')"
    for format in text fits; do
      ext=txt
      [ "$format" = fits ] && ext=fits
      for program in twistMap twistMapRef; do
        extra=()
        [ "$program" = twistMapRef ] && extra=("$d/bxpot.$ext" "$d/bypot.$ext")
        rm -f "$work/map.$ext"
        /usr/bin/time -f "%e %M" -o "$work/t" "$apps/$program" --method fft --map-format "$format" \
          "$d/vx.$ext" "$d/vy.$ext" "$d/vz.$ext" "$d/bx.$ext" "$d/by.$ext" "$d/bz.$ext" \
          "$size" "$size" "$cell" "$cell" 50 "${extra[@]}" "$work/map.$ext" >/dev/null 2>&1
        cat "$work/t" >>"$work/large-$program-$size-$format"
        rm -f "$work/map.$ext"
      done
    done
  done
done
echo "| program | grid | tables and map | time | peak memory |"
echo "|---|---|---|---|---|"
for size in 2048 4096; do
  for format in text fits; do
    for program in twistMap twistMapRef; do
      f="$work/large-$program-$size-$format"
      echo "| $program | $size x $size | $format | $(awk '{print $1}' "$f" | show s) | $(awk '{print $2 / 1048576}' "$f" | show GiB) |"
    done
  done
done
echo
echo "(tables from \`tools/largeTables.py /tmp/twist-large-N N N --fits\`; \`$apps/twistMap --method fft"
echo "--map-format text|fits <tables> N N <cell> <cell> 50 map\`, 3 interleaved runs, the map on $(df --output=source "$work" | tail -1) and"
echo "synced; peak memory the largest resident set; load $(load))"
echo
fi

# --- Busy cores -------------------------------------------------------------------------------
if want busy; then
echo "## Sweeps with other cores busy"
echo
echo '```'
echo "\$ tools/busySweeps.sh $build $reps"
bash "$top/tools/busySweeps.sh" "$build" "$reps"
echo '```'
echo
fi

# --- Field module -----------------------------------------------------------------------------
if want field; then
echo "## The gridded-field module (bench/fieldBench, $reps repetitions)"
echo
gbench "$bench/fieldBench" --benchmark_repetitions="$reps" \
  --benchmark_filter='^field(Trilinear|Current|Tricubic)/|Batch' >"$work/field.csv" || true
echo "| benchmark | time per call or batch |"
echo "|---|---|"
for name in $(awk -F, 'NR > 1 {gsub(/"/, "", $1); print $1}' "$work/field.csv" | sort -u); do
  echo "| $name | $(millis "$work/field.csv" "^\"$name\"" | awk '{print $1 * 1e6}' | show ns) |"
done
echo
echo "(\`$bench/fieldBench --benchmark_filter='^field(Trilinear|Current|Tricubic)/|Batch' --benchmark_repetitions=$reps\`; load $(load))"
echo
fi

# --- Velocity fit -----------------------------------------------------------------------------
if want flow; then
echo "## DAVE4VM velocities (bench/flowBench, $reps repetitions)"
echo
gbench "$bench/flowBench" --benchmark_repetitions="$reps" --benchmark_filter='nx:335/ny:200' >"$work/flow.csv" || true
echo "| benchmark | time |"
echo "|---|---|"
for name in $(awk -F, 'NR > 1 {gsub(/"/, "", $1); print $1}' "$work/flow.csv" | sort -u); do
  echo "| $name | $(millis "$work/flow.csv" "^\"$name\"" | show ms) |"
done
echo
echo "(\`$bench/flowBench --benchmark_filter='nx:335/ny:200' --benchmark_repetitions=$reps\`; load $(load))"
fi

# --- Time series ------------------------------------------------------------------------------
python="$build/python"
[ -d "$python/twistmap" ] || python="$top/build/dev/python"
if want series && [ -d "$python/twistmap" ]; then
  echo "## Time series (the bundled SHARP records, two pairs)"
  echo
  for ((r = 0; r < reps; r++)); do
    for reference in none potential; do
      PYTHONPATH="$python:$top/python" /usr/bin/python3 - "$top/examples/sharp-6060" "$reference" \
        >>"$work/series-$reference" <<'PY'
import sys, time, warnings
import twistmap
warnings.simplefilter("ignore")
extra = {"reference": "potential"} if sys.argv[2] == "potential" else {}
start = time.perf_counter()
twistmap.series(sys.argv[1], window=15, threshold=50, **extra)
print((time.perf_counter() - start) / 2)
PY
    done
  done
  echo "| series | time per pair |"
  echo "|---|---|"
  echo "| literature road (helicity_flux), default | $(show s <"$work/series-none") |"
  echo "| with the potential reference | $(show s <"$work/series-potential") |"
  echo
  echo "(\`twistmap.series('examples/sharp-6060', window=15, threshold=50[, reference='potential'])\`"
  echo "over its 2 pairs: reading, DAVE4VM, the sums, the rates; $reps runs; load $(load))"
  echo
fi
