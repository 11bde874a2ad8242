#!/usr/bin/env bash
# Installs the dependencies, builds the project with its tests and runs them all (C++ and
# Python suites, through CTest), on one of the presets of CMakePresets.json.
# usage: tools/test.sh [dev|clang|asan|tsan]   (default dev)
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
preset="${1:-dev}"
bash "$top/tools/setup.sh"
cd "$top"
cmake --preset "$preset"
cmake --build --preset "$preset" -j "$(nproc)"
ctest --preset "$preset" -j "$(nproc)"
