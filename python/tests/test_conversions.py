"""Inputs of other kinds become the same doubles; bad arguments are refused by name; the sweep
runs without the GIL."""
import threading
import time

import numpy as np
import pytest

import twistmap
from conftest import same_bits

NY, NX = 6, 9


@pytest.fixture(scope="module")
def images():
    rng = np.random.default_rng(7)
    names = ("vx", "vy", "vz", "bx", "by", "bz")
    # float32 values, so that a float32 input converts to exactly these doubles.
    return {n: rng.normal(scale=100.0, size=(NY, NX)).astype(np.float32).astype(np.float64)
            for n in names}


def sweep(images, **changes):
    arguments = dict(images)
    arguments.update(changes)
    options = {k: arguments.pop(k) for k in list(arguments) if k not in images}
    options.setdefault("spacing", (0.5, 0.75))
    return twistmap.winding_maps(**arguments, **options)


def test_other_array_kinds_give_the_same_doubles(images):
    import astropy.units as u
    reference = sweep(images).records
    bz = images["bz"]
    wide = np.zeros((NY, 2 * NX))
    wide[:, ::2] = bz
    fortran = np.asfortranarray(bz)
    masked = np.ma.masked_array(bz, mask=np.zeros_like(bz, dtype=bool))
    variants = {
        "float32": bz.astype(np.float32),
        "Fortran order": fortran,
        "strided view": wide[:, ::2],
        "masked array": masked,
        "list of lists": bz.tolist(),
    }
    assert not fortran.flags.c_contiguous and not wide[:, ::2].flags.c_contiguous
    for label, bz_variant in variants.items():
        assert same_bits(sweep(images, bz=bz_variant).records, reference), label
    # Quantities in one unit per group, named by the first; plain numbers beside them are in it.
    quantities = {n: v * (u.G if n.startswith("b") else u.km / u.s) for n, v in images.items()}
    with_units = sweep(quantities, spacing=(0.5, 0.75) * u.Mm)
    assert same_bits(with_units.records, reference)
    # The field in tesla is converted to the group's unit G (1 T = 1e4 G) before the sweep.
    quantities["by"] = (images["by"] * u.G).to(u.T)
    np.testing.assert_allclose(sweep(quantities, spacing=(0.5, 0.75) * u.Mm).records,
                               reference, rtol=1e-12, atol=1e-12 * np.abs(reference).max())


def test_masked_cells_become_zero(images):
    mask = np.zeros((NY, NX), dtype=bool)
    mask[2, 3] = True
    masked = sweep(images, bz=np.ma.masked_array(images["bz"], mask=mask))
    zeroed = images["bz"].copy()
    zeroed[2, 3] = 0.0
    assert same_bits(masked.records, sweep(images, bz=zeroed).records)


@pytest.mark.filterwarnings("ignore:leap-second")
def test_sunpy_maps_are_accepted(images):
    sunpy_map = pytest.importorskip("sunpy.map")
    import astropy.units as u
    header = sunpy_map.make_fitswcs_header(images["bz"], _coordinate(),
                                           scale=[1, 1] * u.deg / u.pix, unit=u.G)
    bz_map = sunpy_map.Map(images["bz"], header)
    assert bz_map.unit == u.G
    maps = sweep(images, bz=bz_map, units={"velocity": "km/s", "length": "Mm"})
    assert same_bits(maps.records, sweep(images).records)
    assert maps.unit("bz") == u.G


def _coordinate():
    import astropy.units as u
    from astropy.coordinates import SkyCoord
    from sunpy.coordinates import frames
    return SkyCoord(0 * u.deg, 0 * u.deg, obstime="2015-10-30", observer="earth",
                    frame=frames.HeliographicCarrington)


BAD_ARGUMENTS = [
    (dict(bz=np.zeros((NY, NX + 1))), "bz has shape"),
    (dict(vy=np.zeros((NY, NX, 1))), "vy must be a two-dimensional"),
    (dict(vx=np.zeros((1, NX)), vy=np.zeros((1, NX)), vz=np.zeros((1, NX)),
          bx=np.zeros((1, NX)), by=np.zeros((1, NX)), bz=np.zeros((1, NX))),
     "at least 2 points"),
    (dict(bz=[["a"] * NX] * NY), "bz cannot be read"),
    (dict(spacing=np.nan), "spacing must be finite and positive"),
    (dict(spacing=(1.0, np.inf)), "spacing must be finite and positive"),
    (dict(spacing=0.0), "spacing must be finite and positive"),
    (dict(spacing=(1.0, 2.0, 3.0)), "spacing must be one number or a pair"),
    (dict(cell_size=1.0), "exactly one of spacing and cell_size"),
    (dict(spacing=None), "exactly one of spacing and cell_size"),
    (dict(cell_size=-1.0, spacing=None), "cell_size must be finite and positive"),
    (dict(method="fast"), "method must be one of"),
    (dict(threads=0), "threads must be"),
    (dict(threads=2.5), "threads must be"),
    (dict(exclude="row"), "exclude must be one of"),
    (dict(threshold=np.nan), "threshold"),
    (dict(threshold=np.inf), "threshold must be a finite number"),
    (dict(bxpot=np.zeros((NY, NX))), "bxpot and bypot go together"),
    (dict(bxpot=np.zeros((NY, NX)), bypot=np.zeros((NX, NY))), "bypot has shape"),
    (dict(units={"field": "G"}), "velocity, length do not|the field carry units"),
    (dict(units={"speed": "km/s"}), "units names the groups"),
]


@pytest.mark.parametrize("changes, message", BAD_ARGUMENTS,
                         ids=[m for _, m in BAD_ARGUMENTS])
def test_bad_arguments_are_refused_by_name(images, changes, message):
    with pytest.raises(ValueError, match=message):
        sweep(images, **changes)


def test_units_that_do_not_convert_name_the_argument(images):
    import astropy.units as u
    quantities = {n: v * u.G for n, v in images.items()}
    with pytest.raises(ValueError, match="vy is in G, which does not convert"):
        sweep(quantities, vx=images["vx"] * u.km / u.s, spacing=1 * u.Mm)
    with pytest.raises(ValueError, match="velocity do not"):
        sweep({n: v for n, v in quantities.items()}, spacing=1 * u.Mm,
              vx=images["vx"], vy=images["vy"], vz=images["vz"])


def within_bound(fft, exact):
    """True when every fft record entry is within the stated bound of the exact one."""
    if fft.error_bound is None:
        return same_bits(fft.records, exact.records)
    worst = np.abs(fft.records - exact.records).reshape(len(fft.error_bound), -1).max(axis=1)
    return bool(np.all(worst <= fft.error_bound))


def test_fft_is_within_its_stated_bound(images):
    exact = sweep(images, method="exact")
    fft = sweep(images, method="fft")
    assert fft.error_bound is not None and fft.error_bound.shape == (10,)
    assert exact.error_bound is None
    assert within_bound(fft, exact)
    assert not same_bits(fft.records, exact.records)


def test_target_exclusion_rule(images):
    try:
        target = sweep(images, exclude="target", method="literal")
    except ValueError as refusal:
        pytest.skip("this build refuses the target rule: %s" % refusal)
    rowcol = sweep(images, method="literal")
    # Sources on the target's row and column count under the target rule: other sums.
    assert not np.allclose(target["winding_plasma"], rowcol["winding_plasma"])
    for method in ("exact", "fft"):
        try:
            other = sweep(images, exclude="target", method=method)
        except ValueError:
            continue
        if method == "exact":
            assert same_bits(other.records, target.records)
        else:
            assert within_bound(other, target)


def test_the_sweep_releases_the_gil():
    """While a literal sweep runs on another thread, this one keeps stamping times; held GIL
    would leave no stamp inside the sweep."""
    rng = np.random.default_rng(3)
    grid = [rng.normal(size=(64, 64)) for _ in range(6)]
    window = {}

    def run():
        window["start"] = time.monotonic()
        twistmap.winding_maps(*grid, spacing=1.0, method="literal", threads=1)
        window["end"] = time.monotonic()

    worker = threading.Thread(target=run)
    stamps = []
    worker.start()
    while worker.is_alive():
        stamps.append(time.monotonic())
        time.sleep(0.001)
    worker.join()
    start, end = window["start"], window["end"]
    middle = [t for t in stamps if start + 0.25 * (end - start) < t < end - 0.25 * (end - start)]
    assert end - start > 0.02, "the sweep was too short to tell"
    assert len(middle) >= 5


def test_read_table_reports_as_the_programs_do(tmp_path):
    table = tmp_path / "t.txt"
    table.write_text("1\n2\n\n4abc\nx\n6\n")
    with pytest.warns(UserWarning, match="t.txt"):
        image = twistmap.read_table(table, (2, 4))
    # A blank line repeats the value before it; a line not starting with a number gives 0;
    # missing cells are 0. x runs fastest.
    assert image.tolist() == [[1.0, 2.0, 2.0, 4.0], [0.0, 6.0, 0.0, 0.0]]
    with pytest.raises(OSError, match="no such file"):
        twistmap.read_table(tmp_path / "missing.txt", (2, 4))
