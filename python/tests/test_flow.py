"""twistmap.dave4vm: a rigid shift against the fit's closed form, orientation and units, the
shipped SHARP pair against its velocity tables, and the argument checks."""
import os

import numpy as np
import pytest

import twistmap
from twistmap.flow import record_interval

astropy_units = pytest.importorskip("astropy.units")

# Coefficients of the fit's 5-point derivative (flow/dave4vm.h).
C1, C2 = 0.12019, 0.74038


def stencil_gain(theta):
    """The stencil's derivative of cos(kappa x) over the exact one, theta = kappa dx."""
    return (2.0 * C2 * np.sin(theta) - 2.0 * C1 * np.sin(2.0 * theta)) / theta


def mode(x, y, kx, ky, terms):
    return sum(a * np.cos(kx * x + p) * np.cos(ky * y + q) for a, p, q in terms)


def shifted_pair(axis, speed, nx=41, ny=37, dx=360.0, dy=310.0, dt=720.0):
    """Two frames of a field of one wavenumber per axis moved rigidly at ``speed`` km/s along
    ``axis`` between t = -dt/2 and dt/2, and the U0 (or V0) the fit must return: with
    phi = k u dt / 2 its residual vanishes exactly at u tan(phi) / (phi g(k step)), the
    stencil's and the time difference's truncation (0.6 % here), every other parameter 0."""
    kx, ky = 0.3 / dx, 0.25 / dy
    u, v = (speed, 0.0) if axis == "x" else (0.0, speed)
    j, i = np.mgrid[0:ny, 0:nx].astype(np.float64)
    frames = []
    for t in (-dt / 2.0, dt / 2.0):
        x, y = i * dx - u * t, j * dy - v * t
        frames.append((mode(x, y, kx, ky, [(300.0, 1.1, 0.5), (-250.0, -0.7, 0.3)]),
                       mode(x, y, kx, ky, [(-200.0, 2.4, 1.7), (350.0, 0.1, -1.2)]),
                       mode(x, y, kx, ky, [(900.0, 0.2, -0.4), (400.0, 1.3, 2.1)])))
    k, step = (kx, dx) if axis == "x" else (ky, dy)
    phi = k * speed * dt / 2.0
    return frames, speed * np.tan(phi) / (phi * stencil_gain(k * step)), (dx, dy), dt


@pytest.mark.parametrize("axis", ["x", "y"])
@pytest.mark.parametrize("with_units", [False, True], ids=["plain", "quantities"])
def test_rigid_shift_comes_back_along_its_axis(axis, with_units):
    u = astropy_units
    speed = 0.35  # 0.7 pixel along x, 0.8 along y in the interval
    (first, second), fit, (dx, dy), dt = shifted_pair(axis, speed)
    window = 15
    if with_units:
        # The same pair in other units: tesla, Mm and minutes must give the same km/s.
        first = [c * 1e-4 * u.T for c in first]
        second = [c * 1e-4 * u.T for c in second]
        flow = twistmap.dave4vm(first, second, window=window, dt=dt / 60.0 * u.min,
                                spacing=(dx / 1000.0 * u.Mm, dy / 1000.0 * u.Mm), gradients=True)
        assert flow.vx.unit == u.km / u.s and flow.dvx_dy.unit == 1 / u.s
        flow = type(flow)(*(np.asarray(c.value) for c in flow))
    else:
        flow = twistmap.dave4vm(first, second, window=window, dt=dt, spacing=(dx, dy),
                                gradients=True)
    edge = window // 2 + 2
    ny, nx = flow.vx.shape
    interior = (slice(edge, ny - edge), slice(edge, nx - edge))
    outside = np.ones((ny, nx), bool)
    outside[interior] = False
    assert np.all(np.isnan(flow.vx[outside])) and not np.any(np.isnan(flow.vx[interior]))
    along, across = (flow.vx, flow.vy) if axis == "x" else (flow.vy, flow.vx)
    # Beyond the closed form only rounding is left: the window sums carry about w^2 eps of
    # their largest terms and these windows are well conditioned (flow/dave4vm.h, the C++
    # tests), which 1e-9 of the speed bounds; gradients likewise per window half-width.
    tolerance = 1e-9 * speed
    np.testing.assert_allclose(along[interior], fit, rtol=0, atol=tolerance)
    np.testing.assert_allclose(across[interior], 0.0, rtol=0, atol=tolerance)
    np.testing.assert_allclose(flow.vz[interior], 0.0, rtol=0, atol=tolerance)
    gradient_tolerance = tolerance / ((window // 2) * min(dx, dy))
    for name in ("dvx_dx", "dvx_dy", "dvy_dx", "dvy_dy", "dvz_dx", "dvz_dy"):
        np.testing.assert_allclose(getattr(flow, name)[interior], 0.0, rtol=0,
                                   atol=gradient_tolerance, err_msg=name)
    # The closed form is not the speed itself: the test would see a lost factor of the stencil.
    assert abs(fit - speed) > 100 * tolerance


def test_shipped_pair_matches_the_shipped_velocity_tables(sharp_folder):
    u = astropy_units
    prefix = os.path.join(sharp_folder, "hmi.sharp_cea_720s.6060.20151030_")
    first = twistmap.sharp.load(prefix + "000000_TAI")
    second = twistmap.sharp.load(prefix + "001200_TAI")
    assert record_interval(first, second) == 720.0
    window = 15
    flow = twistmap.dave4vm(first, second, window=window)
    edge = window // 2 + 2
    for name, ours in zip(("vx", "vy", "vz"), flow):
        assert ours.unit == u.km / u.s
        shipped = twistmap.read_table(os.path.join(sharp_folder, "tables", name + ".txt"),
                                      first.shape)
        inside = (slice(edge, -edge), slice(edge, -edge))
        mine, theirs = ours.value[inside], shipped[inside]
        # The shipped tables hold 0 where their fit was undefined; here every interior pixel
        # is solved by both.
        assert np.all(theirs != 0) and np.all(np.isfinite(mine)), name
        # The agreement the C++ test of the flow module reaches on the same pair.
        assert np.max(np.abs(mine - theirs)) <= 1e-6 * np.max(np.abs(shipped)), name


def test_arguments_are_checked():
    (first, second), _, spacing, dt = shifted_pair("x", 0.3, nx=20, ny=18)
    short = tuple(c[:, :-1] for c in second)
    cases = [
        (dict(frame1=first, frame2=second, dt=None, spacing=spacing), "dt is required"),
        (dict(frame1=first, frame2=second, dt=dt, spacing=None), "spacing is required"),
        (dict(frame1=first, frame2=short, dt=dt, spacing=spacing), "bx2 has shape"),
        (dict(frame1=first[:2], frame2=second, dt=dt, spacing=spacing), "three"),
        (dict(frame1=first, frame2=second, dt=-1.0, spacing=spacing), "dt must be"),
        (dict(frame1=first, frame2=second, dt=dt, spacing=(1.0, 0.0)), "spacing must be"),
    ]
    for arguments, message in cases:
        with pytest.raises(ValueError, match=message):
            twistmap.dave4vm(arguments.pop("frame1"), arguments.pop("frame2"), window=7,
                             **arguments)
    with pytest.raises(ValueError, match="window"):
        twistmap.dave4vm(first, second, window=0, dt=dt, spacing=spacing)


@pytest.mark.filterwarnings("ignore::astropy.io.fits.verify.VerifyWarning")
def test_missing_pixels_stay_out_of_the_fit_and_the_sums():
    """A 20 x 20 block without field in both records of the bundled pair: no window that holds
    it is solved (no flows made up from zeros), and the helicity flux leaves those footpoints
    out instead of taking v = 0 there."""
    folder = os.path.join(os.path.dirname(__file__), os.pardir, os.pardir, "examples",
                          "sharp-6060")
    name = os.path.join(folder, "hmi.sharp_cea_720s.6060.20151030_%s_TAI.Br.fits")
    frames = [twistmap.sharp.load(name % t) for t in ("000000", "001200")]
    clean = twistmap.dave4vm(*frames, window=15)
    for frame in frames:
        for component in (frame.bx, frame.by, frame.bz):
            component[90:110, 150:170] = np.nan
    flow = twistmap.dave4vm(*frames, window=15)
    # Every window holding a block pixel is unsolved; the 5-point stencil reaches 2 further.
    half, reach = 15 // 2, 15 // 2 + 2
    unsolved = np.isnan(flow.vx.value)
    assert unsolved[90 - half:110 + half, 150 - half:170 + half].all()
    assert np.nanmax(np.abs(flow.vx.value)) <= np.nanmax(np.abs(clean.vx.value))
    # Windows that do not reach the block are fitted as before, to the bit.
    far = np.ones(unsolved.shape, dtype=bool)
    far[90 - reach:110 + reach, 150 - reach:170 + reach] = False
    assert np.array_equal(flow.vx.value[far], clean.vx.value[far], equal_nan=True)
    assert not unsolved[~np.isnan(clean.vx.value) & far].any()
    b = [(p + q) / 2 for p, q in zip((frames[0].bx, frames[0].by, frames[0].bz),
                                     (frames[1].bx, frames[1].by, frames[1].bz))]
    flux = twistmap.helicity_flux(*flow, *b, spacing=frames[0].spacing)
    density = flux.density.value
    np.testing.assert_array_equal(np.isnan(density), unsolved)
    assert np.isfinite(flux.rate.value) and flux.rate.value < 0
