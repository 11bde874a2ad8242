"""The pictures: one panel per map in words with typeset units, the picture's size and format by
its path, longitude and latitude axes from a record's WCS, a helicity flux, a caller's axes, and
the series picture's terms."""
import os

import numpy as np
import pytest

import twistmap
from conftest import EXAMPLE

RECORD = os.path.join(EXAMPLE, "sharp-6060", "hmi.sharp_cea_720s.6060.20151030_000000_TAI")


@pytest.fixture(scope="module")
def maps(example):
    return example.maps("obs", "exact", units={"field": "G", "velocity": "km/s",
                                               "length": "Mm"})


@pytest.fixture(scope="module")
def record():
    if not os.path.exists(RECORD + ".Br.fits"):
        pytest.skip("the checkout's SHARP records are not there")
    import warnings
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        return twistmap.sharp.load(RECORD)


@pytest.fixture(scope="module")
def flux(record):
    # A rigid rotation about the record's centre: a flux with both terms, cheap to make.
    ny, nx = record.shape
    j, i = np.mgrid[0:ny, 0:nx].astype(np.float64)
    vx, vy = -(j - ny / 2) * 0.01, (i - nx / 2) * 0.01
    return twistmap.helicity_flux(vx, vy, np.full((ny, nx), 0.05), record.bx, record.by,
                                  record.bz, spacing=record.spacing, header=record.header)


def panels_of(figure):
    return [axes for axes in figure.axes if axes.images and axes.get_title()]


@pytest.mark.parametrize("which", [["helicity_footpoint"],
                                   ["bz", "helicity_footpoint", "winding_footpoint"]])
def test_maps_picture_has_one_panel_per_map_in_words(maps, tmp_path, which):
    import matplotlib.image
    path = tmp_path / "maps.png"
    figure = twistmap.plot(maps, which=which, path=path, dpi=50)
    panels = panels_of(figure)
    assert [axes.get_title().split("\n")[0] for axes in panels] == [maps.describe(n)
                                                                     for n in which]
    width, height = figure.get_size_inches() * 50
    assert matplotlib.image.imread(path).shape[:2] == (round(height), round(width))
    for axes in panels:
        low, high = axes.images[0].get_clim()
        assert low == -high > -np.inf
        # bz contours of both polarities, axes in Mm without a header.
        assert len(axes.collections) == 2 and axes.get_xlabel() == "x [Mm]"
    bars = [axes.get_ylabel() for axes in figure.axes if not axes.get_title()]
    # The helicity flux density in words, in the literature's unit, typeset.
    assert any(label.startswith("helicity flux density (helicity_footpoint) [Mx$^{2}$ "
                                "cm$^{-2}$ s$^{-1}$]") for label in bars), bars
    assert "total x dx dy = " in panels[-1 if len(which) == 1 else 1].get_title()


def test_pictures_take_their_format_from_the_path(maps, tmp_path):
    for extension, magic in (("pdf", b"%PDF"), ("svg", b"<?xml")):
        path = tmp_path / ("maps." + extension)
        twistmap.plot(maps, which="bz", path=path, dpi=50)
        assert path.read_bytes()[:len(magic)] == magic, extension
    # Any other name gets PNG, as a device or a FIFO does.
    twistmap.plot(maps, which="bz", path=tmp_path / "maps.out", dpi=50)
    assert (tmp_path / "maps.out").read_bytes()[:4] == b"\x89PNG"
    with pytest.raises(ValueError, match="not a map"):
        twistmap.plot(maps, which=["helicity"])


def test_flux_picture_on_the_records_longitude_and_latitude(flux, record, tmp_path):
    figure = twistmap.plot_flux(flux, bz=record.bz, which=("bz", "density", "density_shear"),
                                path=tmp_path / "flux.png", dpi=40)
    panels = panels_of(figure)
    assert len(panels) == 3
    for axes in panels:
        assert axes.coords[0].get_axislabel() == "Carrington longitude"
        assert axes.coords[1].get_axislabel() == "Carrington latitude"
    assert "HMI SHARP 6060, T_REC 2015.10.30_00:00:00_TAI" in figure._suptitle.get_text()
    assert panels[1].get_title().startswith("helicity flux density G$_\\theta$\ndH/dt = ")
    bars = [axes.get_ylabel() for axes in figure.axes if not axes.get_title()]
    assert any(label.startswith("G$_\\theta$ [Mx$^{2}$ cm$^{-2}$ s$^{-1}$]")
               for label in bars), bars
    # Without bz the default draws the density alone; asking for bz without it is refused.
    assert len(panels_of(twistmap.plot_flux(flux, dpi=40))) == 1
    with pytest.raises(ValueError, match="give bz="):
        twistmap.plot_flux(flux, which=("bz", "density_emergence"))


def test_a_callers_axes_take_one_panel(flux, maps):
    from matplotlib.figure import Figure
    from matplotlib.backends.backend_agg import FigureCanvasAgg
    figure = Figure()
    FigureCanvasAgg(figure)
    left, right = figure.subplots(1, 2)
    assert twistmap.plot_flux(flux, which="density_emergence", ax=left) is figure
    assert twistmap.plot(maps, which="helicity_plasma", ax=right) is figure
    assert left.images and right.images and right.get_xlabel() == "x [Mm]"
    with pytest.raises(ValueError, match="one panel"):
        twistmap.plot(maps, which=["bz", "vz"], ax=right)


def test_series_picture_draws_total_shear_and_emergence(tmp_path):
    import xarray as xr
    times = np.array(["2020-01-01T00:06", "2020-01-01T00:18"], dtype="datetime64[ns]")
    rates = {"helicity_rate": [-3e36, -2e36], "helicity_rate_shear": [-2.5e36, -2.2e36],
             "helicity_rate_emergence": [-0.5e36, 0.2e36]}
    data = {}
    for name, values in rates.items():
        data[name] = ("time", np.array(values), {"units": "Mx2 s-1"})
        data[name.replace("rate", "accumulated")] = ("time", np.array([0.0, -1.8e39]),
                                                     {"units": "Mx2"})
    ds = xr.Dataset(data, coords={"time": times}, attrs={"harpnum": 9999})
    figure = twistmap.plot_series(ds, path=tmp_path / "series.svg", dpi=50)
    rate_axes = figure.axes[0]
    assert [line.get_label() for line in rate_axes.get_lines()][:3] == [
        "total dH/dt", "shear term", "emergence term"]
    assert rate_axes.get_ylabel() == "helicity injection rate [10$^{36}$ Mx$^{2}$ s$^{-1}$]"
    assert np.allclose(rate_axes.get_lines()[0].get_ydata(), [-3.0, -2.0])
    assert (tmp_path / "series.svg").read_bytes().startswith(b"<?xml")


def test_the_flux_draws_itself_with_its_own_field(flux, record, tmp_path):
    assert np.array_equal(flux.bz.value, record.bz.value, equal_nan=True)
    figure = flux.plot(path=tmp_path / "flux.pdf", dpi=40)
    assert len(panels_of(figure)) == 2
    assert (tmp_path / "flux.pdf").read_bytes()[:5] == b"%PDF-"
    assert len(panels_of(flux.plot(which="density_emergence", dpi=40))) == 1
