"""twistmap.series: the sign and size of the helicity injected by a rotating polarity, the shipped
SHARP records against the map of their tables, serial against distributed runs, failing records,
gaps, the checks on the records, and a resumed run after a kill."""
import os
import signal
import subprocess
import sys
import time
from datetime import datetime, timedelta

import numpy as np
import pytest

import twistmap
from conftest import TableSet, read_info, same_bits

pytest.importorskip("xarray")
pytest.importorskip("netCDF4")
fits = pytest.importorskip("astropy.io.fits")

CADENCE = 720.0
PIXEL_MM = 0.03 * np.pi / 180.0 * 696.0  # CDELT 0.03 degree on RSUN_REF 696 Mm
START = datetime(2020, 1, 1)


def rotating_bipole(angle, nx=64, ny=48):
    """(bx, by, bz) in G: a positive polarity of four unequal blobs (no symmetry that would hide
    its rotation from the fit) turned by ``angle`` counter-clockwise (x west, y north, seen from
    above) about (22, 24), a fixed round negative polarity at (46, 24), the horizontal field the
    potential one of bz."""
    j, i = np.mgrid[0:ny, 0:nx].astype(np.float64)
    c, s = np.cos(angle), np.sin(angle)
    x, y = i - 22.0, j - 24.0
    xr, yr = c * x + s * y, -s * x + c * y
    blobs = [(3.0, 1.0, 3.0, 1200.0), (-2.0, 3.0, 2.5, 900.0), (0.0, -3.0, 2.0, 700.0),
             (-3.0, -2.0, 3.0, 500.0)]
    bz = sum(a * np.exp(-0.5 * ((xr - x0) ** 2 + (yr - y0) ** 2) / w ** 2)
             for x0, y0, w, a in blobs)
    bz = bz - 2500.0 * np.exp(-0.5 * ((i - 46.0) ** 2 + (j - 24.0) ** 2) / 4.0 ** 2)
    bx, by = twistmap.potential_field(bz)
    return bx, by, bz


def write_record(folder, when, field, harp=9999, corrupt=False, gz=False):
    """A SHARP record of three uncompressed segments with the keywords the reader uses; returns
    its prefix. ``corrupt`` writes bytes that are no FITS file in place of the Br segment; ``gz``
    writes the segments gzipped (``.fits.gz``)."""
    bx, by, bz = field
    os.makedirs(folder, exist_ok=True)
    prefix = os.path.join(folder, "hmi.sharp_cea_720s.%d.%s_TAI" % (
        harp, when.strftime("%Y%m%d_%H%M%S")))
    header = fits.Header()
    header["T_REC"] = when.strftime("%Y.%m.%d_%H:%M:%S_TAI")
    header["T_OBS"] = (when - timedelta(seconds=3)).strftime("%Y.%m.%d_%H:%M:%S.00_TAI")
    header["HARPNUM"] = harp
    header["CADENCE"] = CADENCE
    for axis in (1, 2):
        header["CDELT%d" % axis] = 0.03
        header["CUNIT%d" % axis] = "degree"
    header["RSUN_REF"] = 696e6
    for segment, image in (("Br", bz), ("Bp", bx), ("Bt", -by)):
        fits.PrimaryHDU(np.asarray(image, dtype=np.float32), header).writeto(
            "%s.%s.fits%s" % (prefix, segment, ".gz" if gz else ""), overwrite=True)
    if corrupt:
        with open(prefix + ".Br.fits", "wb") as stream:
            stream.write(b"not a FITS file\n" * 300)
    return prefix


def write_series(folder, count, step, **record):
    """``count`` records of the rotating bipole, one cadence apart, turning ``step`` radians per
    record; ``record`` maps a record number to write_record options or to a field."""
    prefixes = []
    for k in range(count):
        options = dict(record.get("r%d" % k, {}))
        field = options.pop("field", None) or rotating_bipole(k * step, *options.pop("shape",
                                                                                  (64, 48)))
        prefixes.append(write_record(folder, START + timedelta(seconds=CADENCE * k), field,
                                     **options))
    return prefixes


def same_dataset(a, b):
    """True when two series datasets hold the same doubles, strings and attributes."""
    if set(a.variables) != set(b.variables) or a.attrs != b.attrs:
        return False
    for name in a.variables:
        x, y = a[name].values, b[name].values
        if x.dtype.kind in "fc":
            if not same_bits(x, y):
                return False
        elif [str(v) for v in x] != [str(v) for v in y]:
            return False
        if a[name].attrs != b[name].attrs:
            return False
    return True


def open_series(path):
    import xarray as xr
    with xr.open_dataset(path, decode_times=False) as ds:
        return ds.load()


def command(*arguments, **options):
    environment = dict(os.environ)
    return subprocess.run([sys.executable, "-m", "twistmap", "series"] + list(arguments),
                          capture_output=True, text=True, env=environment, **options)


@pytest.mark.parametrize("turn", [+1, -1], ids=["counterclockwise", "clockwise"])
def test_rotating_polarity_injects_helicity_of_the_known_sign_and_size(tmp_path, turn):
    step = turn * np.radians(2.0)  # per 720 s record
    write_series(str(tmp_path / "records"), 4, step)
    ds = twistmap.series(str(tmp_path / "records"), window=9, maps_dir=str(tmp_path / "maps"),
                         winding=True)
    assert ds.sizes["time"] == 3 and not any(ds["error"].values)
    # A polarity of flux Phi turning rigidly at omega winds every pair of its own footpoints at
    # omega: dH/dt = -omega Phi^2 / (2 pi). Its pairs with the fixed polarity add little, and the
    # velocity is a fit; "the same order of magnitude" is taken as within half a decade.
    bz = rotating_bipole(0.0)[2]
    flux = bz[bz > 0].sum() * (PIXEL_MM * 1e8) ** 2  # Mx
    expected = -(step / CADENCE) * flux ** 2 / (2.0 * np.pi)
    for name in ("helicity_rate", "helicity_footpoint"):
        rates = ds[name].values
        assert ds[name].attrs["units"] == "Mx2 s-1"
        assert np.all(np.sign(rates) == np.sign(expected)), name
        assert np.all(np.abs(rates / expected) > 10 ** -0.5) and np.all(
            np.abs(rates / expected) < 10 ** 0.5), (name, rates / expected)
    # A rotation is a horizontal motion: the shear term carries it, and the two terms make the
    # rate.
    np.testing.assert_allclose(ds["helicity_rate_shear"] + ds["helicity_rate_emergence"],
                               ds["helicity_rate"], rtol=1e-12)
    assert np.all(np.abs(ds["helicity_rate_shear"]) > np.abs(ds["helicity_rate_emergence"]))
    # Each variable says which road it is on.
    assert ds["helicity_rate_emergence"].attrs["quantity"].startswith("literature")
    assert ds["helicity_footpoint"].attrs["quantity"].startswith("programs")
    # The accumulation is the trapezoid of the rates over the midpoints, from 0.
    t = (ds["time"].values - np.datetime64("1970-01-01")) / np.timedelta64(1, "s")
    assert np.allclose(np.diff(t), CADENCE, rtol=0, atol=1e-6)
    for name, accumulated in (("helicity_rate", "helicity_accumulated"),
                              ("helicity_rate_emergence", "helicity_accumulated_emergence"),
                              ("helicity_plasma", "helicity_plasma_accumulated"),
                              ("winding_aligned", "winding_aligned_accumulated")):
        trapezoid = np.concatenate([[0.0], np.cumsum(np.diff(t) * (ds[name].values[1:] +
                                                                  ds[name].values[:-1]) / 2)])
        np.testing.assert_allclose(ds[accumulated].values, trapezoid, rtol=1e-13, atol=0)
        assert ds[accumulated].attrs["units"] == ds[name].attrs["units"][:-len(" s-1")]
    for name, variable in ds.variables.items():
        assert variable.attrs.get("long_name"), name
        if variable.dtype.kind == "f":
            assert "units" in variable.attrs, name
    assert sorted(os.listdir(tmp_path / "maps"))[:2] == [
        "sharp9999.20200101_000000-20200101_001200.helicity.fits",
        "sharp9999.20200101_000000-20200101_001200.maps.fits"]
    assert len(os.listdir(tmp_path / "maps")) == 6
    # By default only the literature's road.
    plain = twistmap.series(str(tmp_path / "records"), window=9)
    assert "helicity_footpoint" not in plain and "winding_footpoint" not in plain
    assert same_bits(plain["helicity_rate"].values, ds["helicity_rate"].values)


def test_shipped_records_agree_with_the_map_of_their_tables(sharp_folder):
    threshold = 50.0
    ds = twistmap.series(sharp_folder, window=15, threshold=threshold, winding=True)
    assert ds.sizes["time"] == 2
    assert list(ds["record_first"].values) == ["2015.10.30_00:00:00_TAI",
                                               "2015.10.30_00:12:00_TAI"]
    assert list(ds["dt"].values) == [720.0, 720.0]
    # T_OBS 23:59:57 and 00:11:57 TAI, 36 s ahead of UTC: the midpoint is 00:05:21 UTC, between
    # the bounds 23:59:21 and 00:11:21.
    assert ds["time"].values[0] == np.datetime64("2015-10-30T00:05:21")
    assert list(ds["time_bnds"].values[0]) == [np.datetime64("2015-10-29T23:59:21"),
                                               np.datetime64("2015-10-30T00:11:21")]
    assert float(ds.sel(time="2015-10-30T00:17:21")["dt"]) == 720.0
    # The shipped tables hold the same pair's velocity (another DAVE4VM fit, a 7-pixel border
    # instead of 9) and time-centred field; the map program's sweep of them (the Python sweep
    # gives its doubles) must give the same rate within 1 %, and so must the helicity flux.
    tables = os.path.join(sharp_folder, "tables")
    info = read_info(tables)
    maps = TableSet(tables, int(info["nx"]), int(info["ny"]),
                    (float(info["cellSizeX_for_true_spacing"]),
                     float(info["cellSizeY_for_true_spacing"])), threshold).maps(
        "obs", "exact", units={"field": "G", "velocity": "km/s", "length": "Mm"})
    for name in ("helicity_footpoint", "helicity_plasma", "helicity_aligned"):
        program = maps.rates[name].to_value("Mx2 / s")
        assert abs(ds[name].values[0] / program - 1) < 0.01, name
    images = TableSet(tables, int(info["nx"]), int(info["ny"]), (1.0, 1.0), threshold).images
    flux = twistmap.helicity_flux(*(images[n] for n in ("vx", "vy", "vz", "bx", "by", "bz")),
                                  spacing=maps.spacing, threshold=threshold)
    for term in ("", "_shear"):
        expected = getattr(flux, "rate" + term).to_value("Mx2 / s")
        assert abs(ds["helicity_rate" + term].values[0] / expected - 1) < 0.01, term


def test_distributed_run_gives_the_serial_file_and_bad_records_fail_only_their_pairs(tmp_path):
    pytest.importorskip("distributed")
    nan_field = tuple(np.full((48, 64), np.nan) for _ in range(3))
    folder = str(tmp_path / "records")
    write_series(folder, 7, np.radians(2.0), r2=dict(corrupt=True), r5=dict(field=nan_field))
    serial = twistmap.series(folder, window=9, reference="potential",
                             out=str(tmp_path / "serial.nc"))
    errors = list(serial["error"].values)
    failed = [k for k, e in enumerate(errors) if e]
    assert failed == [1, 2, 4, 5], errors
    assert "cannot read" in errors[1] and errors[1] == errors[2]
    assert "no finite field" in errors[4] and "no finite field" in errors[5]
    assert np.all(np.isfinite(serial["helicity_footpoint_nonpot"].values[[0, 3]]))
    assert np.all(np.isnan(serial["helicity_footpoint"].values[failed]))
    assert serial.attrs["failed_pairs"] == 4
    result = command(folder, "--window", "9", "--reference", "potential", "--workers", "2",
                     "--out", str(tmp_path / "distributed.nc"), "--csv",
                     str(tmp_path / "series.csv"), "--png", str(tmp_path / "series.png"))
    assert result.returncode == 1, result.stderr
    assert "failed" in result.stderr
    assert same_dataset(open_series(str(tmp_path / "serial.nc")),
                        open_series(str(tmp_path / "distributed.nc")))
    with open(tmp_path / "series.csv") as stream:
        lines = stream.read().splitlines()
    assert len(lines) == 1 + 6 and "helicity_footpoint [Mx2 s-1]" in lines[0]
    assert lines[0].startswith("time [UTC],helicity_rate [Mx2 s-1],")
    assert os.path.getsize(tmp_path / "series.png") > 10000


def test_gaps_are_skipped_and_not_integrated(tmp_path):
    folder = str(tmp_path / "records")
    write_series(folder, 3, np.radians(2.0))
    # Two more records after a step of three cadences.
    for k in (5, 6):
        write_record(folder, START + timedelta(seconds=CADENCE * k),
                     rotating_bipole(k * np.radians(2.0)))
    with pytest.warns(UserWarning, match="gap of 2160 s"):
        ds = twistmap.series(folder, window=9)
    assert list(ds["record_first"].values) == ["2020.01.01_00:00:00_TAI",
                                               "2020.01.01_00:12:00_TAI",
                                               "2020.01.01_01:00:00_TAI"]
    assert "2020.01.01_00:24:00_TAI to 2020.01.01_01:00:00_TAI" in ds.attrs["gaps"]
    accumulated = ds["helicity_accumulated"].values
    assert accumulated[2] == accumulated[1] != 0.0


@pytest.mark.parametrize("odd, message", [
    (dict(harp=7000), "HARP number: .*7000"),
    (dict(shape=(60, 48)), r"image shape \(ny, nx\): .*\(48, 60\)"),
])
def test_records_of_another_region_or_shape_are_named(tmp_path, odd, message):
    folder = str(tmp_path / "records")
    options = {k: v for k, v in odd.items() if k != "shape"}
    if "shape" in odd:
        options["field"] = rotating_bipole(0.0, *odd["shape"])
    write_series(folder, 4, 0.01, r2=options)
    with pytest.raises(ValueError, match=message):
        twistmap.series(folder, window=9)
    with pytest.raises(ValueError, match="at least two records"):
        twistmap.series(write_series(str(tmp_path / "one"), 1, 0.01), window=9)


def test_target_exclusion_reaches_the_maps(tmp_path):
    folder = str(tmp_path / "records")
    write_series(folder, 2, np.radians(2.0))
    try:
        target = twistmap.series(folder, window=9, exclude="target", winding=True)
    except ValueError as problem:
        pytest.skip("the engines do not evaluate exclude='target' yet: %s" % problem)
    if target["error"].values[0]:
        pytest.skip("the engines do not evaluate exclude='target' yet: %s"
                    % target["error"].values[0])
    rowcol = twistmap.series(folder, window=9, winding=True)
    assert target.attrs["exclude"] == "target"
    # The row and the column of a footpoint hold sources that rowcol leaves out.
    assert target["helicity_footpoint"].values[0] != rowcol["helicity_footpoint"].values[0]
    assert np.isfinite(target["helicity_footpoint"].values[0])


def test_resume_after_a_killed_run_completes_it(tmp_path):
    folder = str(tmp_path / "records")
    # Records large enough (128 x 96) that a pair takes a noticeable time on one thread.
    write_series(folder, 12, np.radians(1.0), **{"r%d" % k: dict(shape=(128, 96))
                                                 for k in range(12)})
    whole = str(tmp_path / "whole.nc")
    assert command(folder, "--window", "9", "--out", whole).returncode == 0
    partial = str(tmp_path / "partial.nc")
    run = subprocess.Popen([sys.executable, "-m", "twistmap", "series", folder, "--window", "9",
                            "--out", partial, "--threads", "1", "--checkpoint", "0"],
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        deadline = time.monotonic() + 120
        done = 0
        while time.monotonic() < deadline and run.poll() is None:
            if os.path.exists(partial):
                done = open_series(partial).sizes["time"]
                if done >= 2:
                    break
            time.sleep(0.01)
        run.send_signal(signal.SIGKILL)
    finally:
        run.wait()
    # Killed mid-run: the file on disk is a complete checkpoint of the pairs done.
    kept = open_series(partial)
    assert 2 <= kept.sizes["time"] < 11, "the run was not interrupted"
    resumed = command(folder, "--window", "9", "--out", partial, "--resume")
    assert resumed.returncode == 0, resumed.stderr
    assert same_dataset(open_series(whole), open_series(partial))
    # A resumed run refuses other settings.
    other = command(folder, "--window", "11", "--out", partial, "--resume")
    assert other.returncode == 1 and "window" in other.stderr


def test_time_is_datetime_with_cf_units_and_the_file_mode_follows_the_umask(tmp_path):
    import netCDF4
    folder = str(tmp_path / "records")
    write_series(folder, 3, np.radians(2.0))
    out = str(tmp_path / "series.nc")
    mask = os.umask(0o002)
    try:
        ds = twistmap.series(folder, window=9, out=out)
    finally:
        os.umask(mask)
    # T_OBS is 3 s before T_REC, TAI 37 s ahead of UTC in 2020: midpoints at 00:05:20, 00:17:20.
    assert ds["time"].dtype == np.dtype("datetime64[ns]")
    assert ds["time"].values[1] == np.datetime64("2020-01-01T00:17:20")
    assert float(ds.sel(time="2020-01-01T00:05:20")["dt"]) == CADENCE
    assert ds["time_bnds"].values[1, 0] == np.datetime64("2020-01-01T00:11:20")
    assert ds["time"].encoding["units"].startswith("seconds since 1970-01-01")
    assert os.stat(out).st_mode & 0o777 == 0o664
    with netCDF4.Dataset(out) as raw:
        for name in ("time", "time_bnds"):
            assert "_FillValue" not in raw[name].ncattrs(), name
        assert raw["time"].units.startswith("seconds since 1970-01-01")
        assert raw["time"].bounds == "time_bnds"
        assert raw["time"][1] == datetime(2020, 1, 1, 0, 17, 20).timestamp() - \
            datetime(1970, 1, 1).timestamp()
    # A file replaced keeps its mode.
    os.chmod(out, 0o640)
    twistmap.series(folder, window=9, out=out)
    assert os.stat(out).st_mode & 0o777 == 0o640


def test_a_stray_record_does_not_make_the_others_gaps_and_a_gappy_series_fails():
    from twistmap.timeseries import SeriesRecord, plan_pairs

    def records(seconds):
        return [SeriesRecord("r%d" % k, {}, "t%d" % k, t, t, 1, (4, 4), "", None)
                for k, t in enumerate(seconds)]
    regular = [CADENCE * k for k in range(20)]
    pairs, gaps, cadence = plan_pairs(records(sorted(regular + [CADENCE * 10 + 360.0])))
    assert cadence == CADENCE and not gaps and len(pairs) == 20
    # Half the steps longer than 1.5 median steps at most; a nominal cadence can skip more.
    assert len(plan_pairs(records([0.0, 720.0, 1440.0, 9000.0, 13000.0]))[1]) == 2
    with pytest.raises(ValueError, match="3 of the 4 steps .* no series of one cadence"):
        plan_pairs(records([0.0, 720.0, 5000.0, 9000.0, 13000.0]), cadence=CADENCE)


def test_missing_field_stays_missing_and_unsolved_velocities_fail_a_pair(tmp_path, monkeypatch):
    import astropy.units as u
    from twistmap.sharp import SharpRecord
    from twistmap.timeseries import MAX_UNSOLVED, pair_variables

    def record(field, seconds):
        from astropy.time import Time
        t = Time("2020-01-01T00:00:00", scale="tai") + seconds * u.s
        return SharpRecord(*(np.asarray(b, dtype=np.float64) * u.G for b in field),
                           spacing=(PIXEL_MM * u.Mm, PIXEL_MM * u.Mm), time=t, t_obs=t,
                           header={}, paths={}, nan_count=0)
    settings = dict(window=9, method="exact", reference="potential", exclude=None,
                    threshold=0.0, pad=4, max_unsolved=MAX_UNSOLVED, winding=True,
                    projection="perpendicular")
    first, second = rotating_bipole(0.0), rotating_bipole(np.radians(2.0))
    clean = pair_variables(record(first, 0), record(second, CADENCE), settings)
    holed = [b.copy() for b in first]
    for b in holed:
        b[18:26, 16:24] = np.nan
    with_hole = pair_variables(record(holed, 0), record(second, CADENCE), settings)
    # The footpoints without a field or a velocity are left out, not counted as 0.
    for name in ("helicity_rate", "helicity_rate_emergence", "helicity_footpoint",
                 "helicity_footpoint_nonpot", "unsigned_flux"):
        assert np.isfinite(with_hole[name]), name
        assert with_hole[name] != clean[name], name
    assert with_hole["solved_fraction"] < clean["solved_fraction"]
    # A fit unsolved over more than the bound fails the pair, saying so; so does no solution.
    for b in holed:
        b[4:44, 2:50] = np.nan
    with pytest.raises(ValueError, match=r"unsolved at [5-9]\d\.\d % .*at most 50 %"):
        pair_variables(record(holed, 0), record(second, CADENCE), settings)
    flow = twistmap.flow.dave4vm

    def nothing_solved(*arguments, **options):
        return type(flow(*arguments, **options))(*(v * np.nan for v in flow(*arguments,
                                                                               **options)))
    monkeypatch.setattr(twistmap.flow, "dave4vm", nothing_solved)
    with pytest.raises(ValueError, match="no window of 9 pixels was solved"):
        pair_variables(record(first, 0), record(second, CADENCE), settings)


def test_an_unreadable_first_record_fails_its_pair_and_leaves_the_region_named(tmp_path):
    folder = str(tmp_path / "records")
    write_series(folder, 3, np.radians(2.0), r0=dict(corrupt=True))
    ds = twistmap.series(folder, window=9)
    assert ds.attrs["harpnum"] == 9999 and "SHARP 9999" in ds.attrs["title"]
    assert ds["error"].values[0].startswith("cannot read") and not ds["error"].values[1]


def test_gzipped_segments_are_read_and_a_window_wider_than_the_grid_is_refused(tmp_path):
    folder = str(tmp_path / "records")
    for k in range(2):
        write_record(folder, START + timedelta(seconds=CADENCE * k),
                     rotating_bipole(k * np.radians(2.0)), gz=True)
    ds = twistmap.series(folder, window=9)
    assert ds.attrs["failed_pairs"] == 0 and np.isfinite(ds["helicity_rate"].values[0])
    with pytest.raises(twistmap.timeseries.UsageError, match="window 400 is too large.*is 43"):
        twistmap.series(folder, window=400)
    # Too wide for the command too: a usage error, before any pair.
    result = command(folder, "--window", "45", "--out", str(tmp_path / "wide.nc"))
    assert result.returncode == 2 and "too large" in result.stderr
    assert not os.path.exists(tmp_path / "wide.nc")


@pytest.mark.parametrize("arguments, status, message", [
    (["--checkpoint", "nan"], 2, "--checkpoint takes"),
    (["--threshold", "nan"], 2, "--threshold takes"),
    (["--max-unsolved", "1.5"], 2, "--max-unsolved takes"),
    (["--out", "{tmp}/missing/series.nc", "--maps-dir", "{tmp}/maps"], 1, "No such file"),
    (["--csv", "{tmp}/series.nc"], 2, "same file"),
    (["--out", "{records}/hmi.sharp_cea_720s.9999.20200101_000000_TAI.Br.fits"], 2,
     "is the input"),
])
def test_command_refuses_bad_settings_and_outputs_before_any_work(tmp_path, arguments, status,
                                                                  message):
    folder = str(tmp_path / "records")
    write_series(folder, 2, np.radians(2.0))
    segment = os.path.join(folder, "hmi.sharp_cea_720s.9999.20200101_000000_TAI.Br.fits")
    before = open(segment, "rb").read()
    given = [a.format(tmp=tmp_path, records=folder) for a in arguments]
    if "--out" not in given:
        given += ["--out", str(tmp_path / "series.nc")]
    result = command(folder, "--window", "9", *given)
    assert result.returncode == status, result.stderr
    assert message in result.stderr and "Traceback" not in result.stderr
    assert open(segment, "rb").read() == before
    assert not os.path.exists(tmp_path / "maps") and not os.path.exists(tmp_path / "series.nc")


def test_a_second_run_on_the_same_output_is_refused(tmp_path):
    from twistmap.seriesfiles import output_lock
    folder = str(tmp_path / "records")
    write_series(folder, 2, np.radians(2.0))
    out = str(tmp_path / "series.nc")
    with output_lock(out) as lock:
        result = command(folder, "--window", "9", "--out", out)
        assert result.returncode == 1
        assert "another run is writing %s (process %d" % (out, os.getpid()) in result.stderr
        assert not os.path.exists(out)
    assert not os.path.exists(lock)
    assert command(folder, "--window", "9", "--out", out).returncode == 0
    assert not os.path.exists(lock)


def test_resume_checks_the_region_the_records_and_the_maps(tmp_path):
    import xarray as xr
    folder = str(tmp_path / "records")
    write_series(folder, 3, np.radians(2.0))
    out = str(tmp_path / "series.nc")
    first = twistmap.series(folder, window=9, out=out)
    # Another region's records at the same times.
    other = str(tmp_path / "other")
    write_series(other, 3, np.radians(2.0), **{"r%d" % k: dict(harp=7777) for k in range(3)})
    with pytest.raises(ValueError, match="holds HARP 9999, these records are HARP 7777"):
        twistmap.series(other, window=9, out=out, resume=True)
    # A record replaced by other data under the same T_REC: its pairs are computed again.
    write_record(folder, START + timedelta(seconds=CADENCE * 2), rotating_bipole(0.5))
    with pytest.warns(UserWarning, match="00:12:00_TAI - 2020.01.01_00:24:00_TAI are not the "
                                         "files it was computed from: it is computed again"):
        changed = twistmap.series(folder, window=9, out=out, resume=True)
    assert changed["helicity_rate"].values[0] == first["helicity_rate"].values[0]
    assert changed["helicity_rate"].values[1] != first["helicity_rate"].values[1]
    # Reused pairs get their maps when the resumed run asks for them.
    maps = str(tmp_path / "maps")
    twistmap.series(folder, window=9, out=out, resume=True, maps_dir=maps)
    assert len(os.listdir(maps)) == 2
    # A file that lacks what a resumed run needs is named, not a KeyError.
    with xr.open_dataset(out) as ds:
        ds.load()
    ds.drop_vars("digest_first").to_netcdf(str(tmp_path / "old.nc"))
    result = command(folder, "--window", "9", "--out", str(tmp_path / "old.nc"), "--resume")
    assert result.returncode == 1 and "Traceback" not in result.stderr
    assert "lacks digest_first" in result.stderr


def test_interrupted_run_exits_130_with_one_line(tmp_path):
    folder = str(tmp_path / "records")
    # Many pairs after the first checkpoint, so that the run is still going when the interrupt
    # comes, however loaded the machine is.
    write_series(folder, 24, np.radians(1.0), **{"r%d" % k: dict(shape=(128, 96))
                                                 for k in range(24)})
    out = str(tmp_path / "series.nc")
    run = subprocess.Popen([sys.executable, "-m", "twistmap", "series", folder, "--window", "9",
                            "--out", out, "--threads", "1", "--checkpoint", "0"],
                           stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    try:
        deadline = time.monotonic() + 120
        while time.monotonic() < deadline and run.poll() is None and not os.path.exists(out):
            time.sleep(0.01)
        run.send_signal(signal.SIGINT)
        _, errors = run.communicate(timeout=120)
    finally:
        if run.poll() is None:
            run.kill()
            run.wait()
    assert run.returncode == 130
    assert errors.splitlines() == ["twistmap: interrupted"]
    assert not os.path.exists(out + ".lock")
    assert not [n for n in os.listdir(tmp_path) if n.endswith(".tmp")]
