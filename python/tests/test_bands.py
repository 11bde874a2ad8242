"""One sweep over a cluster and band maps: the maps of a sweep spread over a 4-worker cluster are
the local doubles, bit for bit; band maps of the programs (--targets) and of winding_maps merge
into the whole run's map file, byte for byte; bands that do not tile the grid are refused."""
import os
import subprocess
import sys

import numpy as np
import pytest

import twistmap
from clusters import loopback_cluster
from conftest import COMPONENTS, EXAMPLE, EXAMPLE_CELLS, SOURCE, program, same_bits
from twistmap.bands import band_plan, merge_bands, write_band


def awkward_images(ny=17, nx=23, seed=5):
    """Eight random images (v, b, bxpot, bypot) with zeros, a NaN and a weak footpoint."""
    rng = np.random.default_rng(seed)
    images = [rng.normal(size=(ny, nx)) for _ in range(8)]
    images[5][3, 4] = 0.0
    images[3][6, 10] = np.nan
    for b in images[3:6]:
        b[8, 2] = 1e-3
    return images


def test_cluster_sweeps_give_the_local_doubles():
    images = awkward_images()
    v, b, pot = images[:3], images[3:6], dict(bxpot=images[6], bypot=images[7])
    with loopback_cluster(4) as client:
        methods = [m for m in ("literal", "exact", "fft") if twistmap.maps.native()
                   .sweepMethodAvailable(m)]
        for method in methods:
            for exclude in ("rowcol", "target"):
                for extra in ({}, pot):
                    common = dict(spacing=(0.5, 0.7), threshold=0.4, method=method,
                                  exclude=exclude, **extra)
                    local = twistmap.winding_maps(*v, *b, **common)
                    spread = twistmap.winding_maps(*v, *b, client=client, **common)
                    where = (method, exclude, local.kind)
                    assert same_bits(local.records, spread.records), where
                    assert same_bits(local._trailer, spread._trailer), where
        for method in ("exact", "literal"):
            local = twistmap.helicity_flux(*v, *b, spacing=0.4, method=method)
            spread = twistmap.helicity_flux(*v, *b, spacing=0.4, method=method, client=client)
            assert same_bits(local.density.value, spread.density.value), method
            assert local.rate == spread.rate


@pytest.mark.parametrize("weights, threads, wanted", [
    ([0, 0, 0, 0], {"a": 1, "b": 1}, [("a", 0, 2), ("b", 2, 4)]),
    ([9, 0, 0, 0, 0, 9], {"a": 1, "b": 1}, [("a", 0, 3), ("b", 3, 6)]),
    ([1, 1, 1, 1, 1, 1], {"a": 2, "b": 1}, [("a", 0, 4), ("b", 4, 6)]),
    ([5], {"a": 1, "b": 1, "c": 1}, [("a", 0, 1)]),
    ([0, 100, 0], {"a": 1, "b": 1, "c": 1}, [("a", 0, 1), ("b", 1, 2), ("c", 2, 3)]),
])
def test_band_plan_tiles_the_rows_by_weight(weights, threads, wanted):
    assert band_plan(weights, threads) == wanted


def example_arguments(kind):
    paths = [os.path.join(EXAMPLE, n + ".txt") for n in COMPONENTS]
    arguments = paths + ["64", "48", repr(EXAMPLE_CELLS[0]), repr(EXAMPLE_CELLS[1]), "10"]
    if kind == "pot":
        arguments += [os.path.join(EXAMPLE, n + ".txt") for n in ("bxpot", "bypot")]
    return arguments


def run_program(kind, out, *options):
    name = "twistMap" if kind == "obs" else "twistMapRef"
    return subprocess.run([program(name), *options] + example_arguments(kind) + [out],
                          stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)


def merge_command(*arguments):
    environment = dict(os.environ)
    environment["PYTHONPATH"] = os.pathsep.join(
        p for p in [environment.get("PYTHONPATH", ""), os.path.join(SOURCE, "python")] if p)
    return subprocess.run([sys.executable, "-m", "twistmap", "merge", *arguments],
                          capture_output=True, text=True, env=environment)


@pytest.mark.parametrize("kind", ["obs", "pot"])
def test_program_bands_merge_into_the_whole_runs_file(tmp_path, kind):
    bands = []
    for first, last in ((30, 64), (0, 1), (1, 30)):
        band = str(tmp_path / ("band%d.txt" % first))
        result = run_program(kind, band, "--targets", "%d:%d" % (first, last), "--exclude",
                             "target")
        assert result.returncode == 0, result.stderr
        bands.append(band)
    for precision in (6, 17):
        whole = str(tmp_path / ("whole%d.txt" % precision))
        assert run_program(kind, whole, "--precision", str(precision), "--exclude",
                           "target").returncode == 0
        merged = str(tmp_path / ("merged%d.txt" % precision))
        result = merge_command(*bands, "--out", merged, "--nx", "64", "--precision",
                               str(precision))
        assert result.returncode == 0, result.stderr
        with open(whole, "rb") as a, open(merged, "rb") as b:
            assert a.read() == b.read(), precision
    # A band is missing: in the middle, at the end; two overlap.
    for chosen, nx in ((bands[:2], 64), (bands[1:], 64), (bands + [bands[1]], 64)):
        result = merge_command(*chosen, "--out", str(tmp_path / "bad.txt"), "--nx", str(nx))
        assert result.returncode == 1 and "band" in result.stderr, result.stderr
        assert not os.path.exists(tmp_path / "bad.txt")


def test_programs_refuse_bands_outside_the_grid_and_short_digits(tmp_path):
    out = str(tmp_path / "band.txt")
    for options in (("--targets", "60:65"), ("--targets", "5:5"), ("--targets", "x:3"),
                    ("--targets", "0:3", "--precision", "6"),
                    ("--targets", "0:3", "--map-format", "fits")):
        result = run_program("obs", out, *options)
        assert result.returncode == 2, options
        assert not os.path.exists(out)


def test_python_bands_merge_into_the_written_map_and_short_digits_are_refused(tmp_path):
    images = awkward_images(ny=9, nx=13)
    maps = twistmap.winding_maps(*images[:6], bxpot=images[6], bypot=images[7], spacing=0.25,
                                 threshold=0.3, exclude="target")
    whole = str(tmp_path / "whole.txt")
    maps.write(whole, precision=6)
    paths = []
    for first, last in ((0, 5), (5, 6), (6, 13)):
        paths.append(str(tmp_path / ("band%d.txt" % first)))
        write_band(maps, paths[-1], first, last)
    merged = str(tmp_path / "merged.txt")
    assert merge_bands(paths[::-1], merged, precision=6, nx=13) == ("pot", 13, 9)
    with open(whole, "rb") as a, open(merged, "rb") as b:
        assert a.read() == b.read()
    with pytest.raises(ValueError, match="a band is missing"):
        merge_bands(paths[:2], merged, nx=13)
    with pytest.raises(ValueError, match="fewer than 17 digits"):
        merge_bands([whole], str(tmp_path / "again.txt"))
    with pytest.raises(ValueError, match="is the input"):
        merge_bands(paths, paths[0])
