#!/usr/bin/env bash
# Maps the bundled example with both programs and every exact method and compares each map with
# the stored one (tests/data), record by record, through tools/compareMaps.py: any change of a
# printed number fails. The map under the target rule (--exclude target) must match its stored
# one byte for byte.
# usage: tests/apps/goldenMaps.sh <twistMap> <twistMapRef> <python> <scratch folder>
set -euo pipefail
top="$(cd "$(dirname "$0")/../.." && pwd)"
twistMap="$1"
twistMapRef="$2"
python="$3"
scratch="$4"
rm -rf "$scratch"
mkdir -p "$scratch"
ex="$top/examples"
tables=("$ex/vx.txt" "$ex/vy.txt" "$ex/vz.txt" "$ex/bx.txt" "$ex/by.txt" "$ex/bz.txt")
grid=(64 48 0.984375 0.9791666666666666 10)
for method in literal exact; do
  "$twistMap" --method "$method" "${tables[@]}" "${grid[@]}" "$scratch/map-$method.txt" > /dev/null
  "$python" "$top/tools/compareMaps.py" "$top/tests/data/example-map.txt" "$scratch/map-$method.txt"
  "$twistMapRef" --method "$method" "${tables[@]}" "${grid[@]}" "$ex/bxpot.txt" "$ex/bypot.txt" \
    "$scratch/ref-$method.txt" > /dev/null
  "$python" "$top/tools/compareMaps.py" "$top/tests/data/example-map-ref.txt" \
    "$scratch/ref-$method.txt"
  "$twistMap" --method "$method" --exclude target "${tables[@]}" "${grid[@]}" \
    "$scratch/target-$method.txt" > /dev/null
  cmp "$top/tests/data/example-map-target.txt" "$scratch/target-$method.txt"
done
