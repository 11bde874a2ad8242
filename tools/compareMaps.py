#!/usr/bin/env python3
"""Compares two map files record by record, matched by their coordinates (columns 1 and 2).

Line order follows the writer; maps of different runs are matched by (x, y), so any two maps of
the same grid compare. Reports the records only one map has, the largest difference in units in
the last place (ULP) per column and over the trailer, and how many printed entries differ as text.
A map in which two records share coordinates cannot be matched and is refused.

usage: compareMaps.py expected.txt actual.txt [--trailer N] [--tolerance ULP]
exit status: 0 when every entry is within the tolerance (default 0: bit-identical values), 1 when
not, 2 when a map cannot be read.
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
    for number, line in enumerate(body, 1):
        words = line.split()
        if len(words) < 2:
            raise ValueError("%s line %d: not a map record: %r" % (path, number, line))
        key = (words[0], words[1])
        if key in records:
            raise ValueError("%s line %d: a second record at x = %s, y = %s" % (path, number, *key))
        records[key] = words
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
    try:
        expected, expected_trailer = read_map(args.expected, trailer)
        actual, actual_trailer = read_map(args.actual, trailer)
    except ValueError as error:
        print("compareMaps: %s" % error, file=sys.stderr)
        return 2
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
    trailer_worst = 0 if len(expected_trailer) == len(actual_trailer) else math.inf
    for a, b in zip(expected_trailer, actual_trailer):
        entries += 1
        text_differences += a != b
        trailer_worst = max(trailer_worst, ulps(float(a), float(b)))
    print("records: %d matched, %d in one map only" % (len(expected.keys() & actual.keys()), len(only)))
    print("printed entries that differ: %d of %d (%.3g per 10,000)"
          % (text_differences, entries, 1e4 * text_differences / max(entries, 1)))
    print("largest ULP difference per column: " + " ".join("%g" % w for w in worst))
    print("largest ULP difference in the trailer: %g" % trailer_worst)
    within = max(worst, default=0) <= args.tolerance and trailer_worst <= args.tolerance
    return 0 if not only and within else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
