#!/usr/bin/env python3
"""The connectivity-based helicity flux G_Phi of a SHARP record over its potential field.

usage: connectivityFlux.py RECORD --velocity VX VY VZ [--nz 128] [--threshold 50]
                           [--tolerance 1e-8] [--png PATH] [--threads N]

RECORD is the record's Br file (the Bp and Bt files beside it), the velocity tables as
``twistmap.sharp.load`` reads them. Prints G_theta's and G_Phi's rates and the share of closed
lines, and draws G_theta beside G_Phi with bz contours.
"""
import argparse
import time

import twistmap
from twistmap import field3d


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("record")
    parser.add_argument("--velocity", nargs=3, required=True)
    parser.add_argument("--nz", type=int, default=128)
    parser.add_argument("--threshold", type=float, default=50.0)
    parser.add_argument("--tolerance", type=float, default=1e-8)
    parser.add_argument("--png")
    parser.add_argument("--threads", type=int)
    args = parser.parse_args()
    start = time.time()
    record = twistmap.sharp.load(args.record, velocity=args.velocity)
    flux = twistmap.helicity_flux(record, threshold=args.threshold, threads=args.threads)
    dx, dy = (float(s.to_value("Mm")) for s in flux.spacing)
    cube = field3d.potential(record.bz, (dx, dy), args.nz, threads=args.threads)
    made = time.time()
    phi = twistmap.helicity_flux_connectivity(flux, cube, tolerance=args.tolerance,
                                              threads=args.threads)
    traced = phi.connectivity.traced.sum()
    print("G_theta rate %.5g Mx2/s, G_Phi rate %.5g Mx2/s (%+.2e relative)"
          % (phi.rate_theta.value, phi.rate.value,
             (phi.rate.value - phi.rate_theta.value) / phi.rate_theta.value))
    print("%d footpoints traced: %d closed, %d open, %d lost, %d closed with no usable "
          "conjugate; cube %.1f s, lines %.1f s"
          % (traced, phi.closed.sum(), phi.connectivity.open.sum(), phi.connectivity.lost.sum(),
             phi.unmatched.sum(), made - start, time.time() - made))
    if args.png:
        phi.plot(path=args.png)


if __name__ == "__main__":
    main()
