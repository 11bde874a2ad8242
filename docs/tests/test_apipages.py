"""The docstring filter that keeps magnitudes (|b|, ||R||) from reading as substitutions."""
import os
import sys

import pytest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "_ext"))
from apipages import escape_magnitudes  # noqa: E402


@pytest.mark.parametrize("line, expected", [
    ("where |b| is above it", r"where \|b\| is above it"),
    ("the norm ||R|| / ||dBz/dt||", r"the norm \|\|R\|\| / \|\|dBz/dt\|\|"),
    ("|bz| of the contours", r"\|bz\| of the contours"),
    (r"already \|b\| escaped", r"already \|b\| escaped"),
    ("a ``|b|`` literal, :math:`|b|^2` and `x|y`", "a ``|b|`` literal, :math:`|b|^2` and `x|y`"),
    ("| a table | row |", "| a table | row |"),
    (">>> abs(x) | y", ">>> abs(x) | y"),
])
def test_line(line, expected):
    lines = [line]
    escape_magnitudes(lines)
    assert lines == [expected]


def test_literal_block_is_left_and_text_after_it_is_escaped():
    lines = ["Example::", "", "    |b| = hypot(bx, by)", "", "    |v|", "after |b|"]
    escape_magnitudes(lines)
    assert lines == ["Example::", "", "    |b| = hypot(bx, by)", "", "    |v|", r"after \|b\|"]
