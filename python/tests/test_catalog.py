"""twistmap.catalog: HARPs grouped from mixed records, the same files serially and on a cluster,
the summary's rows, a broken record failing only its pairs, a broken HARP recorded, and a resumed
run that computes only what changed."""
import os
import shutil
import subprocess
import sys

import numpy as np
import pytest

import twistmap
from clusters import loopback_cluster
from conftest import SOURCE, same_bits

pytest.importorskip("xarray")
pytest.importorskip("netCDF4")
fits = pytest.importorskip("astropy.io.fits")
catalog = twistmap.catalog

SHIPPED = os.path.join(SOURCE, "examples", "sharp-6060")
WINDOW = 9


def relabel(folder, harp, change=None, noaa=None, only=None):
    """Copies the shipped records into ``folder`` as HARP ``harp``: HARPNUM and the file names
    changed, each segment's image passed through ``change(segment, image)``; ``only`` keeps the
    records whose T_REC stamp it names. Returns the new prefixes."""
    os.makedirs(folder, exist_ok=True)
    prefixes = set()
    for name in sorted(os.listdir(SHIPPED)):
        if not name.endswith(".fits") or (only and not any(s in name for s in only)):
            continue
        target = os.path.join(folder, name.replace(".6060.", ".%d." % harp))
        with fits.open(os.path.join(SHIPPED, name)) as hdus:
            for hdu in hdus:
                if hdu.data is not None and hdu.data.ndim == 2:
                    hdu.header["HARPNUM"] = harp
                    if noaa is not None:
                        hdu.header["NOAA_ARS"] = noaa
                    if change is not None:
                        hdu.data = change(name.split(".")[-2], hdu.data)
            hdus.writeto(target, output_verify="silentfix+ignore")
        prefixes.add(target.split(".B")[0])
    return sorted(prefixes)


@pytest.fixture(scope="module")
def regions(tmp_path_factory):
    """Four HARPs in one folder: the shipped 6060, a 7070 with its field turned and weakened,
    an 8080 whose last record's Br is no FITS file, and a 9090 of one record (no series)."""
    folder = str(tmp_path_factory.mktemp("records"))
    for name in os.listdir(SHIPPED):
        if name.endswith(".fits"):
            shutil.copy(os.path.join(SHIPPED, name), folder)
    relabel(folder, 7070, change=lambda segment, image: 0.8 * image[::-1, ::-1],
            noaa="12436,12437")
    eighty = relabel(folder, 8080)
    with open(eighty[-1] + ".Br.fits", "wb") as stream:
        stream.write(b"not a FITS file\n" * 300)
    relabel(folder, 9090, only=["000000"])
    return folder


def open_dataset(path):
    import xarray as xr
    with xr.open_dataset(path, decode_times=False) as ds:
        return ds.load()


def same_files(a, b, names=None):
    """The same HARP files and summaries in folders a and b (or the files ``names``), variable
    for variable, bit for bit."""
    if names is None:
        names = sorted(os.listdir(a))
        assert names == sorted(os.listdir(b))
    for name in names:
        if name.endswith(".csv"):
            with open(os.path.join(a, name)) as x, open(os.path.join(b, name)) as y:
                assert x.read() == y.read(), name
            continue
        x, y = open_dataset(os.path.join(a, name)), open_dataset(os.path.join(b, name))
        assert set(x.variables) == set(y.variables) and x.attrs == y.attrs, name
        for variable in x.variables:
            p, q = x[variable].values, y[variable].values
            if p.dtype.kind in "fc":
                assert same_bits(p, q), (name, variable)
            else:
                assert [str(v) for v in p] == [str(v) for v in q], (name, variable)


def harp_records(folder, harp):
    return [os.path.join(folder, n) for n in sorted(os.listdir(folder)) if ".%d." % harp in n]


def test_serial_and_cluster_runs_give_the_same_files_and_the_summary_rows(regions, tmp_path):
    serial = str(tmp_path / "serial")
    summary = catalog(regions, serial, window=WINDOW, threshold=50)
    assert sorted(os.listdir(serial)) == ["sharp6060.nc", "sharp7070.nc", "sharp8080.nc",
                                          "summary.csv", "summary.nc"]
    assert list(summary["harp"].values) == [6060, 7070, 8080, 9090]
    row = {int(h): k for k, h in enumerate(summary["harp"].values)}
    # Each HARP's file is the series command's file of its records, variable for variable.
    for harp in (6060, 7070):
        alone = str(tmp_path / ("alone%d" % harp))
        os.makedirs(alone)
        twistmap.series(harp_records(regions, harp), window=WINDOW, threshold=50,
                        out=os.path.join(alone, "sharp%d.nc" % harp))
        same_files(alone, serial, names=["sharp%d.nc" % harp])
        ds = open_dataset(os.path.join(alone, "sharp%d.nc" % harp))
        rates = ds["helicity_rate"].values
        k = row[harp]
        assert (summary["pairs_done"].values[k], summary["pairs_failed"].values[k],
                summary["pairs_skipped"].values[k], summary["records"].values[k]) == (2, 0, 0, 3)
        assert summary["peak_rate"].values[k] == rates[np.argmax(np.abs(rates))]
        assert summary["accumulated_end"].values[k] == \
            ds["helicity_accumulated"].values[-1]
        assert summary["peak_unsigned_flux"].values[k] == np.max(ds["unsigned_flux"].values)
        assert str(summary["first_record"].values[k]) == "2015.10.30_00:00:00_TAI"
        assert str(summary["last_record"].values[k]) == "2015.10.30_00:24:00_TAI"
        assert not str(summary["error"].values[k])
    assert str(summary["noaa_ars"].values[row[7070]]) == "12436,12437"
    # The turned, weakened field gives another rate; the broken record fails only its pair.
    assert summary["peak_rate"].values[row[7070]] != summary["peak_rate"].values[row[6060]]
    k = row[8080]
    assert (summary["pairs_done"].values[k], summary["pairs_failed"].values[k]) == (1, 1)
    eighty = open_dataset(os.path.join(serial, "sharp8080.nc"))
    assert "cannot read" in str(eighty["error"].values[1]) and not str(eighty["error"].values[0])
    assert np.isfinite(eighty["helicity_rate"].values[0])
    with open(os.path.join(serial, "summary.csv")) as stream:
        lines = stream.read().splitlines()
    k = row[9090]
    assert "at least two records" in str(summary["error"].values[k])
    assert (summary["records"].values[k], summary["pairs_done"].values[k]) == (1, 0)
    assert len(lines) == 5 and lines[0].startswith("harp,noaa_ars,") and "[Mx2 s-1]" in lines[0]
    spread = str(tmp_path / "cluster")
    with loopback_cluster(2) as client:
        catalog(regions, spread, window=WINDOW, threshold=50, client=client)
    same_files(serial, spread)


def test_resumed_command_computes_only_the_pairs_whose_records_changed(regions, tmp_path):
    records = str(tmp_path / "records")
    shutil.copytree(regions, records)
    out = str(tmp_path / "out")
    first = command(records, "--window", str(WINDOW), "--out", out)
    assert first.returncode == 1 and "HARP 9090 failed" in first.stderr, first.stderr
    before = {n: open_dataset(os.path.join(out, n)) for n in ("sharp6060.nc", "sharp7070.nc")}
    # A card added to the middle 7070 record changes its digest: its two pairs run again.
    middle = os.path.join(records, "hmi.sharp_cea_720s.7070.20151030_001200_TAI.Br.fits")
    with fits.open(middle, mode="update", output_verify="silentfix+ignore") as hdus:
        hdus[-1].header["HISTORY"] = "touched"
    again = command(records, "--window", str(WINDOW), "--out", out, "--resume")
    assert again.returncode == 1, again.stderr
    assert again.stderr.count("not the files it was computed from") == 2, again.stderr
    after = open_dataset(os.path.join(out, "sharp6060.nc"))
    assert same_bits(after["helicity_rate"].values, before["sharp6060.nc"]["helicity_rate"].values)
    moved = open_dataset(os.path.join(out, "sharp7070.nc"))
    assert list(moved["digest_first"].values) != list(before["sharp7070.nc"]["digest_first"]
                                                      .values)
    other = command(records, "--window", "11", "--out", out, "--resume")
    assert other.returncode == 1 and "same settings" in other.stderr, other.stderr


def command(*arguments):
    environment = dict(os.environ)
    return subprocess.run([sys.executable, "-m", "twistmap", "catalog", *arguments],
                          capture_output=True, text=True, env=environment, timeout=240)
