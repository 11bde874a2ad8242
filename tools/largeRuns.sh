#!/usr/bin/env bash
# Times whole --method fft runs of both map programs on large synthetic grids (tables made by
# tools/largeTables.py in /tmp, once per size) and gives each run's wall time and peak memory
# (/usr/bin/time's maximum resident set), repetitions interleaved; then the median and range of
# each case. The map is written to /tmp and removed before each run, so that replacing an old
# one is not timed.
# usage: tools/largeRuns.sh [build] [repetitions] [sizes...]   (default build/release, 3,
#        2048 4096)
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$top/build/release}"
repetitions="${2:-3}"
shift $(($# > 2 ? 2 : $#))
sizes=("$@")
[ ${#sizes[@]} -eq 0 ] && sizes=(2048 4096)
work="$(mktemp -d /tmp/largeRuns.XXXXXX)"
trap 'rm -rf "$work"' EXIT

echo "machine: $(nproc) cores, $(free -g | awk '/Mem/ {print $2}') GiB; load before: $(cut -d' ' -f1-3 /proc/loadavg)"
for size in "${sizes[@]}"; do
  folder="/tmp/twist-large-$size"
  if [ ! -f "$folder/bypot.txt" ]; then
    /usr/bin/python3 "$top/tools/largeTables.py" "$folder" "$size" "$size" >/dev/null
  fi
done
for ((r = 0; r < repetitions; r++)); do
  for size in "${sizes[@]}"; do
    d="/tmp/twist-large-$size"
    cell="$(awk -v n="$size" 'BEGIN {printf "%.17g", 0.36 * (n - 1) / n}')"
    inputs="$d/vx.txt $d/vy.txt $d/vz.txt $d/bx.txt $d/by.txt $d/bz.txt $size $size $cell $cell 50"
    for program in twistMap twistMapRef; do
      extra=""
      [ "$program" = twistMapRef ] && extra="$d/bxpot.txt $d/bypot.txt"
      rm -f "$work/map.txt"
      /usr/bin/time -f "%e %M" -o "$work/time" "$build/apps/$program" --method fft $inputs $extra \
        "$work/map.txt" >/dev/null
      echo "$(cat "$work/time")" >>"$work/$program-$size"
    done
  done
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-12s %6s %26s %30s\n' program size "wall (s): median [range]" "peak RSS (GiB): median [range]"
for size in "${sizes[@]}"; do
  for program in twistMap twistMapRef; do
    stats() { # column of $work/$program-$size: median low high
      awk -v c="$1" '{print $c}' "$work/$program-$size" | sort -g |
        awk '{v[NR] = $1} END {m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2;
               print m, v[1], v[NR]}'
    }
    read -r wall wallLow wallHigh < <(stats 1)
    read -r rss rssLow rssHigh < <(stats 2)
    printf '%-12s %6s %8.2f [%6.2f, %6.2f] %12.2f [%5.2f, %5.2f]\n' "$program" "$size" "$wall" \
      "$wallLow" "$wallHigh" "$(awk -v k="$rss" 'BEGIN {print k / 1048576}')" \
      "$(awk -v k="$rssLow" 'BEGIN {print k / 1048576}')" \
      "$(awk -v k="$rssHigh" 'BEGIN {print k / 1048576}')"
  done
done
