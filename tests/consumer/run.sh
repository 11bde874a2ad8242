#!/usr/bin/env bash
# Installs the build tree given into a fresh prefix, builds tests/consumer against it and runs
# it with the compiler that built the package. usage: tests/consumer/run.sh <build folder>
# <scratch folder> <C++ compiler> [sanitizers the package was built with]
set -euo pipefail
build="$1"
scratch="$2"
compiler="$3"
flags=""
[ -n "${4:-}" ] && flags="-fsanitize=$4"
here="$(cd "$(dirname "$0")" && pwd)"
rm -rf "$scratch"
cmake --install "$build" --prefix "$scratch/prefix" > /dev/null
cmake -S "$here" -B "$scratch/build" -DCMAKE_PREFIX_PATH="$scratch/prefix" \
  -DCMAKE_CXX_COMPILER="$compiler" -DCMAKE_CXX_FLAGS="$flags" > /dev/null
cmake --build "$scratch/build" > /dev/null
"$scratch/build/consumer"
