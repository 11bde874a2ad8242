"""What the package takes in: units and spacings of every argument group, non-finite values,
thread counts, paths, and SHARP records whose segments are not one record's."""
import os
import shutil
import warnings

import astropy.units as u
import numpy as np
import pytest

import twistmap
from conftest import write_sharp_record

RNG = np.random.default_rng(11)
FIELD = [RNG.normal(0.0, 500.0, size=(9, 11)) for _ in range(3)]
VELOCITY = [RNG.normal(0.0, 0.4, size=(9, 11)) for _ in range(3)]


def quantities(velocity=u.km / u.s, field=u.G):
    return [v * velocity for v in VELOCITY] + [b * field for b in FIELD]


# (what, arguments of winding_maps besides the six inputs, the argument the error names)
REFUSED = [
    ("velocity in G", dict(inputs=quantities(velocity=u.G), spacing=1 * u.Mm), "vx is in G"),
    ("field in km/s", dict(inputs=quantities(field=u.km / u.s), spacing=1 * u.Mm), "bx is in"),
    ("spacing in degrees", dict(spacing=0.03 * u.deg), "spacing is in deg"),
    ("spacing in seconds", dict(spacing=(1 * u.s, 1 * u.s)), "spacing is in s"),
    ("cell size in G", dict(cell_size=1 * u.G), "cell_size is in G"),
    ("threshold in km/s", dict(threshold=5 * u.km / u.s), "threshold is in"),
    ("named velocity unit a field", dict(inputs=VELOCITY + FIELD, spacing=1.0,
                                         units=dict(field="G", velocity="G", length="Mm")),
     "units['velocity'] is in G"),
    ("extent beyond doubles", dict(inputs=VELOCITY + FIELD, spacing=(1.0, 1e308)),
     "spacing along y"),
    ("squared distances beyond doubles", dict(inputs=VELOCITY + FIELD, spacing=1e160),
     "squared distances"),
]


@pytest.mark.parametrize("case", REFUSED, ids=[c[0] for c in REFUSED])
def test_arguments_of_the_wrong_kind_are_refused_by_name(case):
    arguments = dict(case[1])
    inputs = arguments.pop("inputs", quantities())
    with pytest.raises(ValueError, match=case[2].replace("[", r"\[").replace("]", r"\]")):
        twistmap.winding_maps(*inputs, **arguments)


@pytest.mark.parametrize("spacing", [(0.36 * u.Mm).to(u.pc), (0.36 * u.Mm).to(u.m), 0.36 * u.Mm])
def test_a_length_in_any_unit_gives_the_same_rates(spacing):
    reference = twistmap.winding_maps(*quantities(), spacing=0.36 * u.Mm, exclude="target")
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        maps = twistmap.winding_maps(*quantities(), spacing=spacing, exclude="target")
    for name in ("helicity_footpoint", "winding_plasma"):
        rate = maps.rates[name]
        assert rate.value != 0
        assert rate.to_value(reference.rates[name].unit) == pytest.approx(
            reference.rates[name].value, rel=1e-12)
    assert maps.spacing[0].unit == u.Mm


@pytest.mark.parametrize("spacing, exclude, warned", [
    (1e-7, "target", True), (1e-7, "rowcol", True), (1e-6, "rowcol", False),
    ((1e-7, 1.0), "rowcol", False), ((1e-7, 1.0), "target", True), (0.36, "target", False)])
def test_spacings_within_the_distance_floor_warn(spacing, exclude, warned):
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        twistmap.winding_maps(*VELOCITY, *FIELD, spacing=spacing, exclude=exclude)
    floor = [w for w in caught if "floor" in str(w.message)]
    assert bool(floor) == warned, [str(w.message) for w in caught]


def test_non_finite_inputs_are_counted_in_one_warning():
    vx = VELOCITY[0].copy()
    vx[2, 3] = np.nan
    bz = FIELD[2].copy()
    bz[0, 0], bz[1, 1] = np.inf, -np.inf
    with pytest.warns(UserWarning, match=r"3 input values are not finite \(vx 1, bz 2\)"):
        twistmap.winding_maps(vx, *VELOCITY[1:], *FIELD[:2], bz, spacing=1.0)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        twistmap.winding_maps(*VELOCITY, *FIELD, spacing=1.0)


@pytest.mark.parametrize("threads", [0, -1, 4097, 40000, 100000, 2.5, True])
def test_thread_counts_beyond_the_cap_are_refused_everywhere(threads):
    with pytest.raises(ValueError, match="threads"):
        twistmap.winding_maps(*VELOCITY, *FIELD, spacing=1.0, threads=threads)
    with pytest.raises(ValueError, match="threads"):
        twistmap.dave4vm(tuple(FIELD), tuple(f + 1.0 for f in FIELD), window=5, dt=720.0,
                         spacing=360.0, threads=threads)


def test_the_cap_itself_runs():
    cap = twistmap.maps.native().maxThreads
    flow = twistmap.dave4vm(tuple(FIELD), tuple(f + 1.0 for f in FIELD), window=5, dt=720.0,
                            spacing=360.0, threads=cap)
    assert np.all(np.isfinite(flow[0][4, 4:7]))


def test_paths_with_a_nul_byte_are_refused_when_reading(tmp_path):
    table = tmp_path / "vx.txt"
    np.savetxt(table, np.ones(4))
    for read in (lambda p: twistmap.read_table(p, (2, 2)), twistmap.read_map,
                 twistmap.sharp.load):
        with pytest.raises(ValueError, match="NUL|null"):
            read(str(table) + "\0.Br.fits")


# ---- SHARP records whose three segments are not one record's ---------------------------------

def _mixed(tmp_path, change):
    prefix, _ = write_sharp_record(tmp_path)
    change(prefix, tmp_path)
    return prefix


def _from_other_record(prefix, tmp_path, key, value):
    other, _ = write_sharp_record(tmp_path / "other", seed=5, **{key: value})
    shutil.copy(other + ".Bt.fits", prefix + ".Bt.fits")


MIXED = [
    ("T_REC of another record", lambda p, t: _from_other_record(
        p, t, "T_REC", "2015.10.30_00:12:00_TAI"), "T_REC"),
    ("HARPNUM of another record", lambda p, t: _from_other_record(p, t, "HARPNUM", 78),
     "HARPNUM"),
    ("another shape", lambda p, t: shutil.copy(
        write_sharp_record(t / "other", shape=(10, 13))[0] + ".Bp.fits", p + ".Bp.fits"),
     "shape"),
    ("one file twice", lambda p, t: (os.unlink(p + ".Bp.fits"),
                                     os.symlink(p + ".Br.fits", p + ".Bp.fits")),
     "same file"),
]


@pytest.mark.parametrize("case", MIXED, ids=[c[0] for c in MIXED])
def test_sharp_load_refuses_segments_of_different_records(case, tmp_path):
    (tmp_path / "other").mkdir()
    prefix = _mixed(tmp_path, case[1])
    with pytest.raises(ValueError, match=case[2]):
        twistmap.sharp.load(prefix)


def test_sharp_load_refuses_a_map_file_as_a_segment(tmp_path):
    prefix, velocity = write_sharp_record(tmp_path)
    record = twistmap.sharp.load(prefix, velocity=velocity)
    maps = twistmap.winding_maps(*record.velocity, record.bx, record.by, record.bz,
                                 spacing=record.spacing)
    os.unlink(prefix + ".Br.fits")
    maps.write_fits(prefix + ".Br.fits", header=record.header)
    with pytest.raises(ValueError, match="map file of twistmap"):
        twistmap.sharp.load(prefix)


def test_a_truncated_segment_is_named(tmp_path):
    prefix, _ = write_sharp_record(tmp_path)
    with open(prefix + ".Bp.fits", "r+b") as stream:
        stream.truncate(2880 + 2880 + 400)
    with pytest.raises(OSError, match=r"\.Bp\.fits"):
        twistmap.sharp.load(prefix)


# ---- memory and reading bounds -------------------------------------------------------------

def test_potential_field_refuses_a_pad_beyond_the_memory():
    with pytest.raises(ValueError, match=r"pad 20000 on a 11 x 9 image needs about .* more than"):
        twistmap.potential_field(FIELD[2], pad=20000)


@pytest.mark.parametrize("content, reason", [
    (None, "longer than 4096 bytes"),                      # /dev/zero: one endless line
    (b"1 2 3\n" + b"7" * 5000 + b"\n", "line 2 is longer"),
    (b"0 0 1 2 3 4 5 6 7 8\n\0\n", "NUL byte"),
    (b"0 0 1 2 3 4 5 6 7 \xe9\n", "not plain text"),
])
def test_read_map_bounds_what_it_reads(content, reason, tmp_path):
    path = "/dev/zero" if content is None else str(tmp_path / "m.txt")
    if content is not None:
        with open(path, "wb") as stream:
            stream.write(content)
    with pytest.raises(ValueError, match=reason):
        twistmap.read_map(path)


def test_read_map_finds_the_spacing_of_a_wide_map_printed_with_six_digits(tmp_path):
    rng = np.random.default_rng(2)
    maps = twistmap.winding_maps(*(rng.normal(size=(3, 700)) for _ in range(6)), spacing=0.3643)
    maps.write(tmp_path / "six.txt")
    back = twistmap.read_map(tmp_path / "six.txt")
    assert back.shape == (3, 700)
    assert back.spacing[0] == pytest.approx(0.3643, rel=1e-5)  # 6 digits of 254.646
    np.testing.assert_allclose(back["helicity_footpoint"], maps["helicity_footpoint"],
                               rtol=1e-5)


@pytest.mark.parametrize("given", ["prefix", "Bp segment"])
def test_sharp_load_finds_compressed_segments(given, tmp_path):
    prefix, _ = write_sharp_record(tmp_path)
    plain = twistmap.sharp.load(prefix)
    import gzip
    for segment in ("Br", "Bp", "Bt"):
        with open("%s.%s.fits" % (prefix, segment), "rb") as source, \
                gzip.open("%s.%s.fits.gz" % (prefix, segment), "wb") as target:
            target.write(source.read())
        os.unlink("%s.%s.fits" % (prefix, segment))
    record = twistmap.sharp.load(prefix if given == "prefix" else prefix + ".Bp.fits.gz")
    assert record.paths["Br"].endswith(".Br.fits.gz")
    assert np.array_equal(record.bz.value, plain.bz.value)


ADDRESS_SPACE_SCRIPT = """
import resource
import numpy as np
import twistmap
pages = int(open("/proc/self/statm").read().split()[0])
present = pages * resource.getpagesize()
resource.setrlimit(resource.RLIMIT_AS, (present + 300 * 2 ** 20, resource.RLIM_INFINITY))
rng = np.random.default_rng(0)
a = [rng.normal(size=(30, 40)) for _ in range(6)]
maps = twistmap.winding_maps(*a, spacing=1.0, threads=64)
flow = twistmap.dave4vm(tuple(a[3:]), tuple(x + 1 for x in a[3:]), window=5, dt=1.0,
                        spacing=1.0, threads=64)
print("finite", bool(np.isfinite(maps["helicity_footpoint"]).all()))
"""


@pytest.mark.skipif("asan" in os.environ.get("LD_PRELOAD", ""),
                    reason="a sanitizer's shadow memory does not fit under an address-space limit")
def test_fewer_threads_where_the_address_space_limit_needs_it():
    # 64 threads' stacks and arenas do not fit in 300 MiB more: the engines start fewer
    # threads rather than fail inside the OpenMP runtime.
    import subprocess
    import sys
    run = subprocess.run([sys.executable, "-c", ADDRESS_SPACE_SCRIPT], capture_output=True,
                         text=True, timeout=120)
    assert run.returncode == 0, run.stderr
    assert run.stdout.strip() == "finite True"
