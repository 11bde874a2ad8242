#!/usr/bin/env bash
# The package installed as a user installs it: a virtual environment over Debian's packages and
# pip, offline and without build isolation, from a copy of the source tree (so that the build
# leaves nothing in it); then the bundled example mapped by the installed package, outside the
# source tree, must give the stored maps byte for byte.
# usage: python/tests/installTest.sh <source folder> <scratch folder> [python]
set -euo pipefail
source="$1"
work="$2"
python="${3:-/usr/bin/python3}"
rm -rf "$work"
mkdir -p "$work/src" "$work/run"
tar -C "$source" --exclude=./build --exclude=./out --exclude=./.git --exclude='*.egg-info' \
  --exclude=__pycache__ -cf - . | tar -C "$work/src" -xf -
"$python" -m venv --system-site-packages "$work/env"
CMAKE_BUILD_PARALLEL_LEVEL="$(nproc)" "$work/env/bin/pip" install --no-build-isolation \
  --no-index --no-cache-dir --quiet "$work/src"
cd "$work/run"
"$work/env/bin/python" - "$source" "$work" <<'PYTHON'
import filecmp, os, sys
import twistmap
source, work = sys.argv[1], sys.argv[2]
assert twistmap.__file__.startswith(os.path.join(work, "env")), twistmap.__file__
ex = os.path.join(source, "examples")
t = {n: twistmap.read_table(os.path.join(ex, n + ".txt"), (48, 64))
     for n in ("vx", "vy", "vz", "bx", "by", "bz", "bxpot", "bypot")}
components = [t[n] for n in ("vx", "vy", "vz", "bx", "by", "bz")]
cells = (0.984375, 0.9791666666666666)
for name, extra in (("example-map.txt", {}),
                    ("example-map-ref.txt", dict(bxpot=t["bxpot"], bypot=t["bypot"]))):
    twistmap.winding_maps(*components, cell_size=cells, threshold=10, **extra).write(name)
    stored = os.path.join(source, "tests", "data", name)
    if not filecmp.cmp(name, stored, shallow=False):
        sys.exit("the installed package's %s differs from %s" % (name, stored))
print("installed twistmap %s maps the example as stored" % twistmap.__version__)
PYTHON
"$work/env/bin/twistmap" --help > /dev/null
