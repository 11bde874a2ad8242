#!/usr/bin/env python3
"""The map comparison tool on small hand-made maps: what it must accept and what it must catch."""
import os
import struct
import subprocess
import sys
import tempfile
import unittest

TOOL = os.path.join(os.path.dirname(__file__), "..", "..", "tools", "compareMaps.py")


def next_up(v):
    return struct.unpack("<d", struct.pack("<q", struct.unpack("<q", struct.pack("<d", v))[0] + 1))[0]


def map_text(rows, trailer):
    lines = [" ".join(repr(v) for v in row) for row in rows] + [repr(v) for v in trailer]
    return "\n".join(lines) + "\n"


class compareMaps(unittest.TestCase):
    rows = [[0.0, 0.0, 1.5] + [0.25] * 7, [1.0, 0.0, -2.0] + [0.5] * 7, [0.0, 1.0, 3.0] + [-1.0] * 7]
    trailer = [0.75, 1.5, -0.25, 2.0, 0.125, 3.0, 7.0]

    def run_tool(self, expected, actual, *options):
        with tempfile.TemporaryDirectory() as folder:
            paths = []
            for name, text in (("expected", expected), ("actual", actual)):
                paths.append(os.path.join(folder, name))
                with open(paths[-1], "w") as f:
                    f.write(text)
            done = subprocess.run([sys.executable, TOOL, *paths, *options], capture_output=True,
                                  text=True)
            return done.returncode, done.stdout + done.stderr

    def test_cases(self):
        base = map_text(self.rows, self.trailer)
        shifted = [row[:] for row in self.rows]
        shifted[1][6] = next_up(shifted[1][6])
        late = self.trailer[:]
        late[5] = next_up(late[5])
        cases = [
            ("same map", base, (), 0),
            ("records in another order", map_text(self.rows[::-1], self.trailer), (), 0),
            ("one entry 1 ULP off", map_text(shifted, self.trailer), (), 1),
            ("one entry 1 ULP off, tolerance 1", map_text(shifted, self.trailer), ("--tolerance", "1"), 0),
            ("a trailer line 1 ULP off", map_text(self.rows, late), (), 1),
            ("a record missing", map_text(self.rows[:2], self.trailer), (), 1),
            ("two records at one place", map_text(self.rows + self.rows[:1], self.trailer), (), 2),
        ]
        for name, actual, options, status in cases:
            with self.subTest(name):
                code, output = self.run_tool(base, actual, *options)
                self.assertEqual(code, status, output)

    def test_reports_the_worst_column(self):
        shifted = [row[:] for row in self.rows]
        shifted[2][8] = next_up(next_up(shifted[2][8]))
        _, output = self.run_tool(map_text(self.rows, self.trailer), map_text(shifted, self.trailer))
        self.assertIn("largest ULP difference per column: 0 0 0 0 0 0 0 0 2 0", output)


if __name__ == "__main__":
    unittest.main()
