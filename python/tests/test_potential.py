"""twistmap.potential_field on a non-square grid: a positive bump's field points away from it
along both axes, in the caller's index order and unit."""
import astropy.units as u
import numpy as np
import pytest

import twistmap


def test_field_points_away_from_a_positive_bump():
    ny, nx, j0, i0 = 40, 64, 15, 40
    j, i = np.mgrid[0:ny, 0:nx]
    bz = 100.0 * np.exp(-((i - i0) ** 2 + (j - j0) ** 2) / 8.0)
    bx, by = twistmap.potential_field(bz * u.G)
    assert bx.unit == u.G and bx.shape == (ny, nx)
    bx, by = bx.value, by.value
    assert bx[j0, i0 + 4] > 0 > bx[j0, i0 - 4]
    assert by[j0 + 4, i0] > 0 > by[j0 - 4, i0]
    # Along the bump's own row and column the other component is small.
    assert abs(by[j0, i0 + 4]) < 0.05 * bx[j0, i0 + 4]
    assert abs(bx[j0 + 4, i0]) < 0.05 * by[j0 + 4, i0]


def test_bad_input():
    with pytest.raises(ValueError, match="two-dimensional"):
        twistmap.potential_field(np.zeros(5))
    with pytest.raises(ValueError, match="pad"):
        twistmap.potential_field(np.zeros((4, 4)), pad=0)
