"""Shared fixtures: the bundled example, the real SHARP data when present, the programs."""
import os
import subprocess

import numpy as np
import pytest

SOURCE = os.path.abspath(os.path.join(os.path.dirname(__file__), os.pardir, os.pardir))
EXAMPLE = os.path.join(SOURCE, "examples")
COMPONENTS = ("vx", "vy", "vz", "bx", "by", "bz")
# The example's cell sizes give a map spacing of exactly 1 Mm (tools/example.sh).
EXAMPLE_CELLS = (0.984375, 0.9791666666666666)


def data_folder():
    """The HMI SHARP 6060 folder under TWIST_DATA_DIR, or None."""
    root = os.environ.get("TWIST_DATA_DIR", "")
    folder = os.path.join(root, "hmi-sharp-6060") if root else ""
    return folder if folder and os.path.isdir(folder) else None


@pytest.fixture(scope="session")
def sharp_folder():
    folder = data_folder()
    if folder is None:
        pytest.skip("no HMI SHARP 6060 data: set TWIST_DATA_DIR to the shared data folder")
    return folder


def read_info(folder):
    """info.txt of a tables folder as a dict of strings."""
    with open(os.path.join(folder, "info.txt")) as stream:
        return dict(line.split(None, 1) for line in stream.read().splitlines() if line.strip())


def program(name):
    """Path of a built map program; skips when the build tree is not known."""
    build = os.environ.get("TWIST_BINARY_DIR", "")
    path = os.path.join(build, "apps", name)
    if not build or not os.access(path, os.X_OK):
        pytest.skip("%s is not built: set TWIST_BINARY_DIR to a build folder" % name)
    return path


class TableSet:
    """The component tables of one folder, with their grid and the programs' cell sizes."""

    def __init__(self, folder, nx, ny, cells, threshold):
        import twistmap
        self.folder, self.nx, self.ny = folder, nx, ny
        self.cells, self.threshold = cells, threshold
        names = COMPONENTS + ("bxpot", "bypot")
        self.paths = {n: os.path.join(folder, n + ".txt") for n in names}
        self.images = {n: twistmap.read_table(self.paths[n], (ny, nx)) for n in names}

    def run(self, kind, method, out, precision=17):
        """Runs twistMap (kind obs) or twistMapRef (pot) on the tables; returns the map path."""
        arguments = [self.paths[n] for n in COMPONENTS] + [
            str(self.nx), str(self.ny), repr(self.cells[0]), repr(self.cells[1]),
            repr(self.threshold)]
        if kind == "pot":
            arguments += [self.paths["bxpot"], self.paths["bypot"]]
        command = [program("twistMap" if kind == "obs" else "twistMapRef"), "--method", method,
                   "--precision", str(precision)] + arguments + [out]
        subprocess.run(command, check=True, stdout=subprocess.DEVNULL)
        return out

    def maps(self, kind, method, **extra):
        import twistmap
        pot = dict(bxpot=self.images["bxpot"], bypot=self.images["bypot"]) if kind == "pot" \
            else {}
        return twistmap.winding_maps(*(self.images[n] for n in COMPONENTS),
                                     cell_size=self.cells, threshold=self.threshold,
                                     method=method, **pot, **extra)


@pytest.fixture(scope="session")
def example():
    return TableSet(EXAMPLE, 64, 48, EXAMPLE_CELLS, 10.0)


def bin2_tables():
    folder = data_folder()
    if folder is None:
        pytest.skip("no HMI SHARP 6060 data: set TWIST_DATA_DIR to the shared data folder")
    tables = os.path.join(folder, "tables-bin2")
    info = read_info(tables)
    return TableSet(tables, int(info["nx"]), int(info["ny"]),
                    (float(info["cellSizeX_for_true_spacing"]),
                     float(info["cellSizeY_for_true_spacing"])), 50.0)


def program_columns(path, nx, ny):
    """A program's map file as (columns, trailer): columns[k] the (ny, nx) image of column k,
    read in the file's line order ((i, j), i outer), independently of twistmap.read_map."""
    with open(path) as stream:
        lines = stream.read().splitlines()
    body = [line for line in lines if len(line.split()) > 1]
    trailer = np.array([float(line) for line in lines[len(body):]])
    values = np.loadtxt(body, dtype=np.float64)
    assert values.shape[0] == nx * ny
    return values.reshape(nx, ny, -1).transpose(2, 1, 0), trailer


def same_bits(a, b):
    """True when two float64 arrays hold the same doubles, bit for bit (NaNs alike)."""
    a = np.ascontiguousarray(np.asarray(a, dtype=np.float64))
    b = np.ascontiguousarray(np.asarray(b, dtype=np.float64))
    if a.shape != b.shape:
        return False
    nan = np.isnan(a) & np.isnan(b)
    return bool(np.all((a.view(np.uint64) == b.view(np.uint64)) | nan))


def write_sharp_record(folder, shape=(10, 12), seed=0,
                       name="hmi.sharp_cea_720s.77.20151030_000000_TAI", **keywords):
    """A small SHARP record of three uncompressed segments (random field in G, the keywords the
    loader reads; ``keywords`` adds or replaces header cards, by segment when given as
    ``{"Br": ...}``), with velocity tables vx.txt, vy.txt, vz.txt; returns (prefix, velocity
    paths)."""
    from astropy.io import fits
    rng = np.random.default_rng(seed)
    prefix = os.path.join(os.fspath(folder), name)
    for segment in ("Br", "Bp", "Bt"):
        header = fits.Header()
        cards = dict(T_REC="2015.10.30_00:00:00_TAI", T_OBS="2015.10.29_23:59:57_TAI",
                     HARPNUM=77, CDELT1=0.03, CDELT2=0.03, CUNIT1="degree", CUNIT2="degree",
                     RSUN_REF=696000000.0, BUNIT="Mx/cm^2")
        for key, value in keywords.items():
            value = value.get(segment) if isinstance(value, dict) else value
            if value is None:
                cards.pop(key, None)
            else:
                cards[key] = value
        for key, value in cards.items():
            header[key] = value
        image = rng.normal(0.0, 500.0, size=shape)
        fits.HDUList([fits.PrimaryHDU(), fits.ImageHDU(image, header=header)]).writeto(
            "%s.%s.fits" % (prefix, segment))
    velocity = []
    for component in ("vx", "vy", "vz"):
        path = os.path.join(os.fspath(folder), component + ".txt")
        np.savetxt(path, rng.normal(0.0, 0.3, size=shape[0] * shape[1]))
        velocity.append(path)
    return prefix, velocity
