"""
The analytic bipole: the programs' maps from Python
===================================================

The bundled example of ``examples/``: a 64 x 48 bipole whose positive polarity rotates rigidly
and whose negative one is carried by a shear flow (``tools/makeExample.py``). Read with the
programs' table reader and swept with their cell sizes, the maps are the programs' doubles, bit
for bit; the picture shows ``bz`` and the footpoint helicity flux density (column 6 of the
``twistMap`` map).
"""
import os

import numpy as np

import twistmap

examples = os.path.join(os.getcwd(), os.pardir, os.pardir, "examples")
nx, ny = 64, 48
tables = {name: twistmap.read_table(os.path.join(examples, name + ".txt"), (ny, nx))
          for name in ("vx", "vy", "vz", "bx", "by", "bz")}

# The cell sizes of examples/info.txt give a map spacing of exactly 1 Mm.
maps = twistmap.winding_maps(*(tables[n] for n in ("vx", "vy", "vz", "bx", "by", "bz")),
                             cell_size=(0.984375, 0.9791666666666666),
                             units={"field": "G", "velocity": "km/s", "length": "Mm"})
print(maps)
print("spacing:", maps.spacing)
print("dH/dt (rowcol, the programs' rule):", maps.rates["helicity_footpoint"].to("Mx2 / s"))

# %%
# The same sums with only the target itself left out (``exclude="target"``), the discrete form
# of the helicity flux density of Pariat et al. (2005). The rows and columns through each target
# carry a share of the total that does not shrink as the grid is refined.
target = twistmap.winding_maps(*(tables[n] for n in ("vx", "vy", "vz", "bx", "by", "bz")),
                               cell_size=(0.984375, 0.9791666666666666), exclude="target",
                               units={"field": "G", "velocity": "km/s", "length": "Mm"})
print("dH/dt (target):", target.rates["helicity_footpoint"].to("Mx2 / s"))
assert np.all(np.isfinite(target["helicity_footpoint"]))

# %%
# The picture: a diverging colour map centred on zero, limits at the 99th percentile of
# the magnitudes, contours of both polarities of ``bz``.
figure = twistmap.plot(maps, which=["bz", "helicity_footpoint"])
