#!/usr/bin/env bash
# Runs both map programs of two builds on the bundled example and, when present, the HMI tables
# beside the checkout, for every method and both exclusion rules, and checks that the maps
# (written with 17 digits, so every double counts) and the standard output are the same bytes.
# For a change that must not move a single bit: build the commit before it in another folder.
# usage: tools/sameRuns.sh reference-build build [threads]   (default: the default thread count)
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
reference="$1"
build="$2"
threads=()
[ $# -ge 3 ] && threads=(--threads "$3")
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# shellcheck source=tools/runCases.sh
source "$top/tools/runCases.sh"

differ=0
runs=0
for c in "${cases[@]}"; do
  read -r name dir nx ny cx cy threshold <<<"$c"
  inputs="$dir/vx.txt $dir/vy.txt $dir/vz.txt $dir/bx.txt $dir/by.txt $dir/bz.txt $nx $ny $cx $cy $threshold"
  for program in twistMap twistMapRef; do
    extra=""
    [ "$program" = twistMapRef ] && extra="$dir/bxpot.txt $dir/bypot.txt"
    for method in literal exact fft; do
      for rule in rowcol target; do
        for side in reference build; do
          folder="$reference"
          [ "$side" = build ] && folder="$build"
          "$folder/apps/$program" --method "$method" --exclude "$rule" --precision 17 \
            ${threads[@]+"${threads[@]}"} $inputs $extra "$work/$side.map" >"$work/$side.out" \
            2>"$work/$side.err" || echo "exit status $?" >>"$work/$side.out"
        done
        runs=$((runs + 1))
        if cmp -s "$work/reference.map" "$work/build.map" &&
          cmp -s "$work/reference.out" "$work/build.out"; then
          echo "same       $name $program $method $rule"
        else
          echo "DIFFERENT  $name $program $method $rule"
          differ=$((differ + 1))
        fi
      done
    done
  done
done
echo "$((runs - differ)) passed, $differ failed"
[ "$differ" -eq 0 ]
