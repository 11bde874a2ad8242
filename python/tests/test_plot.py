"""The picture: a PNG of the expected size with one image panel per chosen map."""
import numpy as np
import pytest

import twistmap


@pytest.fixture(scope="module")
def maps(example):
    return example.maps("obs", "exact", units={"field": "G", "velocity": "km/s",
                                               "length": "Mm"})


@pytest.mark.parametrize("which", [["helicity_footpoint"],
                                   ["bz", "helicity_footpoint", "winding_footpoint"]])
def test_picture_has_one_panel_per_map(maps, tmp_path, which):
    import matplotlib.image
    path = tmp_path / "maps.png"
    figure = twistmap.plot(maps, which=which, path=path, dpi=50)
    panels = [axes for axes in figure.axes if axes.images and axes.get_title()]
    assert [axes.get_title().split("\n")[0] for axes in panels] == which
    width, height = figure.get_size_inches() * 50
    picture = matplotlib.image.imread(path)
    assert picture.shape[:2] == (round(height), round(width))
    # Colour limits symmetric about zero, stated with the unit on the colour bar.
    for axes in panels:
        low, high = axes.images[0].get_clim()
        assert low == -high > -np.inf
        assert "total x dx dy" in axes.get_title()
    bars = [axes.get_ylabel() for axes in figure.axes if not axes.get_title()]
    assert any("G2 km Mm / s" in label and "limits" in label for label in bars)
    # bz contours of both polarities over every panel.
    assert all(len(axes.collections) == 2 for axes in panels)


def test_unknown_map_is_refused(maps):
    with pytest.raises(ValueError, match="not a map"):
        twistmap.plot(maps, which=["helicity"])
