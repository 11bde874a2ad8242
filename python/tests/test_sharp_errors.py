"""sharp.load's error segments: which segment is which component, missing and partial sets,
and a segment of the wrong shape."""
import os

import numpy as np
import pytest

import twistmap

fits = pytest.importorskip("astropy.io.fits")
u = pytest.importorskip("astropy.units")

SHAPE = (6, 8)


def write_record(folder, errors=("Br_err", "Bp_err", "Bt_err"), error_shape=SHAPE):
    """A record of three uncompressed segments; each error segment present is a distinct image
    (its segment's number plus the pixel index), with a NaN pixel in Bt_err."""
    os.makedirs(str(folder), exist_ok=True)
    prefix = os.path.join(str(folder), "hmi.sharp_cea_720s.1.20151030_000000_TAI")
    header = fits.Header()
    header["T_REC"] = "2015.10.30_00:00:00_TAI"
    header["T_OBS"] = "2015.10.29_23:59:57.00_TAI"
    for axis in (1, 2):
        header["CDELT%d" % axis] = 0.03
        header["CUNIT%d" % axis] = "degree"
    header["RSUN_REF"] = 696e6
    for segment in ("Br", "Bp", "Bt"):
        fits.PrimaryHDU(np.ones(SHAPE, dtype=np.float32), header).writeto(
            "%s.%s.fits" % (prefix, segment))
    images = {}
    for number, segment in enumerate(("Br_err", "Bp_err", "Bt_err")):
        image = 100.0 * (number + 1) + np.arange(np.prod(error_shape)).reshape(error_shape)
        if segment == "Bt_err":
            image[1, 2] = np.nan
        images[segment] = image
        if segment in errors:
            fits.PrimaryHDU(image.astype(np.float32), header).writeto(
                "%s.%s.fits" % (prefix, segment))
    return prefix, images


def test_error_segments_give_sigma_x_y_z_in_gauss(tmp_path):
    prefix, images = write_record(tmp_path)
    record = twistmap.sharp.load(prefix)
    assert len(record.errors) == 3
    for sigma, segment in zip(record.errors, ("Bp_err", "Bt_err", "Br_err")):
        assert sigma.unit == u.G and sigma.shape == SHAPE
        assert np.array_equal(sigma.value, images[segment], equal_nan=True), segment


def test_missing_or_partial_error_segments_leave_no_errors(tmp_path):
    plain, _ = write_record(tmp_path / "none", errors=())
    assert twistmap.sharp.load(plain).errors is None
    partial, _ = write_record(tmp_path / "partial", errors=("Br_err", "Bp_err"))
    with pytest.warns(UserWarning, match="Bt_err missing"):
        assert twistmap.sharp.load(partial).errors is None


def test_an_error_segment_of_another_shape_is_refused(tmp_path):
    prefix, _ = write_record(tmp_path, error_shape=(SHAPE[0], SHAPE[1] + 1))
    with pytest.raises(ValueError, match="segment Bp_err .* has shape"):
        twistmap.sharp.load(prefix)
