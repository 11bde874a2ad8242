#!/usr/bin/env bash
# Builds the libFuzzer targets (preset fuzz, clang) and runs each one for a fixed time on its
# seed corpus, tests/fuzz/corpus/<target>/ (copied, so the committed corpus stays as it is).
# usage: tools/fuzz.sh [seconds per target]   (default 30)
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${1:-30}"
bash "$top/tools/setup.sh"
cd "$top"
cmake --preset fuzz
cmake --build --preset fuzz -j "$(nproc)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
status=0
for corpus in "$top"/tests/fuzz/corpus/*/; do
  name="$(basename "$corpus")"
  target="$top/build/fuzz/tests/fuzz/$name"
  if [ ! -x "$target" ]; then
    echo "fuzz: no target $name for corpus $corpus" >&2
    status=1
    continue
  fi
  cp -r "$corpus" "$work/$name"
  echo "fuzz: $name for $seconds s"
  (cd "$work" && "$target" -max_total_time="$seconds" -print_final_stats=1 "$work/$name") ||
    status=1
done
exit $status
