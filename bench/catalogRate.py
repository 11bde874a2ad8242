"""Pairs per second of the catalogue against the series on the same records.

usage: PYTHONPATH=<build>/python:python /usr/bin/python3 bench/catalogRate.py [HARPS] [WORKERS]

Makes HARPS copies of the three SHARP 6060 records of examples/sharp-6060 (HARP numbers 1, 2,
..., the field of copy k scaled by 1 - k / 20 so that no two are alike) in a temporary folder,
then times, with DAVE4VM windows of 15 pixels: the series command run once per HARP, one after
the other; the catalogue here; and the catalogue on a loopback cluster of WORKERS worker
processes (the cores split among them). Prints the wall time and pairs per second of each.
"""
import os
import subprocess
import sys
import tempfile
import time

from astropy.io import fits

TOP = os.path.abspath(os.path.join(os.path.dirname(__file__), os.pardir))
SHIPPED = os.path.join(TOP, "examples", "sharp-6060")


def make_records(folder, harps):
    for harp in range(1, harps + 1):
        for name in sorted(os.listdir(SHIPPED)):
            if not name.endswith(".fits"):
                continue
            with fits.open(os.path.join(SHIPPED, name)) as hdus:
                for hdu in hdus:
                    if hdu.data is not None and hdu.data.ndim == 2:
                        hdu.header["HARPNUM"] = harp
                        hdu.data = hdu.data * (1.0 - harp / 20.0)
                hdus.writeto(os.path.join(folder, name.replace(".6060.", ".%d." % harp)),
                             output_verify="silentfix+ignore")


def timed(label, pairs, command):
    start = time.perf_counter()
    for arguments in command:
        result = subprocess.run([sys.executable, "-m", "twistmap"] + arguments,
                                capture_output=True, text=True)
        if result.returncode != 0:
            sys.exit("%s failed: %s" % (label, result.stderr))
    seconds = time.perf_counter() - start
    print("%-34s %7.2f s  %6.2f pairs/s" % (label, seconds, pairs / seconds))


def main():
    harps = int(sys.argv[1]) if len(sys.argv) > 1 else 6
    workers = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    pairs = 2 * harps
    with tempfile.TemporaryDirectory() as folder:
        records = os.path.join(folder, "records")
        os.makedirs(records)
        make_records(records, harps)
        common = ["--window", "15", "--threshold", "50"]
        timed("series, one HARP after another", pairs, [
            ["series"] + [os.path.join(records, n) for n in sorted(os.listdir(records))
                          if n.split(".")[2] == str(h)]
            + common + ["--out", os.path.join(folder, "series%d.nc" % h)]
            for h in range(1, harps + 1)])
        timed("catalogue, here", pairs, [["catalog", records] + common
                                         + ["--out", os.path.join(folder, "here")]])
        timed("catalogue, %d workers" % workers, pairs, [
            ["catalog", records] + common + ["--out", os.path.join(folder, "cluster"),
                                             "--workers", str(workers)]])


if __name__ == "__main__":
    main()
