#!/usr/bin/env bash
# Installs the dependencies, builds the project with its tests and runs them all.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
bash "$top/tools/setup.sh"
build="$top/build/dev"
data_dir=""
[ -d "$top/../shared/data" ] && data_dir="$(cd "$top/../shared/data" && pwd)"
cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=Release -DTWIST_BUILD_TESTS=ON \
  -DTWIST_WARNINGS_AS_ERRORS=ON -DTWIST_DATA_DIR="$data_dir"
cmake --build "$build" -j "$(nproc)"
cd "$build"
ctest --output-on-failure -j "$(nproc)"
