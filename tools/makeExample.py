#!/usr/bin/env python3
"""Writes the bundled example: a 64 x 48 bipole whose positive polarity rotates rigidly while the
negative one is carried by a shear flow.

The field is that of two magnetic charges of opposite sign buried at depth h below the surface,
which is a potential field; its horizontal part at z = 0 is written as bxpot/bypot. The observed
horizontal field adds a twist, an azimuthal field around the rotating polarity. Units: field in
G, velocity in km/s, cells of 1 Mm. Every table holds one number per line, x index fastest.

usage: makeExample.py [folder]   (default: examples/ beside this tool's folder)
"""
import math
import os
import sys

NX, NY = 64, 48
CELL = 1.0                       # Mm
DEPTH = 6.0                      # Mm, depth of both charges
CHARGE = 36000.0                 # G Mm^2: |bz| peaks near CHARGE / DEPTH**2 = 1000 G
POSITIVE = (20.0, 24.0)          # rotating polarity
NEGATIVE = (44.0, 24.0)          # sheared polarity
OMEGA = 0.05                     # (km/s) per Mm: rigid rotation of the positive spot, v = OMEGA r
SHEAR = 0.08                     # (km/s) per Mm: shear across the negative spot
TWIST = 0.4                      # azimuthal field per unit radius around the positive spot
SPOT = 5.0                       # Mm: radius of the moving regions
UPFLOW = 0.05                    # km/s: gentle emergence under the positive spot


def charge_field(x, y, cx, cy, q):
    """Field at (x, y, 0) of a charge q buried at (cx, cy, -DEPTH)."""
    rx, ry, rz = x - cx, y - cy, DEPTH
    r3 = (rx * rx + ry * ry + rz * rz) ** 1.5
    return q * rx / r3, q * ry / r3, q * rz / r3


def window(x, y, cx, cy):
    """Smooth cap, 1 at the centre of a spot and 0 well outside it."""
    r2 = (x - cx) ** 2 + (y - cy) ** 2
    return math.exp(-r2 / (SPOT * SPOT))


def sample(i, j):
    x, y = i * CELL, j * CELL
    p = charge_field(x, y, POSITIVE[0], POSITIVE[1], CHARGE)
    n = charge_field(x, y, NEGATIVE[0], NEGATIVE[1], -CHARGE)
    bxpot, bypot, bz = p[0] + n[0], p[1] + n[1], p[2] + n[2]
    wp = window(x, y, *POSITIVE)
    wn = window(x, y, *NEGATIVE)
    dxp, dyp = x - POSITIVE[0], y - POSITIVE[1]
    bx = bxpot - TWIST * dyp * wp * 100.0
    by = bypot + TWIST * dxp * wp * 100.0
    vx = -OMEGA * dyp * wp + SHEAR * (y - NEGATIVE[1]) * wn
    vy = OMEGA * dxp * wp
    vz = UPFLOW * wp
    return {"vx": vx, "vy": vy, "vz": vz, "bx": bx, "by": by, "bz": bz,
            "bxpot": bxpot, "bypot": bypot}


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, os.pardir, "examples")
    os.makedirs(folder, exist_ok=True)
    names = ["vx", "vy", "vz", "bx", "by", "bz", "bxpot", "bypot"]
    columns = {name: [] for name in names}
    for j in range(NY):
        for i in range(NX):
            values = sample(i, j)
            for name in names:
                columns[name].append(values[name])
    for name in names:
        with open(os.path.join(folder, name + ".txt"), "w") as out:
            out.write("".join(repr(v) + "\n" for v in columns[name]))
    with open(os.path.join(folder, "info.txt"), "w") as out:
        out.write("nx %d\nny %d\ncell_size_Mm %r\n" % (NX, NY, CELL))
        out.write("cellSizeX_for_true_spacing %r\n" % (CELL * (NX - 1) / NX))
        out.write("cellSizeY_for_true_spacing %r\n" % (CELL * (NY - 1) / NY))
        out.write("units v km/s, b G, cell Mm\n")


if __name__ == "__main__":
    main()
