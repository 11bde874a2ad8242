"""The potential-field tool against the exact field of two buried magnetic charges (the
bundled example's bxpot/bypot), and its table round trip."""
import os
import subprocess
import sys
import tempfile
import unittest

import numpy as np

SOURCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, os.pardir)
TOOL = os.path.join(SOURCE, "tools", "potentialField.py")
EXAMPLE = os.path.join(SOURCE, "examples")


class PotentialFieldTest(unittest.TestCase):
    def run_tool(self, folder, *extra):
        bx, by = os.path.join(folder, "bx.txt"), os.path.join(folder, "by.txt")
        subprocess.run([sys.executable, TOOL, os.path.join(EXAMPLE, "bz.txt"), "64", "48", bx, by,
                        *extra], check=True)
        return np.loadtxt(bx), np.loadtxt(by)

    def test_matches_the_field_of_buried_charges(self):
        with tempfile.TemporaryDirectory() as folder:
            bx, by = self.run_tool(folder)
        for got, name in ((bx, "bxpot.txt"), (by, "bypot.txt")):
            exact = np.loadtxt(os.path.join(EXAMPLE, name))
            # The charges' field reaches past the patch, which the padded transform cannot see:
            # a few per cent of the peak at the edges, and the same shape and sign everywhere.
            self.assertGreater(np.corrcoef(got, exact)[0, 1], 0.999)
            self.assertLess(np.abs(got - exact).max(), 0.06 * np.abs(exact).max())

    def test_rejects_a_table_of_the_wrong_size(self):
        with tempfile.TemporaryDirectory() as folder:
            result = subprocess.run([sys.executable, TOOL, os.path.join(EXAMPLE, "bz.txt"), "64",
                                     "47", os.path.join(folder, "a"), os.path.join(folder, "b")],
                                    capture_output=True, text=True)
        self.assertNotEqual(result.returncode, 0)
        self.assertIn("3072 values", result.stderr)


if __name__ == "__main__":
    unittest.main()
