#!/usr/bin/python3
"""Horizontal components at z = 0 of the potential field that matches a bz table.

The potential field above the surface is B = -grad(phi) with phi harmonic and decaying upward; in
Fourier space its horizontal part at z = 0 is  Bh^(k) = -i k Bz^(k) / |k|.  The bz image is zero
padded (PAD times its size on each axis, 4 by default) so that the periodic transform does not
wrap the field of one edge onto the other; the k = 0 mode (it carries no horizontal field) and the
Nyquist lines are set to 0. The cell size does not enter: k / |k| is scale free.

Tables are the programs' component format: one number per line, x index fastest.

usage: potentialField.py bz.txt nx ny bxpot.txt bypot.txt [--pad PAD]
"""
import argparse
import sys

import numpy as np


def read_table(path, nx, ny):
    """A table file as an array indexed [i, j] (x first)."""
    values = np.loadtxt(path, dtype=np.float64, ndmin=1)
    if values.size != nx * ny:
        raise ValueError("%s holds %d values, the %d x %d grid has %d cells"
                         % (path, values.size, nx, ny, nx * ny))
    return values.reshape(ny, nx).T.copy()


def write_table(path, table):
    """Writes an [i, j] array with x fastest, every double in full (reads back exactly)."""
    np.savetxt(path, table.T.reshape(-1), fmt="%.17g")


def potential_horizontal(bz, pad=4):
    """(bx, by) at z = 0 of the potential field whose vertical component at z = 0 is bz."""
    nx, ny = bz.shape
    px, py = pad * nx, pad * ny
    padded = np.zeros((px, py))
    padded[:nx, :ny] = np.nan_to_num(bz, nan=0.0, posinf=0.0, neginf=0.0)
    spectrum = np.fft.fft2(padded)
    kx = np.fft.fftfreq(px)[:, None]
    ky = np.fft.fftfreq(py)[None, :]
    k = np.sqrt(kx * kx + ky * ky)
    k[0, 0] = 1.0
    bx_hat = -1j * kx / k * spectrum
    by_hat = -1j * ky / k * spectrum
    for hat in (bx_hat, by_hat):
        hat[0, 0] = 0.0
        if px % 2 == 0:
            hat[px // 2, :] = 0.0
        if py % 2 == 0:
            hat[:, py // 2] = 0.0
    bx = np.real(np.fft.ifft2(bx_hat))[:nx, :ny]
    by = np.real(np.fft.ifft2(by_hat))[:nx, :ny]
    return bx, by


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
        bx, by = potential_horizontal(read_table(args.bz, args.nx, args.ny), args.pad)
        write_table(args.bxpot, bx)
        write_table(args.bypot, by)
    except (OSError, ValueError) as problem:
        sys.exit("potentialField.py: %s" % problem)


if __name__ == "__main__":
    main(sys.argv[1:])
