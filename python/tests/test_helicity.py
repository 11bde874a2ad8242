"""The literature's helicity flux: against its definition summed pair by pair, against
independent Fourier evaluations on the HMI tables, and in its units, masks and missing data."""
import math
import os

import numpy as np
import pytest

import twistmap
from conftest import read_info

NAMES = ("vx", "vy", "vz", "bx", "by", "bz")


def perpendicular(v, b):
    """v - (v.b) b / |b|^2, v where b = 0."""
    s = sum(c * c for c in b)
    d = np.divide(sum(vc * bc for vc, bc in zip(v, b)), s, out=np.zeros_like(s), where=s > 0)
    return [vc - d * bc for vc, bc in zip(v, b)]


def definition(v, b, spacing, admitted, exclude="target"):
    """G_shear and G_emergence (G^2 km/s Mm) of the definition, pair by pair in plain Python:
    G(t) = -(1/2 pi) sum_{s != t} (r x (bz_t m_s - bz_s m_t))_z / |r|^2 dA."""
    vx, vy, vz = v
    bx, by, bz = b
    dx, dy = spacing
    ny, nx = bz.shape
    parts = {"shear": (bz * vx, bz * vy), "emergence": (-vz * bx, -vz * by)}
    result = {}
    for name, (mx, my) in parts.items():
        g = np.zeros((ny, nx))
        for jt in range(ny):
            for it in range(nx):
                if not admitted[jt, it]:
                    continue
                total = 0.0
                for js in range(ny):
                    for is_ in range(nx):
                        if not admitted[js, is_] or (js, is_) == (jt, it):
                            continue
                        if exclude == "rowcol" and (js == jt or is_ == it):
                            continue
                        rx, ry = (is_ - it) * dx, (js - jt) * dy
                        px = bz[jt, it] * mx[js, is_] - bz[js, is_] * mx[jt, it]
                        py = bz[jt, it] * my[js, is_] - bz[js, is_] * my[jt, it]
                        total += (rx * py - ry * px) / (rx * rx + ry * ry)
                g[jt, it] = -total * dx * dy / (2 * math.pi)
        result[name] = g
    return result


@pytest.fixture(scope="module")
def small():
    """A 7 x 6 grid with every awkward footpoint: bz = 0 under a horizontal field and a vertical
    flow, a weak field, a NaN field, an infinite velocity, a zero field."""
    rng = np.random.default_rng(7)
    ny, nx = 6, 7
    comps = {n: rng.normal(0, 300 if n.startswith("b") else 0.5, (ny, nx)) for n in NAMES}
    comps["bz"][2, 3] = 0.0          # bz = 0, b_h and vz not: an emergence-only footpoint
    comps["bz"][4, 1] = 3e-7         # under the engines' 1e-6 floor of bz
    comps["bx"][0, 5] = np.nan
    comps["vy"][5, 0] = np.inf
    for n in ("bx", "by", "bz"):
        comps[n][1, 1] = 0.0         # no field at all: left out by the threshold 0
    return comps, (0.7, 0.45)


def admitted_of(comps, threshold=0.0, mask=None):
    finite = np.logical_and.reduce([np.isfinite(comps[n]) for n in NAMES])
    if mask is not None:
        finite &= mask
    b2 = np.where(finite, comps["bx"] ** 2 + comps["by"] ** 2 + comps["bz"] ** 2, 0)
    return finite, finite & (np.sqrt(b2) > threshold)


def reference(comps, spacing, projection, exclude="target", threshold=0.0, mask=None):
    entered, admitted = admitted_of(comps, threshold, mask)
    clean = {n: np.where(admitted, comps[n], 0.0) for n in NAMES}
    v = [clean[n] for n in ("vx", "vy", "vz")]
    b = [clean[n] for n in ("bx", "by", "bz")]
    if projection == "perpendicular":
        v = perpendicular(v, b)
    elif projection == "scaled":
        s = sum(c * c for c in b)
        v = [np.where(s > 1e-5, vc * (1 - bc * bc / np.where(s > 0, s, 1)), vc)
             for vc, bc in zip(v, b)]
    return definition(v, b, spacing, admitted, exclude), entered, admitted


@pytest.mark.parametrize("projection, exclude, method, threshold, masked", [
    ("perpendicular", "target", "exact", 0.0, False),
    ("none", "target", "literal", 0.0, False),
    ("scaled", "rowcol", "exact", 0.0, False),
    ("perpendicular", "rowcol", "literal", 250.0, False),
    ("perpendicular", "target", "exact", 0.0, True),
])
def test_densities_are_the_definition(small, projection, exclude, method, threshold, masked):
    comps, spacing = small
    mask = None
    if masked:
        mask = np.ones(comps["bz"].shape, dtype=bool)
        mask[3:5, 4:6] = False
    expected, entered, admitted = reference(comps, spacing, projection, exclude, threshold, mask)
    flux = twistmap.helicity_flux(*(comps[n] for n in NAMES), spacing=spacing,
                                  projection=projection, exclude=exclude, method=method,
                                  threshold=threshold, mask=mask)
    np.testing.assert_array_equal(flux.admitted, admitted)
    dx, dy = spacing
    for name in ("shear", "emergence"):
        got = getattr(flux, "density_" + name).to_value("Mx2 / (cm2 s)") / 1e13
        want = np.where(entered, expected[name], np.nan)
        # Left out for a missing value or the mask: NaN; for the threshold: 0.
        np.testing.assert_array_equal(np.isnan(got), ~entered)
        scale = np.nanmax(np.abs(want))
        np.testing.assert_allclose(got[entered], want[entered], rtol=0, atol=1e-12 * scale)
        rate = getattr(flux, "rate_" + name).to_value("Mx2 / s") / 1e29
        assert rate == pytest.approx(np.nansum(want) * dx * dy, rel=1e-11)
    # The emergence-only footpoint enters as the formula says, not as a zero.
    assert expected["emergence"][2, 3] != 0 or not admitted[2, 3]
    total = flux.density.to_value("Mx2 / (cm2 s)")
    assert np.nansum(total) * dx * dy * 1e16 == pytest.approx(flux.rate.to_value("Mx2 / s"),
                                                               rel=1e-12)
    assert flux.rate.to_value("Mx2 / s") == pytest.approx(
        (flux.rate_shear + flux.rate_emergence).to_value("Mx2 / s"), rel=1e-14)


def test_fft_within_its_bound(small):
    comps, spacing = small
    args = [comps[n] for n in NAMES]
    exact = twistmap.helicity_flux(*args, spacing=spacing)
    approx = twistmap.helicity_flux(*args, spacing=spacing, method="fft")
    assert exact.error_bound is None
    bound = approx.error_bound.to_value("Mx2 / (cm2 s)")
    for name in ("density_shear", "density_emergence"):
        a, e = (getattr(f, name).to_value("Mx2 / (cm2 s)") for f in (approx, exact))
        assert np.nanmax(np.abs(a - e)) <= bound


def test_a_flow_along_the_field_changes_no_total():
    """v and v + alpha b have the same perpendicular part; as given, only the split moves."""
    rng = np.random.default_rng(3)
    b = [rng.normal(0, 200, (9, 11)) for _ in range(3)]
    v = [rng.normal(0, 0.4, (9, 11)) for _ in range(3)]
    alpha = rng.normal(0, 1e-3, (9, 11))
    along = [vc + alpha * bc for vc, bc in zip(v, b)]
    rates = {}
    for name, flow in (("v", v), ("along", along)):
        for projection in ("perpendicular", "none"):
            f = twistmap.helicity_flux(*flow, *b, spacing=0.5, projection=projection)
            rates[name, projection] = f
    reference_rate = rates["v", "perpendicular"].rate.value
    for key, f in rates.items():
        assert f.rate.value == pytest.approx(reference_rate, rel=1e-12), key
    assert rates["along", "perpendicular"].rate_shear.value == pytest.approx(
        rates["v", "perpendicular"].rate_shear.value, rel=1e-12)
    assert rates["v", "none"].rate_shear.value != pytest.approx(
        rates["v", "perpendicular"].rate_shear.value, rel=1e-3)


def test_units_and_bad_arguments(small):
    import astropy.units as u
    comps, spacing = small
    plain = twistmap.helicity_flux(*(comps[n] for n in NAMES), spacing=spacing)
    converted = twistmap.helicity_flux(
        *(comps[n] * 1e3 * u.m / u.s for n in ("vx", "vy", "vz")),
        *(comps[n] * 1e-4 * u.T for n in ("bx", "by", "bz")),
        spacing=(spacing[0] * 1e3 * u.km, spacing[1] * 1e3 * u.km))
    assert converted.rate.unit == u.Mx ** 2 / u.s
    assert converted.density.unit == u.Mx ** 2 / u.cm ** 2 / u.s
    assert converted.unsigned_flux.unit == u.Mx
    assert converted.rate.value == pytest.approx(plain.rate.value, rel=1e-12)
    named = twistmap.helicity_flux(*(comps[n] for n in NAMES),
                                   spacing=spacing[0] * 1e8, units={"length": "cm"})
    assert named.spacing[0].to_value(u.Mm) == pytest.approx(spacing[0])
    args = [comps[n] for n in NAMES]
    cases = [
        (dict(spacing=spacing, projection="diagonal"), "projection"),
        (dict(spacing=spacing, exclude="row"), "exclude"),
        (dict(spacing=spacing, threshold=-1), "threshold"),
        (dict(spacing=spacing, threshold=np.nan), "threshold"),
        (dict(spacing=0 * u.Mm), "spacing"),
        (dict(spacing=1 * u.s), "spacing"),
        (dict(spacing=spacing, mask=np.ones((2, 2), dtype=bool)), "mask"),
        (dict(), "spacing"),
    ]
    for keywords, named_argument in cases:
        with pytest.raises(ValueError, match=named_argument):
            twistmap.helicity_flux(*args, **keywords)
    with pytest.raises(ValueError, match="vx"):
        twistmap.helicity_flux(args[0] * u.G, *args[1:], spacing=spacing)
    with pytest.raises(ValueError, match="bz"):
        twistmap.helicity_flux(*args[:5], args[5][:3], spacing=spacing)


def test_masked_arrays_leave_their_cells_out(small):
    comps, spacing = small
    hidden = np.zeros(comps["bz"].shape, dtype=bool)
    hidden[0, 0] = hidden[3, 6] = True
    masked = dict(comps, vz=np.ma.array(comps["vz"], mask=hidden))
    by_array = twistmap.helicity_flux(*(masked[n] for n in NAMES), spacing=spacing)
    by_mask = twistmap.helicity_flux(*(comps[n] for n in NAMES), spacing=spacing, mask=~hidden)
    np.testing.assert_array_equal(by_array.density.value, by_mask.density.value)
    assert np.isnan(by_array.density.value[0, 0])


def test_record_with_mask_segments(tmp_path):
    """A record with conf_disambig beside it: mask="confident" keeps >= 60, NaN stays out."""
    from astropy.io import fits
    from test_orientation import _write_segment
    rng = np.random.default_rng(11)
    ny, nx = 5, 8
    prefix = tmp_path / "hmi.sharp_cea_720s.1.20151030_000000_TAI"
    fields = {s: rng.normal(0, 300, (ny, nx)) for s in ("Br", "Bp", "Bt")}
    fields["Br"][4, 7] = np.nan
    for segment, image in fields.items():
        _write_segment("%s.%s.fits" % (prefix, segment), image)
    confidence = np.full((ny, nx), 90.0)
    confidence[0, :3] = 50
    fits.HDUList([fits.PrimaryHDU(), fits.ImageHDU(confidence)]).writeto(
        "%s.conf_disambig.fits" % prefix)
    velocity = []
    for name in ("vx", "vy", "vz"):
        path = tmp_path / (name + ".fits")
        fits.PrimaryHDU(rng.normal(0, 0.3, (ny, nx))).writeto(path)
        velocity.append(path)
    with pytest.warns(UserWarning, match="1 pixels have no field value"):
        record = twistmap.sharp.load("%s.Br.fits" % prefix, velocity=velocity)
    assert record.bitmap is None and record.conf_disambig[0, 0] == 50
    flux = twistmap.helicity_flux(record, mask="confident")
    density = flux.density.value
    assert np.isnan(density[0, :3]).all() and np.isnan(density[4, 7])
    assert np.isfinite(density).sum() == ny * nx - 4
    bare = twistmap.helicity_flux(*record.velocity, record.bx, record.by, record.bz,
                                  spacing=record.spacing, mask=record.conf_disambig >= 60)
    assert flux.rate.value == bare.rate.value
    assert flux.header["T_REC"] == "2015.10.30_00:00:00_TAI"
    flux.write_fits(tmp_path / "flux.fits")
    with fits.open(tmp_path / "flux.fits") as hdus:
        assert hdus[0].header["RATE"] == pytest.approx(flux.rate.value)
        assert hdus["density_shear"].header["BUNIT"] == "Mx2 cm-2 s-1"
        assert hdus["density"].header["CTYPE1"] == "CRLN-CEA"
    os.unlink("%s.conf_disambig.fits" % prefix)
    with pytest.warns(UserWarning):
        record = twistmap.sharp.load("%s.Br.fits" % prefix, velocity=velocity)
    with pytest.raises(ValueError, match="conf_disambig"):
        twistmap.helicity_flux(record, mask="confident")


def convolution_reference(v, b, spacing):
    """Rates (shear, emergence) of the definition by zero-padded FFT convolutions (no
    periodic images): G = -(1/2pi) dA [bz_t (K * m)_t - (K * bz)_t x m_t], K(r) = r / |r|^2."""
    bx, by, bz = b
    vx, vy, vz = v
    ny, nx = bz.shape
    dx, dy = spacing
    py, px = 2 * ny, 2 * nx
    ky = np.fft.fftfreq(py, 1 / py)[:, None] * dy
    kx = np.fft.fftfreq(px, 1 / px)[None, :] * dx
    d2 = kx * kx + ky * ky
    with np.errstate(divide="ignore", invalid="ignore"):
        kernel_x = np.where(d2 > 0, kx / d2, 0.0)
        kernel_y = np.where(d2 > 0, ky / d2, 0.0)
    fx, fy = np.fft.rfft2(kernel_x), np.fft.rfft2(kernel_y)

    def correlate(image, kernel):
        # sum_s K(x_s - x_t) f_s: a correlation, the kernel odd, so minus the convolution.
        return -np.fft.irfft2(np.fft.rfft2(image, (py, px)) * kernel, (py, px))[:ny, :nx]

    rates = []
    for mx, my in ((bz * vx, bz * vy), (-vz * bx, -vz * by)):
        a = correlate(my, fx) - correlate(mx, fy)
        cx, cy = correlate(bz, fx), correlate(bz, fy)
        g = -(bz * a - (cx * my - cy * mx)) * dx * dy / (2 * math.pi)
        rates.append(g.sum() * dx * dy)
    return rates


def chae_rates(v, b, pad=4):
    """Rates (shear, emergence) by the vector potential of Chae (2001): A_p from bz by FFT on
    a grid padded pad times, dH/dt = -2 sum A_p . m dA (per unit cell area)."""
    bx, by, bz = b
    vx, vy, vz = v
    ny, nx = bz.shape
    py, px = pad * ny, pad * nx
    ky = 2 * np.pi * np.fft.fftfreq(py)[:, None]
    kx = 2 * np.pi * np.fft.fftfreq(px)[None, :]
    k2 = kx * kx + ky * ky
    k2[0, 0] = 1.0
    phi = np.fft.fft2(bz, (py, px)) / k2
    phi[0, 0] = 0.0
    ax = np.real(np.fft.ifft2(1j * ky * phi))[:ny, :nx]
    ay = np.real(np.fft.ifft2(-1j * kx * phi))[:ny, :nx]
    return [-2 * np.sum(ax * mx + ay * my)
            for mx, my in ((bz * vx, bz * vy), (-vz * bx, -vz * by))]


def test_hmi_tables_against_independent_evaluations(sharp_folder):
    folder = os.path.join(sharp_folder, "tables")
    info = read_info(folder)
    shape = (int(info["ny"]), int(info["nx"]))
    cell = float(info["cell_size_Mm"].split()[0])
    comps = {n: twistmap.read_table(os.path.join(folder, n + ".txt"), shape) for n in NAMES}
    b = [comps[n] for n in ("bx", "by", "bz")]
    assert np.count_nonzero((comps["bz"] == 0) & (comps["bx"] != 0)) == 3
    for projection in ("perpendicular", "none", "scaled"):
        flux = twistmap.helicity_flux(*(comps[n] for n in NAMES), spacing=cell,
                                      projection=projection)
        v = twistmap._core.projectVelocity(*(comps[n] for n in NAMES), projection)
        shear, emergence = convolution_reference(v, b, (cell, cell))
        assert flux.rate_shear.value == pytest.approx(shear * 1e29, rel=1e-9)
        assert flux.rate_emergence.value == pytest.approx(emergence * 1e29, rel=1e-9)
        # The continuous vector potential in cell units: the rate per cell area is dimensionless
        # in the cell, so it scales with the cell's cube (A_p ~ cell, m dA ~ cell^2).
        chae = [r * cell ** 3 * 1e29 for r in chae_rates(v, b)]
        assert flux.rate_shear.value == pytest.approx(chae[0], rel=2e-3)
        assert flux.rate.value == pytest.approx(sum(chae), rel=2e-3)
        if projection == "perpendicular":
            assert flux.rate.value == pytest.approx(-3.4012866e36, rel=1e-7)
            assert flux.rate_shear.value == pytest.approx(-3.2043190e36, rel=1e-7)
            assert flux.rate_emergence.value == pytest.approx(-1.9696761e35, rel=1e-7)
