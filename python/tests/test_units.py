"""Units: worked out from the sums' definitions, so the same physical inputs in other units give
the same physical maps, totals and rates; checked with astropy's unit arithmetic."""
import astropy.units as u
import numpy as np
import pytest

import twistmap
from conftest import COMPONENTS


def physical(example, field, velocity, length):
    """The example's maps with its tables read as G, km/s and a 1 Mm spacing, given in the
    units asked for."""
    q = {n: (example.images[n] * (u.G if n.startswith("b") else u.km / u.s)).to(
        field if n.startswith("b") else velocity) for n in COMPONENTS}
    return twistmap.winding_maps(*(q[n] for n in COMPONENTS), spacing=(1 * u.Mm).to(length),
                                 threshold=(10 * u.G).to(field))


def test_the_same_physics_in_other_units(example):
    solar = physical(example, u.G, u.km / u.s, u.Mm)
    si = physical(example, u.T, u.m / u.s, u.km)
    for name in solar.names:
        a, b = solar[name], si[name]
        # Lengths reach the sweep in Mm whatever their unit: only the coordinates agree.
        assert (a.unit == b.unit) == (name in ("x", "y")), name
        scale = np.abs(a.value).max()
        np.testing.assert_allclose(b.to_value(a.unit), a.value, rtol=1e-9, atol=1e-12 * scale,
                                   err_msg=name)
    for name in solar.total_names:
        for a, b in ((solar.totals[name], si.totals[name]), (solar.rates[name], si.rates[name])):
            assert b.to_value(a.unit) == pytest.approx(a.value, rel=1e-9, abs=1e-9 * abs(a.value))


def test_helicity_and_winding_units(example):
    maps = physical(example, u.G, u.km / u.s, u.Mm)
    flux_density = u.Mx ** 2 / u.cm ** 2 / u.s
    # A flux-weighted column: field squared times velocity times length.
    assert maps.unit("helicity_footpoint") == u.G ** 2 * u.km / u.s * u.Mm
    assert (1 * maps.unit("helicity_footpoint")).to_value(flux_density) == pytest.approx(1e13)
    assert (1 * maps.rate_unit("helicity_footpoint")).to_value(u.Mx ** 2 / u.s) == \
        pytest.approx(1e29)
    rate = maps.rates["helicity_plasma"]
    assert rate.unit.is_equivalent(u.Mx ** 2 / u.s)
    # The rate is the total times the cell area.
    assert rate == maps.totals["helicity_plasma"] * maps.spacing[0] * maps.spacing[1]
    # A sign-weighted column: a winding flux density, velocity times length, no field.
    assert maps.unit("winding_footpoint").is_equivalent(u.m ** 2 / u.s)
    assert maps.rate_unit("winding_aligned").is_equivalent(u.m ** 4 / u.s)
    assert maps.unit("abs_bz_winding_footpoint") == u.G * u.km / u.s * u.Mm
    assert maps["x"].unit == u.Mm and maps["vz"].unit == u.km / u.s


def test_units_named_for_plain_arrays(example):
    named = example.maps("pot", "exact", units={"field": "G", "velocity": "km/s",
                                                "length": "Mm"})
    plain = example.maps("pot", "exact")
    assert plain.unit("helicity_footpoint_total") is None
    assert named["helicity_footpoint_total"].unit == u.G ** 2 * u.km / u.s * u.Mm
    assert np.array_equal(named["helicity_footpoint_total"].value,
                          plain["helicity_footpoint_total"])
    assert isinstance(plain.totals["winding_plasma"], float)
