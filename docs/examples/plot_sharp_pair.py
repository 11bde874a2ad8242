"""
A SHARP pair: DAVE4VM velocities and the helicity flux density
==============================================================

Two SHARP records of active region 6060 bundled in ``examples/sharp-6060/``, 720 s apart. The
velocities come from DAVE4VM (Schuck 2008) with a 15-pixel window; the maps are then swept on
the time-centred field, with only each target left out of its sums.
"""
import os

import numpy as np

import twistmap

folder = os.path.join(os.getcwd(), os.pardir, os.pardir, "examples", "sharp-6060")
first = twistmap.sharp.load(os.path.join(folder, "hmi.sharp_cea_720s.6060.20151030_000000_TAI"))
second = twistmap.sharp.load(os.path.join(folder, "hmi.sharp_cea_720s.6060.20151030_001200_TAI"))
print(first)

vx, vy, vz = twistmap.dave4vm(first, second, window=15)
solved = np.isfinite(vx.value)
print("solved pixels: %d of %d" % (solved.sum(), solved.size))

# %%
# Unsolved pixels (the border of ``window // 2 + 2`` pixels, weak and singular windows) are NaN.
# The programs' sums take no NaN, so this example gives them no motion there; the time-centred
# field is the mean of the two records.
bx, by, bz = ((getattr(first, c) + getattr(second, c)) / 2 for c in ("bx", "by", "bz"))
velocity = [np.where(solved, v, 0 * v.unit) for v in (vx, vy, vz)]
maps = twistmap.winding_maps(*velocity, bx, by, bz, spacing=first.spacing, threshold=50,
                             exclude="target")
print("dH/dt:", maps.rates["helicity_footpoint"].to("Mx2 / s"))
figure = twistmap.plot(maps, which=["bz", "helicity_footpoint"])
