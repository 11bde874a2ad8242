"""twistmap.uncertainty and twistmap.sensitivity on a crop of the shipped SHARP 6060 records:
no noise gives the noiseless rate to the bit, the spread scales with the noise, the samples do
not depend on threads or workers, a frame's noise follows the frame into every pair, and the
noise has the sigma asked for, component by component."""
import copy
import os

import numpy as np
import pytest

import twistmap
from conftest import EXAMPLE, same_bits
from twistmap.errorbars import frame_noise

u = pytest.importorskip("astropy.units")

STAMPS = ("20151030_000000", "20151030_001200", "20151030_002400")
# The active region's middle: 80 x 120 pixels, strong and weak field.
CROP = (slice(60, 140), slice(110, 230))


def crop(record):
    return twistmap.sharp.SharpRecord(
        bx=record.bx[CROP], by=record.by[CROP], bz=record.bz[CROP], spacing=record.spacing,
        time=record.time, t_obs=record.t_obs, header=record.header, paths=record.paths,
        nan_count=0)


@pytest.fixture(scope="module")
def records():
    folder = os.path.join(EXAMPLE, "sharp-6060")
    return [crop(twistmap.sharp.load(os.path.join(
        folder, "hmi.sharp_cea_720s.6060.%s_TAI" % stamp))) for stamp in STAMPS]


def rates(result):
    return np.array([result.samples.value, result.samples_shear.value,
                     result.samples_emergence.value])


def by_hand(first, second, k, sigma, window=15, seed=0):
    """Sample k of a pair, from frame_noise and the public functions."""
    frames = []
    for frame in (first, second):
        noise = frame_noise(frame, k, sigma, seed)
        frames.append([b + n * u.G for b, n in zip((frame.bx, frame.by, frame.bz), noise)])
    flow = twistmap.dave4vm(*frames, window=window, dt=720.0 * u.s, spacing=first.spacing,
                            threads=1)
    field = [(a + b) / 2 for a, b in zip(*frames)]
    flux = twistmap.helicity_flux(*flow, *field, spacing=first.spacing, method="fft", threads=1)
    return flux.rate.to_value("Mx2 / s")


def test_no_noise_gives_the_noiseless_rate_to_the_bit(records):
    result = twistmap.uncertainty(records[0], records[1], realisations=4, noise=0.0)
    flow = twistmap.dave4vm(records[0], records[1], window=15)
    field = [(a + b) / 2 for a, b in zip((records[0].bx, records[0].by, records[0].bz),
                                         (records[1].bx, records[1].by, records[1].bz))]
    flux = twistmap.helicity_flux(*flow, *field, spacing=records[0].spacing, method="fft")
    for part in ("rate", "rate_shear", "rate_emergence"):
        noiseless = getattr(result, part)
        assert noiseless.to_value("Mx2 / s") == getattr(flux, part).to_value("Mx2 / s")
        samples = getattr(result, part.replace("rate", "samples"))
        assert same_bits(samples.value, np.full(4, noiseless.value)), part
        assert getattr(result, part.replace("rate", "std")).value == 0.0
    assert result.rate.value != 0.0


def test_spread_scales_with_the_noise_in_the_linear_regime(records):
    # Small enough for the fit to respond linearly; at HMI's own noise it does not (the fit's
    # regressors are noisy and its velocities shrink, see twistmap.errorbars).
    sigma = np.array([1.0, 1.0, 0.1])
    one = twistmap.uncertainty(records[0], records[1], realisations=200, noise=sigma)
    two = twistmap.uncertainty(records[0], records[1], realisations=200, noise=2 * sigma * u.G)
    for part in ("std", "std_shear", "std_emergence"):
        ratio = getattr(two, part) / getattr(one, part)
        assert abs(ratio - 2.0) < 0.2, (part, ratio)
    # No shrinking of the velocities at this noise: the mean is the noiseless rate's.
    assert abs(one.mean - one.rate) < 4 * one.std / np.sqrt(200)
    lower, upper = one.interval(0.68)
    assert lower < np.median(one.samples) < upper
    inside = np.count_nonzero((one.samples >= lower) & (one.samples <= upper))
    assert 130 <= inside <= 140  # 68 % of 200
    shear = one.interval(0.9, part="rate_shear")
    assert shear[0].value == pytest.approx(np.quantile(one.samples_shear.value, 0.05), rel=1e-12)
    with pytest.raises(ValueError, match="level"):
        one.interval(1.0)
    with pytest.raises(ValueError, match="no realisations"):
        twistmap.uncertainty(records[0], records[1], realisations=0, noise=sigma).interval()


def test_same_seed_same_samples_at_any_thread_count(records):
    options = dict(realisations=6, noise=(100.0, 100.0, 10.0), seed=7)
    serial = twistmap.uncertainty(records[0], records[1], threads=1, **options)
    wide = twistmap.uncertainty(records[0], records[1], threads=15, **options)
    assert same_bits(rates(serial), rates(wide))
    other = twistmap.uncertainty(records[0], records[1], threads=15,
                                 **dict(options, seed=8))
    assert not np.any(rates(other) == rates(serial))
    assert len(set(serial.samples.value)) == 6


def test_same_samples_on_a_loopback_cluster(records):
    distributed = pytest.importorskip("distributed")
    import dask
    options = dict(realisations=6, noise=(100.0, 100.0, 10.0), seed=7)
    serial = twistmap.uncertainty(records[0], records[1], threads=1, **options)
    with dask.config.set({"distributed.comm.timeouts.connect": "30s"}):
        with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                      host="127.0.0.1", dashboard_address=None,
                                      silence_logs=40) as cluster, \
                distributed.Client(cluster, timeout=60) as client:
            spread = twistmap.uncertainty(records[0], records[1], client=client, **options)
    assert same_bits(rates(serial), rates(spread))


def test_a_shared_frame_brings_its_noise_into_both_pairs(records):
    sigma = (100.0, 100.0, 10.0)
    first = twistmap.uncertainty(records[0], records[1], realisations=3, noise=sigma)
    second = twistmap.uncertainty(records[1], records[2], realisations=3, noise=sigma)
    # records[1] is the later frame of one pair and the earlier of the next: the samples of
    # both come from its one noise per realisation.
    for k in (0, 2):
        assert first.samples.value[k] == by_hand(records[0], records[1], k, sigma)
        assert second.samples.value[k] == by_hand(records[1], records[2], k, sigma)
    a, b = (frame_noise(records[1], 0, sigma)[2], frame_noise(records[1], 1, sigma)[2])
    assert not np.any(a == b)
    assert not np.any(frame_noise(records[2], 0, sigma)[2] == a)


def test_noise_has_the_sigma_of_each_component_and_pixel(records):
    frame = records[0]
    shape = frame.bz.shape
    noise = frame_noise(frame, 5, (30.0, 50.0, 7.0))
    for n, sigma in zip(noise, (30.0, 50.0, 7.0)):
        assert abs(np.std(n) / sigma - 1) < 0.03 and abs(np.mean(n)) < 0.05 * sigma
    # An error image: zero and NaN pixels get no noise, the others their own sigma.
    image = np.full(shape, 20.0)
    image[40:, :] = 200.0
    image[:, :10] = 0.0
    image[5, 50] = np.nan
    n = frame_noise(frame, 5, (image, image, image))[0]
    assert np.all(n[:, :10] == 0) and n[5, 50] == 0
    assert abs(np.std(n[:40, 10:]) / 20.0 - 1) < 0.05
    assert abs(np.std(n[40:, 10:]) / 200.0 - 1) < 0.05


def test_records_error_segments_are_the_default_noise(records):
    shape = records[0].bz.shape
    errors = tuple(np.full(shape, s) * u.G for s in (90.0, 110.0, 12.0))
    with_errors = [copy.copy(r) for r in records[:2]]
    for r in with_errors:
        r.errors = errors
    default = twistmap.uncertainty(*with_errors, realisations=3)
    given = twistmap.uncertainty(*records[:2], realisations=3,
                                 noise=tuple(e.value for e in errors))
    assert same_bits(rates(default), rates(given))
    assert default.noise == "error segments"


@pytest.mark.parametrize("change, message", [
    (dict(noise=None), "no error segments"),
    (dict(noise=(1.0, 2.0)), "one level or three"),
    (dict(noise=-1.0), "negative"),
    (dict(noise=(np.ones((3, 3)), 1.0, 1.0)), "shape"),
    (dict(noise=1.0 * u.s), "sigma_x"),
    (dict(noise=1.0, method="fast"), "method"),
    (dict(noise=1.0, realisations=-1), "realisations"),
    (dict(noise=1.0, threads=0), "threads"),
])
def test_bad_arguments_are_refused(records, change, message):
    with pytest.raises(ValueError, match=message):
        twistmap.uncertainty(records[0], records[1], **change)


def test_arrays_are_refused_and_so_are_empty_tables(records):
    arrays = (records[0].bx, records[0].by, records[0].bz)
    with pytest.raises(ValueError, match="T_REC"):
        twistmap.uncertainty(arrays, arrays, noise=1.0)
    with pytest.raises(ValueError, match="SHARP records"):
        twistmap.sensitivity(arrays, arrays)
    with pytest.raises(ValueError, match="at least one window"):
        twistmap.sensitivity(records[0], records[1], windows=())


def test_sensitivity_table_holds_each_window_and_threshold(records, tmp_path):
    table = twistmap.sensitivity(records[0], records[1], windows=(9, 15), thresholds=(0, 100))
    assert table["rate"].dims == ("window", "threshold")
    assert list(table["window"].values) == [9, 15]
    assert table["rate"].attrs["units"] == "Mx2 s-1"
    field = [(a + b) / 2 for a, b in zip((records[0].bx, records[0].by, records[0].bz),
                                         (records[1].bx, records[1].by, records[1].bz))]
    for iw, window in enumerate((9, 15)):
        flow = twistmap.dave4vm(records[0], records[1], window=window)
        for it, level in enumerate((0, 100)):
            flux = twistmap.helicity_flux(*flow, *field, spacing=records[0].spacing,
                                          method="fft", threshold=level * u.G)
            for part in ("rate", "rate_shear", "rate_emergence"):
                assert table[part].values[iw, it] == getattr(flux, part).to_value("Mx2 / s")
    assert table["rate"].values[0, 0] != table["rate"].values[1, 0]
    assert table["rate"].values[0, 0] != table["rate"].values[0, 1]
    path = str(tmp_path / "sensitivity.png")
    figure = twistmap.plot_sensitivity(table, path=path)
    assert len(figure.axes[0].lines) == 2 * 3 + 1 and os.path.getsize(path) > 10000


def test_accumulated_spread_follows_each_realisation_through_the_series():
    from twistmap.errorbars import accumulated_spread

    def accumulate(seconds, rates, ok, adjacent):  # a running sum, NaN at failed pairs
        return np.where(ok, np.cumsum(np.where(ok, rates, 0.0)), np.nan)

    rng = np.random.default_rng(3)
    noise = rng.standard_normal(400)
    # Pair 1 takes back what pair 0 gave in every realisation (as two pairs sharing a noisy
    # frame do): the accumulated spread after both is 0, not the quadrature sum.
    rows = [np.stack([5 + noise, 2 + noise, 3 - noise], axis=1),
            np.stack([-noise, -noise, noise], axis=1),
            np.stack([noise, noise, noise], axis=1)]
    results = [{"samples": r.tolist()} for r in rows] + [{"error": "failed"}]
    ok = np.array([True, True, True, False])
    out = accumulated_spread(np.arange(4.0), results, ok, [False, True, True, True],
                             accumulate, 400)
    spread = out["helicity_accumulated_std"][1]
    assert spread[0] == pytest.approx(np.std(noise, ddof=1), rel=1e-12)
    assert spread[1] < 1e-12 and spread[2] == pytest.approx(spread[0], rel=1e-12)
    assert np.isnan(spread[3])
    lower, upper = (out["helicity_accumulated_emergence" + s][1] for s in ("_lower", "_upper"))
    assert lower[1] == pytest.approx(3.0) and upper[1] == pytest.approx(3.0)
    assert out["helicity_rate_shear_samples"][0] == ("time", "realisation")
    assert np.array_equal(out["helicity_rate_shear_samples"][1][2], noise)
    assert np.all(np.isnan(out["helicity_rate_samples"][1][3]))


def test_a_series_gives_each_pair_its_samples_and_the_accumulated_spread(tmp_path):
    import subprocess
    import sys

    import xarray as xr
    folder = os.path.join(EXAMPLE, "sharp-6060")
    out = str(tmp_path / "series.nc")
    options = dict(window=15, method="fft", realisations=4, noise=(100.0, 100.0, 10.0),
                   seed=3, windows=(9, 25))
    ds = twistmap.series(folder, out=out, **options)
    assert not any(ds["error"].values) and ds.sizes["realisation"] == 4
    full = [twistmap.sharp.load(os.path.join(folder, "hmi.sharp_cea_720s.6060.%s_TAI" % s))
            for s in STAMPS]
    # Pair by pair the samples are twistmap.uncertainty's: the middle record's noise is the
    # same in both pairs.
    for k in (0, 1):
        alone = twistmap.uncertainty(full[k], full[k + 1], realisations=4, seed=3,
                                     noise=(100.0, 100.0, 10.0))
        assert same_bits(ds["helicity_rate_emergence_samples"].values[k],
                         alone.samples_emergence.value)
        assert ds["helicity_rate_std"].values[k] == alone.std.value
        assert ds["helicity_rate_lower"].values[k] == alone.interval(0.68)[0].value
        table = twistmap.sensitivity(full[k], full[k + 1], windows=(9, 25))
        assert ds["helicity_rate_window_min"].values[k] == table["rate"].values.min()
        score = twistmap.induction_check(full[k], full[k + 1],
                                         twistmap.dave4vm(full[k], full[k + 1], window=15))
        assert ds["induction_residual"].values[k] == score.relative_residual
    # Each realisation accumulated by the trapezoidal rule, then the spread.
    samples = ds["helicity_rate_samples"].values
    step = float((ds["time"].values[1] - ds["time"].values[0]) / np.timedelta64(1, "s"))
    paths = step * (samples[0] + samples[1]) / 2.0
    assert ds["helicity_accumulated_std"].values[1] == pytest.approx(np.std(paths, ddof=1),
                                                                     rel=1e-12)
    assert ds["helicity_accumulated_std"].values[0] == 0.0
    assert ds.attrs["realisations"] == 4 and ds.attrs["noise_G"] == "100 100 10"
    # A resumed run reuses both pairs, samples included.
    again = twistmap.series(folder, out=out, resume=True, **options)
    assert same_bits(again["helicity_accumulated_std"].values, ds["helicity_accumulated_std"])
    with pytest.raises(ValueError, match="realisations"):
        twistmap.series(folder, out=out, resume=True, **dict(options, realisations=5))
    # The command: the options, the bands in the picture.
    png = str(tmp_path / "series.png")
    result = subprocess.run(
        [sys.executable, "-m", "twistmap", "series", folder, "--window", "15", "--method",
         "fft", "--out", str(tmp_path / "command.nc"), "--png", png, "--realisations", "4",
         "--noise", "100", "100", "10", "--seed", "3", "--windows", "9", "25"],
        capture_output=True, text=True)
    assert result.returncode == 0, result.stderr
    with xr.open_dataset(str(tmp_path / "command.nc")) as written:
        assert same_bits(written["helicity_accumulated_upper"].values,
                         ds["helicity_accumulated_upper"].values)
    assert os.path.getsize(png) > 10000
    bad = subprocess.run([sys.executable, "-m", "twistmap", "series", folder, "--window", "15",
                          "--out", str(tmp_path / "bad.nc"), "--noise", "1", "2"],
                         capture_output=True, text=True)
    assert bad.returncode == 2 and "one level or three" in bad.stderr
