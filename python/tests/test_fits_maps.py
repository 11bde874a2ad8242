"""Binary maps: the programs read FITS and .npy tables as they read text, write the map as FITS
with ``--map-format fits``, and ``read_map`` gives the same doubles from either file."""
import os
import subprocess

import numpy as np
import pytest

import twistmap
from conftest import COMPONENTS, program, program_columns, same_bits

fits = pytest.importorskip("astropy.io.fits")


def grid_arguments(example):
    return [str(example.nx), str(example.ny), repr(example.cells[0]), repr(example.cells[1]),
            repr(example.threshold)]


@pytest.fixture(scope="module")
def image_tables(example, tmp_path_factory):
    """The example's tables as FITS images (with a celestial WCS) and as .npy arrays."""
    folder = tmp_path_factory.mktemp("images")
    header = fits.Header()
    for key, value in (("CTYPE1", "CRLN-CEA"), ("CTYPE2", "CRLT-CEA"), ("CUNIT1", "deg"),
                       ("CUNIT2", "deg"), ("CRPIX1", 32.5), ("CRPIX2", 24.5),
                       ("CRVAL1", 120.0), ("CRVAL2", -12.0), ("CDELT1", 0.03),
                       ("CDELT2", 0.03)):
        header[key] = value
    paths = {}
    for name in COMPONENTS + ("bxpot", "bypot"):
        image = example.images[name]
        paths[name, "fits"] = str(folder / (name + ".data"))
        fits.PrimaryHDU(image.astype(">f8"), header=header).writeto(paths[name, "fits"])
        paths[name, "npy"] = str(folder / (name + ".npy"))
        np.save(paths[name, "npy"], image)
    return paths


@pytest.mark.parametrize("kind", ["obs", "pot"])
@pytest.mark.parametrize("stored", ["fits", "npy"])
def test_image_tables_give_the_text_tables_map_and_fits_out_holds_it(
        example, image_tables, kind, stored, tmp_path):
    name = "twistMap" if kind == "obs" else "twistMapRef"
    extra = ["bxpot", "bypot"] if kind == "pot" else []
    text_map = example.run(kind, "exact", str(tmp_path / "text.txt"))
    inputs = [image_tables[n, stored] for n in COMPONENTS]
    pot = [image_tables[n, stored] for n in extra]
    from_images = str(tmp_path / "images.txt")
    fits_map = str(tmp_path / "map.fits")
    for out, options in ((from_images, ["--precision", "17"]),
                         (fits_map, ["--map-format", "fits", "--threads", "3"])):
        subprocess.run([program(name), "--method", "exact"] + options + inputs
                       + grid_arguments(example) + pot + [out],
                       check=True, stdout=subprocess.DEVNULL)
    with open(text_map, "rb") as a, open(from_images, "rb") as b:
        assert a.read() == b.read()

    columns, trailer = program_columns(text_map, example.nx, example.ny)
    back = twistmap.read_map(fits_map)
    assert back.kind == kind
    for k, column in enumerate(back.names):
        assert same_bits(np.asarray(back[column]), columns[k]), column
    totals = [np.float64(getattr(back.totals[t], "value", back.totals[t]))
              for t in back.total_names]
    assert same_bits(totals, trailer)
    assert same_bits([getattr(d, "value", d) for d in back.spacing],
                     [columns[0][0, 1], columns[1][1, 0]])
    with fits.open(fits_map) as hdus:
        assert [h.name.lower() for h in hdus[1:]] == list(back.names)
        if stored == "fits":
            assert hdus["bz"].header["CTYPE1"] == "CRLN-CEA"
            assert hdus["bz"].header["CRVAL2"] == -12.0


def test_read_map_reads_the_packages_own_fits_maps(example, tmp_path):
    maps = example.maps("obs", "exact")
    maps.write_fits(tmp_path / "maps.fits")
    back = twistmap.read_map(tmp_path / "maps.fits")
    for name in maps.names:
        assert same_bits(np.asarray(getattr(back[name], "value", back[name])),
                         np.asarray(getattr(maps[name], "value", maps[name]))), name


def test_read_map_refuses_a_fits_file_that_is_not_a_map(tmp_path):
    path = str(tmp_path / "image.fits")
    fits.PrimaryHDU(np.zeros((3, 4))).writeto(path)
    with pytest.raises(ValueError, match="not a map"):
        twistmap.read_map(path)


def test_a_table_of_the_wrong_shape_ends_the_run_with_its_reason(
        example, image_tables, tmp_path):
    inputs = [image_tables[n, "npy"] for n in COMPONENTS]
    arguments = grid_arguments(example)
    arguments[1] = str(example.ny - 1)
    run = subprocess.run([program("twistMap")] + inputs + arguments + [str(tmp_path / "m.txt")],
                         capture_output=True, text=True)
    assert run.returncode == 1
    assert "table vx (%s): a .npy image of 64 x 48 pixels, the grid is 64 x 47" \
        % image_tables["vx", "npy"] in run.stderr
    assert not os.path.exists(tmp_path / "m.txt")
