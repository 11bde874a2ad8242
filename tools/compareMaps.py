#!/usr/bin/env python3
"""Compares two map files record by record, matched by their coordinates (columns 1 and 2).

Line order follows the writer; maps of different runs are matched by (x, y), so any two maps of
the same grid compare. Reports the records only one map has, the largest difference in units in
the last place (ULP) per column, and how many printed entries differ as text.

usage: compareMaps.py expected.txt actual.txt [--trailer N] [--tolerance ULP]
exit status: 0 when every entry is within the tolerance (default 0: bit-identical values), else 1.
"""
import argparse
import math
import struct
import sys


def read_map(path, trailer):
    with open(path) as f:
        lines = f.read().splitlines()
    if trailer > len(lines):
        raise ValueError("%s has %d lines, fewer than a %d-line trailer" % (path, len(lines), trailer))
    body = lines[:len(lines) - trailer] if trailer else lines
    records = {}
    for line in body:
        words = line.split()
        records[(words[0], words[1])] = words
    return records, lines[len(lines) - trailer:]


def ordered(value):
    """Maps a double onto an integer line on which neighbours differ by 1."""
    bits = struct.unpack("<q", struct.pack("<d", value))[0]
    return bits if bits >= 0 else -(bits & 0x7FFFFFFFFFFFFFFF)


def ulps(a, b):
    if math.isnan(a) and math.isnan(b):
        return 0
    if math.isnan(a) or math.isnan(b):
        return math.inf
    return abs(ordered(a) - ordered(b))


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("expected")
    parser.add_argument("actual")
    parser.add_argument("--trailer", type=int, default=None,
                        help="trailer lines (default: 7 for 10 columns, 18 for 22)")
    parser.add_argument("--tolerance", type=float, default=0, help="largest ULP difference allowed")
    args = parser.parse_args(argv)
    with open(args.expected) as f:
        columns = len(f.readline().split())
    trailer = args.trailer if args.trailer is not None else {10: 7, 22: 18}.get(columns, 0)
    expected, expected_trailer = read_map(args.expected, trailer)
    actual, actual_trailer = read_map(args.actual, trailer)
    only = set(expected) ^ set(actual)
    worst = [0] * columns
    text_differences = 0
    entries = 0
    for key in expected.keys() & actual.keys():
        for k, (a, b) in enumerate(zip(expected[key], actual[key])):
            entries += 1
            if a != b:
                text_differences += 1
            worst[k] = max(worst[k], ulps(float(a), float(b)))
    for a, b in zip(expected_trailer, actual_trailer):
        entries += 1
        text_differences += a != b
    print("records: %d matched, %d in one map only" % (len(expected.keys() & actual.keys()), len(only)))
    print("printed entries that differ: %d of %d (%.3g per 10,000)"
          % (text_differences, entries, 1e4 * text_differences / max(entries, 1)))
    print("largest ULP difference per column: " + " ".join("%g" % w for w in worst))
    return 0 if not only and max(worst, default=0) <= args.tolerance else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
