"""python3 -m twistmap: usage, errors and exit statuses, and a whole run on the shipped record."""
import glob
import os
import subprocess
import sys

import numpy as np
import pytest

import twistmap
from conftest import same_bits


def command(*arguments, cwd=None):
    return subprocess.run([sys.executable, "-m", "twistmap", *arguments], capture_output=True,
                          text=True, cwd=cwd, env=dict(os.environ))


def test_help_and_usage_errors():
    shown = command("map", "--help")
    assert shown.returncode == 0 and "--sharp" in shown.stdout and "--velocity" in shown.stdout
    for arguments in ([], ["map"], ["map", "--sharp", "a.Br.fits"],
                      ["map", "--sharp", "a", "--velocity", "1", "2", "3", "--method", "fast"],
                      ["map", "--sharp", "a", "b", "--velocity", "1", "2", "3"]):
        refused = command(*arguments)
        assert refused.returncode == 2, arguments
        assert "usage:" in refused.stderr


def test_missing_input_is_one_line_and_status_1(tmp_path):
    missing = command("map", "--sharp", str(tmp_path / "none.Br.fits"), "--velocity", "a", "b",
                      "c")
    assert missing.returncode == 1
    assert missing.stderr.strip().splitlines() == [
        "twistmap: cannot read SHARP segment Br: no such file %s" % (tmp_path / "none.Br.fits")]


@pytest.mark.filterwarnings("ignore::astropy.io.fits.verify.VerifyWarning")
def test_maps_the_shipped_record(sharp_folder, tmp_path):
    br = sorted(glob.glob(os.path.join(sharp_folder, "*.Br.fits")))[0]
    velocity = [os.path.join(sharp_folder, "tables", c + ".txt") for c in ("vx", "vy", "vz")]
    outputs = {k: str(tmp_path / ("map." + k)) for k in ("png", "fits", "txt")}
    run = command("map", "--sharp", br, "--velocity", *velocity, "--threshold", "50",
                  "--reference", "potential", "--png", outputs["png"], "--fits",
                  outputs["fits"], "--text", outputs["txt"], "--precision", "17")
    assert run.returncode == 0, run.stderr
    assert "helicity_footpoint_total" in run.stdout and "Mx2 / s" in run.stdout
    assert all(os.path.getsize(p) > 0 for p in outputs.values())

    # The command's map is the API's on the same record.
    record = twistmap.sharp.load(br, velocity=velocity)
    bxpot, bypot = twistmap.potential_field(record.bz)
    maps = twistmap.winding_maps(*record.velocity, record.bx, record.by, record.bz,
                                 spacing=record.spacing, threshold=50, bxpot=bxpot, bypot=bypot)
    written = twistmap.read_map(outputs["txt"])
    for name in maps.names:
        assert same_bits(written[name], maps[name].value), name
    from astropy.io import fits
    with fits.open(outputs["fits"]) as hdus:
        assert hdus["helicity_footpoint_total"].header["BUNIT"] == \
            maps.unit("helicity_footpoint_total").to_string("fits")
        assert np.array_equal(hdus["bz"].data, record.bz.value)


@pytest.mark.filterwarnings("ignore::astropy.io.fits.verify.VerifyWarning")
def test_literature_rate_and_the_maps_options(sharp_folder, tmp_path):
    br = sorted(glob.glob(os.path.join(sharp_folder, "*.Br.fits")))[0]
    velocity = [os.path.join(sharp_folder, "tables", c + ".txt") for c in ("vx", "vy", "vz")]
    text = str(tmp_path / "map.txt")
    run = command("map", "--sharp", br, "--velocity", *velocity, "--exclude", "target",
                  "--projection", "perpendicular", "--text", text, "--precision", "17")
    assert run.returncode == 0, run.stderr
    record = twistmap.sharp.load(br, velocity=velocity)
    flux = twistmap.helicity_flux(record)
    assert ("(G_theta, v perpendicular, target rule): %.6g Mx2 s-1" % flux.rate.value
            in run.stdout)
    maps = twistmap.winding_maps(*record.velocity, record.bx, record.by, record.bz,
                                 spacing=record.spacing, exclude="target",
                                 projection="perpendicular")
    written = twistmap.read_map(text)
    for name in maps.names:
        assert same_bits(written[name], maps[name].value), name
