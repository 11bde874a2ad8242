"""twistmap.field3d: the potential cube against the example's two buried charges, the cube's
plane z = 0, the tracer's interface, followed-line winding by both methods (the same doubles),
the connectivity-based helicity flux, and the checks at the edge."""
import os

import numpy as np
import pytest

import twistmap
from twistmap import field3d

from conftest import EXAMPLE

NX, NY = 64, 48
# tools/makeExample.py: charges +-36000 G Mm^2 at depth 6 Mm below (20, 24) and (44, 24).
CHARGES = (((20.0, 24.0), 36000.0), ((44.0, 24.0), -36000.0))
DEPTH = 6.0


def example(name):
    return np.loadtxt(os.path.join(EXAMPLE, name + ".txt")).reshape(NY, NX)


def charge_field(x, y, z):
    field = np.zeros((3,) + x.shape)
    for (cx, cy), q in CHARGES:
        r = np.array([x - cx, y - cy, np.full_like(x, z + DEPTH)])
        field += q * r / np.sum(r * r, axis=0) ** 1.5
    return field


@pytest.fixture(scope="module")
def example_cube():
    return field3d.potential(example("bz"), 1.0, 24)


def test_potential_cube_matches_the_two_charges_inside(example_cube):
    # The cut-out holds only part of each charge's flux and samples it at 1 Mm: inside
    # (x 10..53, y 12..35 Mm) and from 1 to 8 Mm up, the field is the closed form to 2e-2 of
    # its largest magnitude there (1.5e-2 seen).
    X, Y = np.meshgrid(np.arange(NX, dtype=float), np.arange(NY, dtype=float))
    inner = (slice(None), slice(12, 36), slice(10, 54))
    for k in (1, 2, 4, 8):
        expected = charge_field(X, Y, example_cube.heights[k])
        got = np.array([example_cube.bx[k], example_cube.by[k], example_cube.bz[k]])
        assert np.max(np.abs(got - expected)[inner]) < 2e-2 * np.max(np.abs(expected[inner]))


def test_bottom_plane_is_bz_and_the_potential_field(example_cube):
    bz = example("bz")
    bx, by = twistmap.potential_field(bz)
    assert np.array_equal(example_cube.bz[0], bz)
    assert np.array_equal(example_cube.bx[0], bx)
    assert np.array_equal(example_cube.by[0], by)
    # The engines' own Fourier horizontal field is the same formula.
    from twistmap import _core
    cx, cy = _core.bottom_horizontal_field(np.ascontiguousarray(bz), 4)
    assert np.max(np.abs(cx - bx)) < 1e-9 * np.max(np.abs(bx))
    assert example_cube.quantity == "potential"
    assert np.array_equal(example_cube.spacing, [1.0, 1.0, 1.0])


def twisted_cube(q=1.5, n=31, h=0.1, nz=21):
    x = -1.5 + h * np.arange(n)
    z = h * np.arange(nz)
    Z, Y, X = np.meshgrid(z, x, x, indexing="ij")
    return field3d.from_arrays(-q * Y, q * X, np.ones_like(X), h, origin=(-1.5, -1.5, 0.0))


def test_trace_shapes_reasons_and_the_helix():
    cube = twisted_cube()
    seeds = np.array([[0.5, 0.0, 0.0], [0.0, 0.8, 0.0], [3.0, 0.0, 0.0]])
    lines = field3d.trace(cube, seeds, samples=True)
    assert list(lines.reason) == ["left box", "left box", "outside"]
    r = 0.5
    assert np.hypot(*(lines.end[0, :2] - r * np.array([np.cos(3.0), np.sin(3.0)]))) < 1e-6 * r
    assert lines.twist[0] == pytest.approx(3.0 / (2 * np.pi * np.sqrt(1 + 2.25 * r * r)),
                                           rel=1e-6)
    assert lines.samples[0].shape[1] == 3 and np.all(np.diff(lines.samples[0][:, 2]) > 0)
    both = field3d.trace(cube, seeds[:2] + [0.0, 0.0, 1.0], direction="both", twist=False)
    assert both.end.shape == (2, 2, 3) and both.reason.shape == (2, 2)
    assert list(both.reason[0]) == ["closed", "left box"]
    assert both.length[0] == pytest.approx(2.0 * np.sqrt(1 + 2.25 * r * r), rel=1e-7)
    assert np.all(np.isnan(both.twist))


def test_winding_profile_methods_give_the_same_doubles(example_cube):
    # Lines from the positive spot: some leave through the sides below the top, so the table
    # holds lines that end early.
    X, Y = np.meshgrid(np.arange(12.0, 29.0, 2.0), np.arange(16.0, 33.0, 2.0))
    seeds = np.column_stack([X.ravel(), Y.ravel(), np.zeros(X.size)])
    exact = field3d.winding_profile(example_cube, seeds, threads=3)
    literal = field3d.winding_profile(example_cube, seeds, method="literal", threads=2)
    assert exact.winding.shape == (seeds.shape[0], 24)
    assert np.array_equal(exact.winding.view(np.int64), literal.winding.view(np.int64))
    assert np.array_equal(exact.helicity.view(np.int64), literal.helicity.view(np.int64))
    assert set(exact.reason) >= {"reached top"} and np.any(exact.last < 23)
    ended = exact.last < 23
    row = np.argmax(ended)
    assert np.all(exact.fields[row, exact.last[row] + 1:] == 0.0)
    assert exact.total_winding == pytest.approx(exact.winding.sum(axis=0))


class _Flux:
    """A stand-in with the attributes helicity_flux_connectivity reads."""

    def __init__(self, density, threshold=0.0):
        import astropy.units as u
        self.density = density * u.Mx ** 2 / u.cm ** 2 / u.s
        self.admitted = np.isfinite(density)
        self.spacing = (1.0 * u.Mm, 1.0 * u.Mm)
        self.threshold = threshold * u.G


def test_g_phi_shares_a_footpoints_flux_with_its_conjugate(example_cube):
    link = field3d.connectivity(example_cube, threshold=50)
    # One closed footpoint at a pixel whose conjugate lies between pixels.
    j, i = np.argwhere(link.closed & (example_cube.bz[0] > 0))[7]
    density = np.zeros((NY, NX))
    density[j, i] = 1e18
    phi = twistmap.helicity_flux_connectivity(_Flux(density), example_cube, connectivity=link)
    assert phi.density.value[j, i] == pytest.approx(0.5e18)
    # The other half lands around the conjugate, weighted by the flux ratio: each conjugate
    # footpoint near it gets its own share; together they carry what the source gave away
    # to the interpolation's accuracy.
    others = phi.density.value.copy()
    others[j, i] = 0.0
    assert np.all(others >= 0) and np.any(others > 0)
    x, y = link.conjugate[j, i, :2]
    near = np.argwhere(others > 0)
    assert np.all(np.hypot(near[:, 1] - x, near[:, 0] - y) < 1.5)


def test_g_phi_keeps_the_example_rate():
    t = {n: example(n) for n in ("vx", "vy", "vz", "bx", "by", "bz")}
    flux = twistmap.helicity_flux(t["vx"], t["vy"], t["vz"], t["bx"], t["by"], t["bz"],
                                  spacing=1.0, threshold=50)
    cube = field3d.potential(t["bz"], 1.0, 40)
    phi = twistmap.helicity_flux_connectivity(flux, cube)
    # Closed lines redistribute; the total moves by the interpolation error (2.3e-4 seen).
    assert phi.rate.value == pytest.approx(flux.rate.value, rel=1e-3)
    assert phi.closed.sum() > 500 and phi.quantity == "literature"
    open_ = phi.connectivity.open
    assert np.array_equal(phi.density.value[open_], flux.density.value[open_])


def test_load_reads_a_field_file(tmp_path):
    cube = twisted_cube(n=5, h=0.5, nz=4)
    path = tmp_path / "cube.txt"
    nz, ny, nx = cube.shape
    with open(path, "w") as out:
        out.write("%d\n%d\n%d\n" % (nx, ny, nz))
        for k in range(nz):
            for j in range(ny):
                for i in range(nx):
                    out.write("%r %r %r %r %r %r\n" % (
                        -1.5 + 0.5 * i, -1.5 + 0.5 * j, 0.5 * k, cube.bx[k, j, i],
                        cube.by[k, j, i], cube.bz[k, j, i]))
    loaded = field3d.load(path)
    assert loaded.shape == cube.shape
    assert np.array_equal(loaded.bx, cube.bx) and np.array_equal(loaded.origin, cube.origin)
    (tmp_path / "short.txt").write_text("5\n5\n4\n0 0 0 1 1 1\n")
    with pytest.raises(ValueError, match="refused"):
        field3d.load(tmp_path / "short.txt")
    with pytest.raises(OSError):
        field3d.load(tmp_path / "absent.txt")


@pytest.mark.parametrize("call, message", [
    (lambda c: field3d.trace(c, np.zeros((2, 2))), "seeds"),
    (lambda c: field3d.trace(c, np.zeros((1, 3)), direction="up"), "direction"),
    (lambda c: field3d.trace(c, np.zeros((1, 3)), interpolation="cubic"), "interpolation"),
    (lambda c: field3d.trace(c, np.zeros((1, 3)), tolerance=0), "tolerance"),
    (lambda c: field3d.winding_profile(c, [[0.0, 0.0, 0.5]]), "bottom plane"),
    (lambda c: field3d.winding_profile(c, [[0.0, 0.0, 0.0]], method="fft"), "method"),
    (lambda c: field3d.from_arrays(np.zeros((3, 3, 3)), np.zeros((3, 3, 3)),
                                   np.zeros((3, 3, 2)), 1.0), "shape"),
    (lambda c: field3d.from_arrays(np.zeros((3, 3, 3)), np.zeros((3, 3, 3)),
                                   np.zeros((3, 3, 3)), -1.0), "positive"),
    (lambda c: field3d.potential(np.zeros((4, 4)), 1.0, 2), "nz"),
    (lambda c: field3d.potential(np.zeros(4), 1.0, 5), "image"),
])
def test_bad_arguments(call, message):
    with pytest.raises(ValueError, match=message):
        call(twisted_cube(n=5, h=0.5, nz=4))


def test_pictures(example_cube, tmp_path):
    pytest.importorskip("matplotlib")
    link = field3d.connectivity(example_cube, threshold=50)
    assert link.plot(path=tmp_path / "tw.png") is not None
    X, Y = np.meshgrid(np.arange(14.0, 27.0, 3.0), np.arange(18.0, 31.0, 3.0))
    seeds = np.column_stack([X.ravel(), Y.ravel(), np.zeros(X.size)])
    profile = field3d.winding_profile(example_cube, seeds)
    assert profile.plot(path=tmp_path / "profile.png") is not None
    assert (tmp_path / "tw.png").stat().st_size > 0


def test_twist_lines_program_gives_the_connectivity_of_its_cube(example_cube, tmp_path):
    from conftest import program
    twist_lines = program("twistLines")
    nz, ny, nx = example_cube.shape
    cube_file = tmp_path / "cube.txt"
    with open(cube_file, "w") as out:
        out.write("%d\n%d\n%d\n" % (nx, ny, nz))
        Z, Y, X = np.meshgrid(example_cube.heights, np.arange(ny, dtype=float),
                              np.arange(nx, dtype=float), indexing="ij")
        rows = np.column_stack([a.ravel() for a in (X, Y, Z, example_cube.bx, example_cube.by,
                                                    example_cube.bz)])
        np.savetxt(out, rows, fmt="%.17g")
    table, nc = tmp_path / "links.txt", tmp_path / "links.nc"
    import subprocess
    run = subprocess.run([twist_lines, "--threshold", "50", "--netcdf", str(nc), "--cube",
                          str(cube_file), str(table)], capture_output=True, text=True,
                         timeout=300)
    assert run.returncode == 0, run.stderr
    link = field3d.connectivity(example_cube, threshold=50)
    rows = np.loadtxt(table)
    assert rows.shape == (nx * ny, 9)
    assert np.array_equal(rows[:, 3].reshape(ny, nx), np.select(
        [link.closed, link.open, link.lost], [1, 2, 3], 0))
    from scipy.io import netcdf_file
    with netcdf_file(str(nc), "r", mmap=False) as data:
        twist = data.variables["twist"][:].copy()
        kind = data.variables["kind"][:].copy()
    assert np.array_equal(kind, rows[:, 3].reshape(ny, nx))
    assert np.array_equal(twist[link.traced], link.twist[link.traced])
    bad = subprocess.run([twist_lines, "--cube", str(cube_file)], capture_output=True, text=True)
    assert bad.returncode == 2 and "usage" in bad.stdout


def test_slice_winding_of_the_twisted_field():
    # Slopes (-q y, q x): every pair's slope cross term is q |r|^2, so each footpoint's first
    # sum is 0.15915494309 q dx dy over the (nx - 1)(ny - 1) sources off its row and column,
    # the second that times Bz^2, on every plane.
    q, h, n = 1.5, 0.5, 5
    x = -1.0 + h * np.arange(n)
    Z, Y, X = np.meshgrid(h * np.arange(4), x, x, indexing="ij")
    cube = field3d.from_arrays(-q * Y * 2.0, q * X * 2.0, np.full_like(X, 2.0), h,
                               origin=(-1.0, -1.0, 0.0))
    winding, helicity = field3d.slice_winding(cube, threads=2)
    expected = 0.15915494309 * q * h * h * (n - 1) ** 2
    assert winding.shape == (4, n, n)
    assert np.allclose(winding, expected, rtol=1e-12)
    assert np.allclose(helicity, expected * 4.0, rtol=1e-12)
