"""twistmap.induction_check: the residual against a closed form (fields linear, velocities
linear: the fluxes are quadratic, which the 5-point stencil differentiates exactly), the scores
of exact, absent and reversed velocities, which pixels are scored, and the shipped SHARP pair."""
import os

import numpy as np
import pytest

import twistmap
from conftest import EXAMPLE

astropy_units = pytest.importorskip("astropy.units")

NY, NX = 23, 31
DX, DY, DT = 360.0, 310.0, 720.0


def linear(x, y, a, b, c):
    return a + b * x + c * y


def closed_form_pair():
    """Two frames of linear fields, a linear velocity, and the rate it predicts,
    -d/dx (Bz u - w Bx) - d/dy (Bz v - w By) of the time-centred field, worked by hand."""
    j, i = np.mgrid[0:NY, 0:NX].astype(np.float64)
    x, y = i * DX, j * DY
    # Coefficients (a, b, c) of a + b x + c y: frame 1 and frame 2 differ, so the
    # time-centring shows; centred coefficients are the means.
    c1 = {"bx": (120.0, 0.03, -0.02), "by": (-80.0, 0.01, 0.05), "bz": (300.0, -0.04, 0.06)}
    c2 = {"bx": (100.0, 0.05, -0.04), "by": (-60.0, 0.03, 0.01), "bz": (340.0, -0.02, 0.02)}
    first = tuple(linear(x, y, *c1[n]) for n in ("bx", "by", "bz"))
    second = tuple(linear(x, y, *c2[n]) for n in ("bx", "by", "bz"))
    cv = {"vx": (0.3, 2e-5, -1e-5), "vy": (-0.2, 1e-5, 3e-5), "vz": (0.05, -2e-5, 1e-5)}
    velocity = tuple(linear(x, y, *cv[n]) for n in ("vx", "vy", "vz"))
    mid = {n: tuple((p + q) / 2.0 for p, q in zip(c1[n], c2[n])) for n in c1}
    bx, by, bz = (linear(x, y, *mid[n]) for n in ("bx", "by", "bz"))
    u, v, w = velocity
    d = {n: mid[n] for n in mid}
    e = cv
    # Product rule on linear factors: d/dx (f g) = f_x g + f g_x.
    dfx = d["bz"][1] * u + bz * e["vx"][1] - (e["vz"][1] * bx + w * d["bx"][1])
    dfy = d["bz"][2] * v + bz * e["vy"][2] - (e["vz"][2] * by + w * d["by"][2])
    return first, second, velocity, -(dfx + dfy)


def check(first, second, velocity, **options):
    return twistmap.induction_check(first, second, velocity, dt=DT, spacing=(DX, DY), **options)


def test_predicted_rate_is_the_closed_form_of_the_time_centred_field():
    first, second, velocity, predicted = closed_form_pair()
    score = check(first, second, velocity)
    inner = (slice(2, -2), slice(2, -2))
    assert np.count_nonzero(score.scored) == (NX - 4) * (NY - 4)
    assert np.all(score.scored[inner])
    got = score.predicted.to_value("G / s")
    assert np.allclose(got[inner], predicted[inner], rtol=1e-10, atol=0)
    observed = (second[2] - first[2]) / DT
    assert np.allclose(score.observed.to_value("G / s"), observed, rtol=1e-14, atol=0)
    assert np.allclose(score.residual.to_value("G / s")[inner], (observed - got)[inner],
                       rtol=1e-14, atol=0)
    assert np.all(np.isnan(score.residual.value[~score.scored]))


@pytest.mark.parametrize("scale, residual, correlation, flagged", [
    (1.0, 0.0, 1.0, False),      # the velocity that makes the change
    (0.0, 1.0, np.nan, True),    # no velocity: nothing explained, nothing predicted
    (-1.0, 2.0, -1.0, True),     # the reversed velocity doubles the residual
])
def test_scores_tell_the_explaining_velocity_from_none_and_the_reversed_one(
        scale, residual, correlation, flagged):
    first, second, velocity, _ = closed_form_pair()
    # The predicted rate depends on the centred field only: keep it, and move bz by that rate.
    centre = tuple((p + q) / 2.0 for p, q in zip(first, second))
    rate = check(centre, centre, velocity).predicted.to_value("G / s")
    half = DT / 2.0 * np.where(np.isfinite(rate), rate, 0.0)
    first = (centre[0], centre[1], centre[2] - half)
    second = (centre[0], centre[1], centre[2] + half)
    score = check(first, second, tuple(scale * v for v in velocity))
    assert score.relative_residual == pytest.approx(residual, abs=1e-9)
    if np.isnan(correlation):
        assert np.isnan(score.correlation)
    else:
        assert score.correlation == pytest.approx(correlation, abs=1e-9)
    assert score.flagged is flagged
    assert check(first, second, velocity, limit=-1.0).flagged  # the limit is an option


def test_an_unsolved_velocity_pixel_leaves_out_its_stencil_cross():
    first, second, velocity, _ = closed_form_pair()
    j0, i0 = 11, 15
    velocity = tuple(v.copy() for v in velocity)
    for v in velocity:  # an unsolved pixel is NaN in all three
        v[j0, i0] = np.nan
    score = check(first, second, velocity)
    steps = (-2, -1, 1, 2)
    out = {(j0, i0)} | {(j0, i0 + k) for k in steps} | {(j0 + k, i0) for k in steps}
    inner = np.zeros((NY, NX), dtype=bool)
    inner[2:-2, 2:-2] = True
    unscored = set(zip(*np.nonzero(inner & ~score.scored)))
    assert unscored == out
    mask = np.ones((NY, NX), dtype=bool)
    mask[:, :NX // 2] = False
    masked = check(first, second, velocity, mask=mask)
    assert not np.any(masked.scored[:, :NX // 2])
    assert np.array_equal(masked.scored[:, NX // 2:], score.scored[:, NX // 2:])


def test_shipped_pair_scores_its_velocity_above_zero_velocity():
    folder = os.path.join(EXAMPLE, "sharp-6060")
    load = [twistmap.sharp.load(os.path.join(folder, "hmi.sharp_cea_720s.6060.%s_TAI.Br.fits"
                                             % stamp)) for stamp in ("20151030_000000",
                                                                     "20151030_001200")]
    flow = twistmap.dave4vm(*load, window=15)
    ours = twistmap.induction_check(*load, flow)
    zero = twistmap.induction_check(*load, [np.zeros(load[0].shape)] * 3, mask=ours.scored)
    assert np.array_equal(zero.scored, ours.scored)
    assert 0.2 < ours.correlation < 1 and ours.relative_residual < 0.99 and not ours.flagged
    assert zero.relative_residual == 1.0 and np.isnan(zero.correlation) and zero.flagged
    assert ours.residual.unit == astropy_units.G / astropy_units.s


@pytest.mark.parametrize("change, message", [
    (dict(velocity=[np.zeros((NY, NX))] * 2), "three"),
    (dict(velocity=[np.zeros((NY, NX + 1))] * 3), "one shape"),
    (dict(mask=np.ones((NY, NX))), "bool"),
    (dict(limit="high"), "limit"),
    (dict(dt=None), "dt is required"),
])
def test_bad_arguments_are_refused(change, message):
    first, second, velocity, _ = closed_form_pair()
    arguments = dict(velocity=velocity, dt=DT, spacing=(DX, DY))
    arguments.update(change)
    with pytest.raises(ValueError, match=message):
        twistmap.induction_check(first, second, **arguments)
