"""Index order: a non-square grid with one marked footpoint, through the sweep, read_map, the
FITS output and the SHARP loader. Any transpose or flip moves the mark or changes the sums."""
import numpy as np
import pytest

import twistmap
from conftest import same_bits

NX, NY = 7, 5
MARK_I, MARK_J = 5, 1
SPACING = (2.0, 3.0)
INV_TWO_PI = 0.15915494309


@pytest.fixture(scope="module")
def marked():
    """Images (ny, nx) of a field that is vertical everywhere (so the velocity scaling step
    leaves vx, vy as they are), weak but for the marked footpoint, and a velocity that varies
    along both axes."""
    j, i = np.mgrid[0:NY, 0:NX].astype(float)
    bz = 1.0 + 0.1 * i - 0.05 * j
    bz[MARK_J, MARK_I] = 500.0
    bz[3, 2] = -40.0
    vx = 0.3 * j * j - 0.2 * i
    vy = 0.1 * i * j + 0.4
    vz = 0.01 * i
    zero = np.zeros_like(bz)
    return dict(vx=vx, vy=vy, vz=vz, bx=zero, by=zero, bz=bz)


def direct_sums(vx, vy, bz, dx, dy):
    """The plasma-velocity sums written out over [j, i] images: for each target, every source
    off its row and column, C = rx (vy_s - vy_t) - (vx_s - vx_t) ry, times dx dy sgn sgn / r^2
    (sign-weighted) and bz_t bz_s dx dy / r^2 (flux-weighted), times invTwoPi."""
    sign = np.zeros_like(bz)
    flux = np.zeros_like(bz)
    for tj in range(NY):
        for ti in range(NX):
            for sj in range(NY):
                for si in range(NX):
                    if si == ti or sj == tj:
                        continue
                    rx, ry = (si - ti) * dx, (sj - tj) * dy
                    d2 = rx * rx + ry * ry
                    c = rx * (vy[sj, si] - vy[tj, ti]) - (vx[sj, si] - vx[tj, ti]) * ry
                    sign[tj, ti] += c * dx * dy * np.sign(bz[tj, ti]) * np.sign(bz[sj, si]) / d2
                    flux[tj, ti] += c * bz[tj, ti] * bz[sj, si] * dx * dy / d2
    return INV_TWO_PI * sign, INV_TWO_PI * flux


@pytest.fixture(scope="module")
def maps(marked):
    return twistmap.winding_maps(**marked, spacing=SPACING, method="literal")


def test_sweep_keeps_the_index_order(marked, maps):
    assert maps.shape == (NY, NX)
    j, i = np.mgrid[0:NY, 0:NX]
    assert np.array_equal(maps["x"], i * SPACING[0])
    assert np.array_equal(maps["y"], j * SPACING[1])
    assert np.array_equal(maps["bz"], marked["bz"])
    assert np.unravel_index(np.argmax(maps["bz"]), maps.shape) == (MARK_J, MARK_I)
    sign, flux = direct_sums(marked["vx"], marked["vy"], marked["bz"], *SPACING)
    # The map file's columns 7 and 8 are these sums with their signs inverted.
    np.testing.assert_allclose(maps["winding_plasma"], -sign, rtol=1e-12, atol=1e-12)
    np.testing.assert_allclose(maps["helicity_plasma"], -flux, rtol=1e-12, atol=1e-9)


def test_read_map_places_lines_by_their_coordinates(maps, tmp_path):
    path = tmp_path / "map.txt"
    maps.write(path, precision=17)
    lines = path.read_text().splitlines()
    trailer = len(maps.total_names)
    # Reversed line order, as a map written in thread order may come.
    shuffled = tmp_path / "shuffled.txt"
    shuffled.write_text("\n".join(lines[:-trailer][::-1] + lines[-trailer:]) + "\n")
    for source in (path, shuffled):
        back = twistmap.read_map(source)
        assert back.shape == (NY, NX) and back.kind == "obs"
        assert back.spacing == SPACING
        for name in maps.names:
            assert same_bits(back[name], maps[name]), name
        assert back.totals == maps.totals
    # Read back, the maps write the same file.
    twistmap.read_map(shuffled).write(tmp_path / "again.txt", precision=17)
    assert (tmp_path / "again.txt").read_text() == path.read_text()


def test_fits_images_keep_the_index_order(maps, tmp_path):
    from astropy.io import fits
    maps.write_fits(tmp_path / "maps.fits")
    with fits.open(tmp_path / "maps.fits") as hdus:
        assert hdus["bz"].data.shape == (NY, NX)
        assert hdus["bz"].data[MARK_J, MARK_I] == 500.0
        assert hdus["bz"].header["NAXIS1"] == NX
        for name in maps.names:
            assert same_bits(hdus[name].data, maps[name]), name


def _write_segment(path, image):
    from astropy.io import fits
    header = fits.Header()
    for key, value in dict(CTYPE1="CRLN-CEA", CTYPE2="CRLT-CEA", CUNIT1="degree",
                           CUNIT2="degree", CDELT1=0.03, CDELT2=0.06, CRPIX1=4.0, CRPIX2=3.0,
                           CRVAL1=10.0, CRVAL2=5.0, RSUN_REF=696000000.0,
                           T_REC="2015.10.30_00:00:00_TAI", T_OBS="2015.10.29_23:59:57_TAI",
                           BUNIT="Mx/cm^2").items():
        header[key] = value
    # Uncompressed (the shipped records test the compressed HDU): floats stay exact.
    fits.HDUList([fits.PrimaryHDU(), fits.ImageHDU(image, header=header)]).writeto(path)


def test_sharp_loader_frame_and_pixel_size(tmp_path):
    """A record made here: Bt marked at one pixel, one NaN in Br."""
    br, bp, bt = (np.zeros((NY, NX)) for _ in range(3))
    bt[MARK_J, MARK_I] = 120.0
    bp[MARK_J, MARK_I] = 30.0
    br[3, 2] = np.nan
    prefix = tmp_path / "hmi.sharp_cea_720s.1.20151030_000000_TAI"
    for segment, image in (("Br", br), ("Bp", bp), ("Bt", bt)):
        _write_segment("%s.%s.fits" % (prefix, segment), image)
    # Velocity as a FITS image with its own unit and as text tables (x fastest).
    from astropy.io import fits
    vx = np.zeros((NY, NX))
    vx[MARK_J, MARK_I] = 250.0
    fits.PrimaryHDU(vx, header=fits.Header([("BUNIT", "m/s")])).writeto(tmp_path / "vx.fits")
    vy = np.arange(NX * NY, dtype=float)
    (tmp_path / "vy.txt").write_text("".join("%r\n" % v for v in vy))
    (tmp_path / "vz.txt").write_text("0\n" * (NX * NY))
    velocity = [tmp_path / "vx.fits", tmp_path / "vy.txt", tmp_path / "vz.txt"]
    with pytest.warns(UserWarning, match="1 pixels have no field value") as caught:
        record = twistmap.sharp.load("%s.Bt.fits" % prefix, velocity=velocity)
    assert len(caught) == 1
    assert str(record.vx.unit) == "m / s" and record.vx[MARK_J, MARK_I].value == 250.0
    assert record.vy.unit == "km / s" and record.vy[1, 0].value == NX
    # Missing stays missing: the pixel is NaN, not a zero field the velocity fit would use.
    assert record.nan_count == 1 and np.isnan(record.bz[3, 2].value)
    assert record.bitmap is None and record.conf_disambig is None
    assert record.shape == (NY, NX)
    assert record.by[MARK_J, MARK_I].value == -120.0
    assert record.bx[MARK_J, MARK_I].value == 30.0
    assert np.count_nonzero(record.by.value) == 1
    assert str(record.bz.unit) == "G"
    # 0.03 and 0.06 degree of a 696 Mm sphere.
    assert record.spacing[0].to_value("Mm") == pytest.approx(0.364424748, rel=1e-9)
    assert record.spacing[1].to_value("Mm") == pytest.approx(0.728849496, rel=1e-9)
    assert record.time.isot == "2015-10-30T00:00:00.000" and record.time.scale == "tai"
    assert record.t_obs.isot == "2015-10-29T23:59:57.000"
    # The prefix and the three files name the same record.
    for name in (str(prefix), ["%s.%s.fits" % (prefix, s) for s in ("Bt", "Br", "Bp")]):
        with pytest.warns(UserWarning):
            same = twistmap.sharp.load(name)
        assert np.array_equal(same.by, record.by)
        assert np.array_equal(same.bz.value, record.bz.value, equal_nan=True)
    with pytest.raises(ValueError, match="three files"):
        twistmap.sharp.load(["%s.Br.fits" % prefix, "%s.Bp.fits" % prefix])


@pytest.mark.filterwarnings("ignore::astropy.io.fits.verify.VerifyWarning",
                            "ignore::astropy.wcs.FITSFixedWarning")
def test_shipped_sharp_record(sharp_folder, tmp_path):
    import glob
    import os

    from astropy.io import fits
    from astropy.wcs import WCS
    br = sorted(glob.glob(os.path.join(sharp_folder, "*.Br.fits")))[0]
    record = twistmap.sharp.load(br)
    with fits.open(br.replace(".Br.", ".Bt.")) as hdus:
        bt = hdus[1].data.astype(np.float64)
    with fits.open(br.replace(".Br.", ".Bp.")) as hdus:
        bp = hdus[1].data.astype(np.float64)
    assert record.shape == (200, 335) == bt.shape
    assert same_bits(record.by.value, -bt)
    assert same_bits(record.bx.value, bp)
    assert record.spacing[0].to_value("Mm") == pytest.approx(0.364424748, abs=5e-10)
    assert record.spacing[1].to_value("Mm") == pytest.approx(0.364424748, abs=5e-10)
    assert record.header["T_REC"] == "2015.10.30_00:00:00_TAI"

    # The FITS output carries the record's celestial WCS: the same sky position per pixel.
    bz = record.bz.value
    maps = twistmap.winding_maps(np.zeros_like(bz), np.zeros_like(bz), np.zeros_like(bz),
                                 record.bx, record.by, record.bz, spacing=record.spacing,
                                 threshold=1e9, units={"velocity": "km/s"})
    maps.write_fits(tmp_path / "maps.fits", header=record.header)
    with fits.open(tmp_path / "maps.fits") as hdus:
        out = WCS(hdus["bz"].header)
        assert hdus["bz"].header["BUNIT"] == "G"
    given = WCS(record.header)
    pixels = [(0, 0), (334, 0), (0, 199), (MARK_I, MARK_J)]
    np.testing.assert_allclose(out.wcs_pix2world(pixels, 0), given.wcs_pix2world(pixels, 0),
                               rtol=0, atol=1e-12)
    assert not np.allclose(given.wcs_pix2world([(0, 0)], 0), given.wcs_pix2world([(0, 1)], 0))


@pytest.mark.filterwarnings("ignore::astropy.io.fits.verify.VerifyWarning",
                            "ignore::astropy.wcs.FITSFixedWarning", "ignore:leap-second",
                            "ignore:Could not parse unit string")
def test_sunpy_opens_the_fits_maps_with_coordinates(sharp_folder, tmp_path):
    sunpy_map = pytest.importorskip("sunpy.map")
    import glob
    import os

    import astropy.units as u
    record = twistmap.sharp.load(sorted(glob.glob(os.path.join(sharp_folder, "*.Br.fits")))[0])
    zero = np.zeros(record.shape)
    maps = twistmap.winding_maps(zero, zero, zero, record.bx, record.by, record.bz,
                                 spacing=record.spacing, threshold=1e9,
                                 units={"velocity": "km/s"})
    maps.write_fits(tmp_path / "maps.fits", header=record.header)
    opened = sunpy_map.Map(str(tmp_path / "maps.fits"))
    assert [m.meta["extname"] for m in opened] == list(maps.names)
    bz = opened[maps.names.index("bz")]
    original = sunpy_map.Map(record.paths["Br"])
    assert bz.unit == u.G and bz.coordinate_frame.name == "heliographic_carrington"
    assert np.array_equal(bz.data, record.bz.value)
    corner = bz.pixel_to_world(0 * u.pix, 0 * u.pix)
    assert corner.separation(original.pixel_to_world(0 * u.pix, 0 * u.pix)).arcsec < 1e-6
