#!/usr/bin/python3
"""Component tables of SHARP vector magnetograms, in the frame x west, y north, z up.

Each record is named by its path without the segment suffix, for example
.../hmi.sharp_cea_720s.6060.20151030_000000_TAI (its Bp, Bt and Br files are read beside it).
Record N (from 1, in the order given) gives bxN.txt = Bp, byN.txt = -Bt and bzN.txt = Br in
FOLDER: the programs' table format, one number per line, x index fastest, every double in full
(repr). Two records give the six tables a velocity fit takes. The tool prints the grid of each
record and its T_OBS, then the seconds between consecutive T_OBS.

usage: sharpTables.py FOLDER RECORD [RECORD ...]
"""
import argparse
import datetime
import os
import sys

import numpy as np
from astropy.io import fits


def read_segment(record, segment):
    """The image of one segment as float64, indexed [j, i] (FITS axis 2, axis 1), and T_OBS."""
    path = "%s.%s.fits" % (record, segment)
    with fits.open(path) as hdus:
        # The image is RICE-compressed in the first extension; a plain file keeps it in HDU 0.
        hdu = hdus[1] if len(hdus) > 1 else hdus[0]
        image = np.asarray(hdu.data, dtype=np.float64)
        t_obs = hdu.header.get("T_OBS")
    if image.ndim != 2:
        raise ValueError("%s: expected a 2D image, got shape %s" % (path, image.shape))
    return image, t_obs


def parse_t_obs(text):
    """Seconds of a T_OBS value such as 2015.10.29_23:59:57_TAI (or with a fraction)."""
    stamp = text.strip().replace("_TAI", "").rstrip("Z")
    for layout in ("%Y.%m.%d_%H:%M:%S.%f", "%Y.%m.%d_%H:%M:%S"):
        try:
            moment = datetime.datetime.strptime(stamp, layout)
            return (moment - datetime.datetime(1970, 1, 1)).total_seconds()
        except ValueError:
            continue
    raise ValueError("unreadable T_OBS %r" % text)


def write_table(path, image):
    """One number per line, x fastest: row j of the image is block j of the file."""
    with open(path, "w") as out:
        out.write("".join(repr(float(v)) + "\n" for v in image.ravel()))


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("folder", help="where the tables go (made when missing)")
    parser.add_argument("records", nargs="+", help="record paths without .Bp.fits")
    args = parser.parse_args(argv)
    os.makedirs(args.folder, exist_ok=True)
    times = []
    for number, record in enumerate(args.records, start=1):
        bp, t_obs = read_segment(record, "Bp")
        bt, _ = read_segment(record, "Bt")
        br, _ = read_segment(record, "Br")
        if not (bp.shape == bt.shape == br.shape):
            raise ValueError("%s: segments of different shapes" % record)
        for name, image in (("bx", bp), ("by", -bt), ("bz", br)):
            write_table(os.path.join(args.folder, "%s%d.txt" % (name, number)), image)
        ny, nx = bp.shape
        print("record %d: nx %d ny %d T_OBS %s" % (number, nx, ny, t_obs))
        times.append(parse_t_obs(t_obs) if t_obs else None)
    for number in range(1, len(times)):
        if times[number - 1] is not None and times[number] is not None:
            print("dt %d-%d: %.17g s" % (number, number + 1, times[number] - times[number - 1]))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
