#!/usr/bin/python3
"""Horizontal components at z = 0 of the potential field that matches a bz table.

A command over twistmap.potential_field (python/twistmap/potential.py, where the method is
described): the bz table is zero padded PAD times per axis (4 by default) and transformed,
Bh^ = -i k Bz^ / |k|. Tables are the programs' component format: one number per line, x index
fastest; the outputs hold every double in full.

usage: potentialField.py bz.txt nx ny bxpot.txt bypot.txt [--pad PAD]
"""
import argparse
import os
import sys

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "python"))
from twistmap.potential import potential_field  # noqa: E402  (after the path above)


def read_table(path, nx, ny):
    """A table file as an (ny, nx) image indexed [j, i]."""
    values = np.loadtxt(path, dtype=np.float64, ndmin=1)
    if values.size != nx * ny:
        raise ValueError("%s holds %d values, the %d x %d grid has %d cells"
                         % (path, values.size, nx, ny, nx * ny))
    return values.reshape(ny, nx)


def write_table(path, image):
    """Writes an (ny, nx) image with x fastest, every double in full (reads back exactly)."""
    np.savetxt(path, image.reshape(-1), fmt="%.17g")


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("bz")
    parser.add_argument("nx", type=int)
    parser.add_argument("ny", type=int)
    parser.add_argument("bxpot")
    parser.add_argument("bypot")
    parser.add_argument("--pad", type=int, default=4, help="padding factor per axis (default 4)")
    args = parser.parse_args(argv)
    if args.nx < 1 or args.ny < 1 or args.pad < 1:
        parser.error("nx, ny and --pad must be positive")
    try:
        bx, by = potential_field(read_table(args.bz, args.nx, args.ny), args.pad)
        write_table(args.bxpot, bx)
        write_table(args.bypot, by)
    except (OSError, ValueError) as problem:
        sys.exit("potentialField.py: %s" % problem)


if __name__ == "__main__":
    main(sys.argv[1:])
