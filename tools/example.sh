#!/usr/bin/env bash
# Installs the dependencies, builds the programs and maps the bundled example.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
bash "$top/tools/setup.sh"
build="$top/build/release"
cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=Release -DTWIST_BUILD_TESTS=OFF
cmake --build "$build" -j "$(nproc)" --target twistMap twistMapRef
ex="$top/examples"
out="$top/out"
mkdir -p "$out"
# 64 x 48 cells of 1 Mm; the cell sizes below make the map spacing exactly 1 Mm.
"$build/apps/twistMap" "$ex/vx.txt" "$ex/vy.txt" "$ex/vz.txt" "$ex/bx.txt" "$ex/by.txt" \
  "$ex/bz.txt" 64 48 0.984375 0.9791666666666666 10 "$out/example-map.txt"
"$build/apps/twistMapRef" "$ex/vx.txt" "$ex/vy.txt" "$ex/vz.txt" "$ex/bx.txt" "$ex/by.txt" \
  "$ex/bz.txt" 64 48 0.984375 0.9791666666666666 10 "$ex/bxpot.txt" "$ex/bypot.txt" \
  "$out/example-map-ref.txt"
echo "maps written to $out/example-map.txt and $out/example-map-ref.txt"
# The Python package on the same tables: the module built in the same folder and imported from
# the build tree, the picture drawn from the observed-field maps.
cmake -S "$top" -B "$build" -DTWIST_BUILD_PYTHON=ON
cmake --build "$build" -j "$(nproc)" --target twistmapCore
PYTHONPATH="$build/python:$top/python" /usr/bin/python3 - "$ex" "$out/example-map.png" <<'PYTHON'
import sys
import twistmap
ex, picture = sys.argv[1:]
tables = [twistmap.read_table("%s/%s.txt" % (ex, c), (48, 64))
          for c in ("vx", "vy", "vz", "bx", "by", "bz")]
maps = twistmap.winding_maps(*tables, cell_size=(0.984375, 0.9791666666666666), threshold=10,
                             units={"field": "G", "velocity": "km/s", "length": "Mm"})
twistmap.plot(maps, which=["bz", "helicity_footpoint", "winding_footpoint", "helicity_aligned"],
              path=picture)
print("the programs' map: helicity_footpoint rate %.4g Mx2/s"
      % maps.rates["helicity_footpoint"].to_value("Mx2 / s"))
flux = twistmap.helicity_flux(*tables, spacing=1.0, threshold=10)
print("the literature's helicity flux: dH/dt %.4g Mx2/s (shear %.4g, emergence %.4g)"
      % (flux.rate.value, flux.rate_shear.value, flux.rate_emergence.value))
PYTHON
echo "picture written to $out/example-map.png"
# A series of three real SHARP records (HARP 6060, 12 minutes apart): the DAVE4VM velocity of
# each pair, its maps, the helicity and winding rates and their accumulation.
PYTHONPATH="$build/python:$top/python" /usr/bin/python3 -m twistmap series "$ex/sharp-6060" \
  --window 15 --threshold 50 --out "$out/sharp-6060-series.nc" --png "$out/sharp-6060-series.png"
