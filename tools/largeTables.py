#!/usr/bin/env python3
"""Writes the eight component tables of a synthetic active region of any size, for timing whole
runs of the map programs on large (full-disk sized) grids.

Two polarities of about 2 kG in a weak noisy background, twisted horizontal field, a rotating
and a sheared flow, the potential reference at 0.8 of the horizontal field. Velocities are
written with 17 significant digits and the field with 6 decimals, as real tables are. Needs
Debian's /usr/bin/python3 with python3-numpy. Write the tables outside the checkout (/tmp).

With --fits, each table is also written as a FITS image (<name>.fits, big-endian doubles of
the values the text gives), which the programs read as they read the text.

usage: largeTables.py folder nx ny [seed] [--fits]
prints the map programs' grid arguments: nx ny cellSizeX cellSizeY threshold
"""
import os
import sys

import numpy as np


def tables(nx, ny, seed):
    rng = np.random.default_rng(seed)
    j, i = np.mgrid[0:ny, 0:nx].astype(np.float64)  # [j, i]: the x index fastest when flattened
    cx1, cx2, cy, w = 0.35 * nx, 0.65 * nx, 0.5 * ny, 0.08 * nx
    g1 = np.exp(-((i - cx1) ** 2 + (j - cy) ** 2) / (w * w))
    g2 = np.exp(-((i - cx2) ** 2 + (j - cy) ** 2) / (w * w))
    noise = lambda: rng.random((ny, nx)) - 0.5  # noqa: E731
    t = {}
    t["bz"] = 2000.0 * (g1 - g2) + 20.0 * noise()
    t["bx"] = 300.0 * (i - cx1) / w * g1 + 10.0 * noise()
    t["by"] = 300.0 * (j - cy) / w * (g1 - g2) + 10.0 * noise()
    t["vx"] = -0.3 * (j - cy) / w * g1 + 0.2 * (j - cy) / w * g2
    t["vy"] = 0.3 * (i - cx1) / w * g1 + 0.05 * noise()
    t["vz"] = 0.1 * g1 + 0.02 * noise()
    t["bxpot"] = 0.8 * t["bx"]
    t["bypot"] = 0.8 * t["by"]
    return t


def main():
    arguments = [a for a in sys.argv[1:] if a != "--fits"]
    if len(arguments) not in (3, 4):
        sys.exit(__doc__.strip().splitlines()[-2])
    folder, nx, ny = arguments[0], int(arguments[1]), int(arguments[2])
    seed = int(arguments[3]) if len(arguments) == 4 else 6060
    os.makedirs(folder, exist_ok=True)
    for name, values in tables(nx, ny, seed).items():
        fmt = "%.17g" if name.startswith("v") else "%.6f"
        path = os.path.join(folder, name + ".txt")
        np.savetxt(path, values.reshape(-1), fmt=fmt)
        if "--fits" in sys.argv:
            from astropy.io import fits
            read = np.loadtxt(path).reshape(ny, nx)
            fits.PrimaryHDU(read.astype(">f8")).writeto(os.path.join(folder, name + ".fits"),
                                                        overwrite=True)
    cell = 0.36
    print(nx, ny, repr(cell * (nx - 1) / nx), repr(cell * (ny - 1) / ny), 50)


if __name__ == "__main__":
    main()
