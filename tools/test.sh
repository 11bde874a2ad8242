#!/usr/bin/env bash
# Installs the dependencies, builds the project with its tests and runs them all.
# usage: tools/test.sh [asan]   (asan: the same suite built with address and UB sanitizers)
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
bash "$top/tools/setup.sh"
data_dir=""
[ -d "$top/../shared/data" ] && data_dir="$(cd "$top/../shared/data" && pwd)"
if [ "${1:-}" = "asan" ]; then
  build="$top/build/asan"
  flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DTWIST_SANITIZE=address,undefined)
else
  build="$top/build/dev"
  flags=(-DCMAKE_BUILD_TYPE=Release -DTWIST_WARNINGS_AS_ERRORS=ON)
fi
cmake -S "$top" -B "$build" -DTWIST_BUILD_TESTS=ON -DTWIST_DATA_DIR="$data_dir" "${flags[@]}"
cmake --build "$build" -j "$(nproc)"
cd "$build"
ctest --output-on-failure -j "$(nproc)"
