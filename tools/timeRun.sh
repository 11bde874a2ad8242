#!/usr/bin/env bash
# Times whole program runs, each method in turn, on the bundled example and, when present, on
# the real HMI tables beside the checkout; compares every map with the literal method's.
# usage: tools/timeRun.sh [build-folder] [threads]   (default build/release, the programs' default
#        thread count: the idle cores)
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$top/build/release}"
threads="${2:-default}"
threadOption=()
[ "$threads" != default ] && threadOption=(--threads "$threads")
if [ ! -x "$build/apps/twistMap" ]; then
  cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=Release -DTWIST_BUILD_TESTS=OFF >/dev/null
  cmake --build "$build" -j "$(nproc)" --target twistMap twistMapRef >/dev/null
fi
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# shellcheck source=tools/runCases.sh
source "$top/tools/runCases.sh"

printf '%-10s %-12s %-8s %8s %10s %9s  %s\n' case program method threads "wall (s)" "RSS (MB)" "against literal"
for c in "${cases[@]}"; do
  read -r name dir nx ny cx cy threshold <<<"$c"
  inputs="$dir/vx.txt $dir/vy.txt $dir/vz.txt $dir/bx.txt $dir/by.txt $dir/bz.txt $nx $ny $cx $cy $threshold"
  for program in twistMap twistMapRef; do
    extra=""
    [ "$program" = twistMapRef ] && extra="$dir/bxpot.txt $dir/bypot.txt"
    for method in literal exact fft; do
      map="$work/$name-$program-$method.txt"
      if ! /usr/bin/time -f "%e %M" -o "$work/time" "$build/apps/$program" --method "$method" \
        ${threadOption[@]+"${threadOption[@]}"} $inputs $extra "$map" >"$work/err" 2>&1; then
        printf '%-10s %-12s %-8s %8s  (not available: %s)\n' "$name" "$program" "$method" \
          "$threads" "$(head -n 1 "$work/err")"
        continue
      fi
      read -r wall rss <"$work/time"
      verdict="-"
      if [ "$method" != literal ]; then
        # compareMaps.py exits 1 whenever a value differs; here only its summary line matters.
        verdict="$({ python3 "$top/tools/compareMaps.py" "$work/$name-$program-literal.txt" "$map" ||
          true; } | sed -n 2p | sed 's/printed entries that differ: //')"
      fi
      printf '%-10s %-12s %-8s %8s %10s %9.0f  %s\n' "$name" "$program" "$method" "$threads" \
        "$wall" "$((rss / 1024))" "$verdict"
    done
  done
done
