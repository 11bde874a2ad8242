"""Winding maps from numpy arrays: the sweep of the programs, the map they write, read back.

Arrays are images of shape ``(ny, nx)`` indexed ``[j, i]`` (FITS and numpy order): a C-order
flattening is the programs' table order, x fastest. ``winding_maps`` runs the programs' steps in
their order (velocity scaling, grids, sweep) on the same engines, so the same tables and cell sizes
give the programs' doubles bit for bit.
"""

import math
import os
from collections.abc import Mapping

import numpy as np

from .columns import COLUMNS, RECORD_WIDTHS, TRAILERS, kind_of_column_count
from ._output import check_path
from .units import UnitSet, check_spacing, warn_non_finite

METHODS = ("literal", "exact", "fft")
EXCLUSION_RULES = ("rowcol", "target")
PROJECTIONS = ("scaled", "perpendicular", "none")


def native():
    """The compiled module ``twistmap._core``; ImportError saying how to build it when absent."""
    try:
        from . import _core
    except ImportError as problem:
        raise ImportError(
            "twistmap's compiled module twistmap._core is not available (%s): install the "
            "package with pip, or configure CMake with -DTWIST_BUILD_PYTHON=ON, build the "
            "target twistmapCore and put <build>/python on PYTHONPATH" % problem) from problem
    return _core


def as_image(value, name):
    """``value`` as a C-contiguous float64 array of two dimensions (a masked array with its
    masked cells set to 0); ValueError naming the argument otherwise."""
    if isinstance(value, np.ma.MaskedArray):
        value = value.astype(np.float64).filled(0.0)
    try:
        image = np.asarray(value, dtype=np.float64)
    except (TypeError, ValueError) as problem:
        raise ValueError("%s cannot be read as an array of floats: %s" % (name, problem)) from None
    if image.ndim != 2:
        raise ValueError("%s must be a two-dimensional (ny, nx) array, not of shape %s"
                         % (name, image.shape))
    return np.ascontiguousarray(image)


def _axis_pair(value, name, units):
    """(x, y) floats of a spacing or cell size: a scalar means both axes."""
    plain = units.plain(value, "length", name)
    if isinstance(plain, (tuple, list)):
        plain = [units.plain(v, "length", name) for v in plain]
    pair = np.atleast_1d(np.asarray(plain, dtype=np.float64)).ravel()
    if pair.size == 1:
        pair = np.repeat(pair, 2)
    if pair.size != 2:
        raise ValueError("%s must be one number or a pair (x, y), not %d numbers"
                         % (name, pair.size))
    if not np.all(np.isfinite(pair)) or not np.all(pair > 0):
        raise ValueError("%s must be finite and positive, not %s" % (name, tuple(pair)))
    return float(pair[0]), float(pair[1])


def _threads(threads):
    """A caller's thread count for the engines (0 for None, the default); ValueError beyond
    the programs' cap, at which the OpenMP runtime would fail to start its threads."""
    if threads is None:
        return 0
    cap = native().maxThreads
    if isinstance(threads, bool) or not isinstance(threads, (int, np.integer)) or \
            not 1 <= threads <= cap:
        raise ValueError("threads must be None or a whole number from 1 to %d, not %r"
                         % (cap, threads))
    return int(threads)


def winding_maps(vx, vy, vz, bx, by, bz, *, spacing=None, cell_size=None, threshold=0.0,
                 method="exact", threads=None, bxpot=None, bypot=None, units=None,
                 exclude="rowcol", projection="scaled", client=None):
    """The winding maps of the observed field, or against a potential reference.

    Parameters
    ----------
    vx, vy, vz : array_like, shape (ny, nx)
        Plasma velocity, indexed [j, i] (x fastest in memory). Any dtype, view, masked array
        (masked cells become 0), astropy Quantity or sunpy Map is converted.
    bx, by, bz : array_like, shape (ny, nx)
        Magnetic field, likewise.
    spacing : float or (float, float), optional
        Distance between neighbouring footpoints (dx, dy), a pixel size. The kernel's extent is
        xLength = dx * (nx - 1), and its spacing xLength / (nx - 1): dx itself, or within one
        unit in the last place where that quotient does not round back to dx.
    cell_size : float or (float, float), optional
        The programs' cell sizes (cx, cy): xLength = nx * cx, spacing nx * cx / (nx - 1). The
        same tables and cell sizes give the programs' doubles bit for bit. Give exactly one of
        ``spacing`` and ``cell_size``; a scalar means both axes.
    threshold : float, optional
        Footpoints whose field magnitude |b| is not above it are left out (field unit).
    method : {"exact", "literal", "fft"}
        ``exact`` and ``literal`` give the same doubles; ``fft`` is approximate within the
        bound of ``maps.error_bound``.
    threads : int, optional
        Sweep threads; None for the default (OMP_NUM_THREADS, else the cores this process may use).
    bxpot, bypot : array_like, shape (ny, nx), optional
        Horizontal potential field (``twistmap.potential_field``): with them the
        potential-referenced maps (the twistMapRef map, 22 columns), without them the observed
        ones (the twistMap map, 10 columns).
    units : dict, optional
        Units of the groups ``field``, ``velocity`` and ``length`` where the inputs are plain
        arrays, e.g. ``{"field": "G", "velocity": "km/s", "length": "Mm"}``. Quantities bring
        their own; once any group has a unit every group needs one.
    exclude : {"rowcol", "target"}
        Sources left out of each footpoint's sums besides those below the threshold: the
        footpoint's whole row and column (the programs' rule), or the footpoint alone.
    projection : {"scaled", "perpendicular", "none"}
        What is done to the velocity before the grids are built: the programs' velocity scaling
        step (each component times 1 - b_c^2 / |b|^2 where |b|^2 > 1e-5; the maps as the
        programs define them), the part perpendicular to the field v - (v.b) b / |b|^2, or
        nothing. For the helicity flux as the literature defines it, use ``helicity_flux``.
    client : dask.distributed.Client, optional
        Spreads the sweep over its cluster: each worker sweeps a band of target rows against
        every source (``twistmap.bands``); the maps are the same doubles as a run here.

    Returns
    -------
    WindingMaps
        ``maps[name]`` is a (ny, nx) array per map column (a Quantity with units).

    Raises
    ------
    ValueError
        Arrays of different shapes, fewer than 2 points along an axis, a spacing that is not
        finite and positive, a bad method, thread count, rule or unit; the argument is named.
    """
    units = UnitSet(units)
    named = [("vx", vx, "velocity"), ("vy", vy, "velocity"), ("vz", vz, "velocity"),
             ("bx", bx, "field"), ("by", by, "field"), ("bz", bz, "field")]
    if (bxpot is None) != (bypot is None):
        raise ValueError("bxpot and bypot go together: give both or neither")
    if bxpot is not None:
        named += [("bxpot", bxpot, "field"), ("bypot", bypot, "field")]
    images = {name: as_image(units.plain(value, group, name), name)
              for name, value, group in named}
    threshold = units.plain(threshold, "field", "threshold")
    try:
        threshold = float(threshold)
    except (TypeError, ValueError):
        raise ValueError("threshold must be a number, not %r" % (threshold,)) from None
    if not math.isfinite(threshold):
        raise ValueError("threshold must be a finite number, not %r" % threshold)
    if (spacing is None) == (cell_size is None):
        raise ValueError("give exactly one of spacing and cell_size")

    shape = images["vx"].shape
    for name, image in images.items():
        if image.shape != shape:
            raise ValueError("%s has shape %s, vx has %s: every array must have one shape"
                             % (name, image.shape, shape))
    ny, nx = shape
    if nx < 2 or ny < 2:
        raise ValueError("vx has shape %s: a map needs at least 2 points along each axis"
                         % (shape,))
    if spacing is not None:
        dx, dy = units.lengths_in_megametres(*_axis_pair(spacing, "spacing", units))
        x_length, y_length = dx * (nx - 1), dy * (ny - 1)
    else:
        cx, cy = units.lengths_in_megametres(*_axis_pair(cell_size, "cell_size", units))
        x_length, y_length = nx * cx, ny * cy
    units.check_complete()
    if method not in METHODS:
        raise ValueError("method must be one of %s, not %r" % (", ".join(METHODS), method))
    if exclude not in EXCLUSION_RULES:
        raise ValueError("exclude must be one of %s, not %r"
                         % (", ".join(EXCLUSION_RULES), exclude))
    if projection not in PROJECTIONS:
        raise ValueError("projection must be one of %s, not %r"
                         % (", ".join(PROJECTIONS), projection))
    check_spacing(x_length / (nx - 1), y_length / (ny - 1), nx, ny, exclude,
                  "spacing" if spacing is not None else "cell_size")
    warn_non_finite(images.items())
    core = native()
    if not core.sweepMethodAvailable(method):
        raise ValueError("method %r is not available in this build" % method)
    arguments = dict(xLength=x_length, yLength=y_length, fieldThreshold=threshold, method=method,
                     threads=_threads(threads), exclude=exclude, projection=projection)
    from .bands import sweep
    components = [images[n] for n in ("vx", "vy", "vz", "bx", "by", "bz")]
    if bxpot is None:
        kind = "obs"
        records, bound = sweep("sweepWindingObs", client, components, arguments)
    else:
        kind = "pot"
        records, bound = sweep("sweepWindingObsPot", client,
                               components + [images["bxpot"], images["bypot"]], arguments)
    return WindingMaps._from_records(
        kind, records, (x_length / (nx - 1), y_length / (ny - 1)), units,
        method=method, threshold=threshold, error_bound=bound if bound.size else None,
        exclude=exclude, projection=projection)


class WindingMaps(Mapping):
    """The maps of one sweep, by column name, with the trailer sums and their rates.

    ``maps[name]`` is a read-only (ny, nx) array indexed [j, i] holding exactly the numbers of
    the map file's column (same signs, same doubles), an astropy Quantity when units are known.
    Made by ``winding_maps`` and ``read_map``.

    Attributes
    ----------
    kind : str
        ``"obs"`` (the twistMap map) or ``"pot"`` (the twistMapRef map).
    names : tuple of str
        Column names in the file's column order.
    total_names : tuple of str
        Trailer line names in the file's order.
    shape : (int, int)
        (ny, nx).
    spacing : (float, float)
        (dx, dy) of the kernel, the map's x and y steps (Quantities when units are known).
    records : ndarray, shape (width, ny, nx)
        The sweep's records, entry k of footpoint (i, j) at [k, j, i] (read-only).
    method, threshold, exclude, projection
        Sweep method, field threshold, exclusion rule and velocity projection (None for a map
        read from a file).
    error_bound : ndarray or None
        The ``fft`` method's bound of |fft - exact| per record entry, at the footpoint where it
        is largest; None for the exact methods.
    """

    #: What the numbers are: the programs' maps as they define them (see ``helicity_flux`` for
    #: the literature's helicity flux).
    quantity = "programs"

    def __init__(self, kind, columns, trailer, spacing, records, units=None, method=None,
                 threshold=None, error_bound=None, exclude=None, projection=None):
        self.kind = kind
        self._columns = np.asarray(columns)
        self._columns.flags.writeable = False
        self._trailer = np.asarray(trailer)
        self.records = np.asarray(records)
        self.records.flags.writeable = False
        self._units = units if units is not None else UnitSet()
        self._spacing = (float(spacing[0]), float(spacing[1]))
        self.method = method
        self.threshold = threshold
        self.error_bound = error_bound
        self.exclude = exclude
        self.projection = projection
        self.names = tuple(c.name for c in COLUMNS[kind])
        self.total_names = tuple(c.name for c in TRAILERS[kind])

    @classmethod
    def _from_records(cls, kind, records, spacing, units, **extra):
        columns, trailer = native().mapColumns(records, kind)
        return cls(kind, columns, trailer, spacing, records, units, **extra)

    # ---- the mapping ------------------------------------------------------------------------
    def __getitem__(self, name):
        try:
            k = self.names.index(name)
        except ValueError:
            raise KeyError("%r is not a column of this map; its columns are %s"
                           % (name, ", ".join(self.names))) from None
        return self._with_unit(self._columns[k], self.unit(name))

    def __iter__(self):
        return iter(self.names)

    def __len__(self):
        return len(self.names)

    def __repr__(self):
        ny, nx = self.shape
        return "<WindingMaps %s, %d x %d footpoints, %d columns%s>" % (
            self.kind, nx, ny, len(self.names),
            ", units " + ", ".join("%s %s" % kv for kv in self._units.as_dict().items())
            if self._units.active else "")

    @staticmethod
    def _with_unit(value, unit):
        if unit is None:
            return value
        import astropy.units as u
        return u.Quantity(value, unit, copy=False)

    # ---- description ------------------------------------------------------------------------
    @property
    def shape(self):
        """(ny, nx)."""
        return self._columns.shape[1:]

    @property
    def spacing(self):
        """(dx, dy): the kernel's footpoint spacing (Quantities when units are known)."""
        length = self._units.unit((1, 0, 0))
        return tuple(self._with_unit(d, length) for d in self._spacing)

    @property
    def units(self):
        """Unit of every column by name (all None without units)."""
        return {name: self.unit(name) for name in self.names}

    @property
    def input_units(self):
        """The units of the inputs' groups ``length``, ``field``, ``velocity`` (empty dict
        without units)."""
        return self._units.as_dict()

    def _column(self, name):
        for column in COLUMNS[self.kind] + TRAILERS[self.kind]:
            if column.name == name:
                return column
        raise KeyError(name)

    def unit(self, name):
        """The astropy unit of a column or trailer line, or None without units."""
        return self._units.unit(self._column(name).dimension)

    def rate_unit(self, name):
        """The unit of a rate: the trailer line's unit times the cell area (None without
        units)."""
        d = self._column(name).dimension
        return self._units.unit((d[0] + 2, d[1], d[2]))

    def describe(self, name):
        """What a column or trailer line holds, in words."""
        return self._column(name).meaning

    # ---- totals -----------------------------------------------------------------------------
    @property
    def totals(self):
        """The trailer lines by name: the sums over every footpoint that the map file's last
        lines hold, the same doubles."""
        return {name: self._with_unit(float(v), self.unit(name))
                for name, v in zip(self.total_names, self._trailer)}

    @property
    def rates(self):
        """The trailer lines times the cell area dx * dy: rates over the whole map (helicity
        rates for the flux-weighted lines, e.g. G^2 Mm^3 km/s = 1e29 Mx^2 s^-1)."""
        dx, dy = self._spacing
        return {name: self._with_unit(float(v) * dx * dy, self.rate_unit(name))
                for name, v in zip(self.total_names, self._trailer)}

    # ---- output -----------------------------------------------------------------------------
    def write(self, path, precision=6):
        """Writes the programs' map file, byte for byte what the program writes for the same
        sweep: one line per footpoint in (i, j) order, i outer, then the trailer; ``precision``
        significant digits (1 to 17; 17 reads back to the same doubles). The file appears
        complete or not at all (written beside ``path``, then renamed). OSError when it cannot
        be written."""
        if isinstance(precision, bool) or not isinstance(precision, (int, np.integer)):
            raise ValueError("precision must be a whole number from 1 to 17, not %r"
                             % (precision,))
        native().writeMap(check_path(path), self.records, self.kind, int(precision))

    def write_fits(self, path, header=None):
        """Writes one named image extension per map (EXTNAME the column name, BUNIT its unit)
        and the trailer lines and rates as keywords of the primary header.

        Parameters
        ----------
        path : str or path-like
            The FITS file, replaced when it exists (written beside it, then renamed).
        header : astropy.io.fits.Header, optional
            The input's header (a SHARP record's ``header``): its celestial WCS and observer
            keywords are copied into every extension, so that astropy and sunpy place the maps
            on the Sun. Its image size must be the maps' size.
        """
        from .fitsout import write_maps_fits
        write_maps_fits(self, path, header)


def read_map(path, spacing=None, units=None):
    """Reads a map file of either program back into a ``WindingMaps``.

    Lines are placed on the grid by i = round(x / dx), j = round(y / dy), whatever their order;
    dx and dy come from the x and y columns (or from ``spacing``). The trailer is the run of
    one-number lines at the end. Read from a file written with 17 digits, the maps hold the
    program's doubles, and ``write(path, 17)`` gives the same file.

    Parameters
    ----------
    path : str or path-like
    spacing : float or (float, float), optional
        (dx, dy) of the map, for files whose coordinates were printed too coarsely to tell.
    units : dict, optional
        Units of ``field``, ``velocity``, ``length``, as for ``winding_maps``.

    Raises
    ------
    ValueError
        A file that is not a map (number of columns, trailer length, lines that do not fill a
        grid).

    A FITS map (``--map-format fits`` of the programs, or ``WindingMaps.write_fits``) is read
    too, recognised by its first bytes: the images named after the columns, the trailer from
    the primary header's ``TOTALn`` and the spacing from ``MAPDX``, ``MAPDY`` (or ``spacing``).
    """
    path = check_path(path)
    with open(path, "rb") as stream:
        is_fits = stream.read(9) == b"SIMPLE  ="
    if is_fits:
        return _read_fits_map(path, spacing, units)
    lines = _map_lines(path)
    trailer_count = 0
    while trailer_count < len(lines) and len(lines[-1 - trailer_count].split()) == 1:
        trailer_count += 1
    body = lines[:len(lines) - trailer_count]
    if not body:
        raise ValueError("%s holds no map lines" % path)
    counts = {len(line.split()) for line in body}
    kind = kind_of_column_count(counts.pop()) if len(counts) == 1 else None
    if kind is None:
        raise ValueError("%s is not a map: its lines hold %s numbers, not 10 or 22 each"
                         % (path, sorted(counts | {len(body[0].split())})))
    if trailer_count != len(TRAILERS[kind]):
        raise ValueError("%s ends in %d trailer lines, a %d-column map has %d"
                         % (path, trailer_count, len(COLUMNS[kind]), len(TRAILERS[kind])))
    values = np.loadtxt(body, dtype=np.float64, ndmin=2)
    trailer = np.array([float(line) for line in lines[len(body):]])
    units = UnitSet(units)
    if spacing is None:
        dx, dy = _grid_step(values[:, 0], "x"), _grid_step(values[:, 1], "y")
    else:
        dx, dy = _axis_pair(spacing, "spacing", units)
    units.check_complete()
    i = np.rint(values[:, 0] / dx).astype(np.int64)
    j = np.rint(values[:, 1] / dy).astype(np.int64)
    nx, ny = int(i.max()) + 1, int(j.max()) + 1
    cells = j * nx + i
    if (i.min() != 0 or j.min() != 0 or nx * ny != len(body)
            or np.unique(cells).size != len(body)):
        raise ValueError("the %d lines of %s do not fill a grid of spacing (%g, %g); give "
                         "spacing= if the coordinates were printed too coarsely"
                         % (len(body), path, dx, dy))
    columns = np.empty((values.shape[1], ny, nx))
    columns.reshape(values.shape[1], -1)[:, cells] = values.T
    return WindingMaps(kind, columns, trailer, (dx, dy), _records_of_columns(kind, columns),
                       units)


def _read_fits_map(path, spacing, units):
    from astropy.io import fits
    with fits.open(path, memmap=False) as hdus:
        primary = hdus[0].header
        kind = primary.get("MAPKIND")
        if kind not in COLUMNS:
            raise ValueError("%s is a FITS file but not a map: MAPKIND is %r, not 'obs' or 'pot'"
                             % (path, kind))
        names = [c.name for c in COLUMNS[kind]]
        found = {hdu.name.lower(): hdu for hdu in hdus[1:]}
        missing = [name for name in names if name not in found]
        if missing:
            raise ValueError("%s lacks the map images %s" % (path, ", ".join(missing)))
        images = [np.asarray(found[name].data, dtype=np.float64) for name in names]
        if len({image.shape for image in images}) != 1 or images[0].ndim != 2:
            raise ValueError("the map images of %s are not 2D images of one shape" % path)
        columns = np.stack(images)
        totals = []
        for n in range(1, len(TRAILERS[kind]) + 1):
            if "TOTAL%d" % n not in primary:
                raise ValueError("%s lacks the trailer line TOTAL%d" % (path, n))
            totals.append(float(primary["TOTAL%d" % n]))
        trailer = np.array(totals)
        units = UnitSet(units)
        if spacing is None:
            if "MAPDX" not in primary or "MAPDY" not in primary:
                raise ValueError("%s gives no MAPDX, MAPDY; give spacing=" % path)
            dx, dy = float(primary["MAPDX"]), float(primary["MAPDY"])
        else:
            dx, dy = _axis_pair(spacing, "spacing", units)
        units.check_complete()
    return WindingMaps(kind, columns, trailer, (dx, dy), _records_of_columns(kind, columns),
                       units)


#: Longest line of a map file: 22 numbers of at most 24 characters and their blanks, with room.
MAP_LINE_BYTES = 4096
#: Bytes of memory a byte of map text takes while it is read and parsed.
MAP_TEXT_COST = 8


def _map_lines(path):
    """The non-blank lines of a map file, read with bounds: a line longer than MAP_LINE_BYTES,
    a NUL byte, text that is not ASCII, or more text than this process has memory for is not
    a map file (ValueError), whatever the file is (``/dev/zero`` among them)."""
    usable, source = native().usableMemory()
    budget = usable / MAP_TEXT_COST if usable > 0 else float("inf")
    lines, total = [], 0
    with open(path, "rb") as stream:
        for number in range(1, 1 << 62):
            line = stream.readline(MAP_LINE_BYTES + 1)
            if not line:
                break
            total += len(line)
            if len(line) > MAP_LINE_BYTES:
                raise ValueError("%s: line %d is longer than %d bytes: not a map file"
                                 % (path, number, MAP_LINE_BYTES))
            if b"\0" in line:
                raise ValueError("%s: line %d holds a NUL byte: not a map file" % (path, number))
            if total > budget:
                raise ValueError("%s: more than %s of text, beyond what the %s leaves for "
                                 "reading it" % (path, native().formatBytes(total), source))
            try:
                text = line.decode("ascii")
            except UnicodeDecodeError:
                raise ValueError("%s: line %d is not plain text: not a map file"
                                 % (path, number)) from None
            if text.strip():
                lines.append(text)
    return lines


def _grid_step(values, axis):
    """The step of a coordinate column holding 0, d, 2d, ... each many times: the last level
    over the number of steps, which is the number of levels less one when the gaps between them
    agree (coordinates printed with few digits make the smallest gap too rough to count the
    steps by; 6 digits stop telling steps apart past about 550 of them)."""
    levels = np.unique(values)
    if levels.size < 2 or levels[0] != 0:
        raise ValueError("the %s column does not run 0, d, 2d, ...: not a map of the programs"
                         % axis)
    gaps = np.diff(levels)
    if gaps.max() < 1.5 * gaps.min():
        steps = levels.size - 1
    else:
        steps = round(levels[-1] / gaps.min())
    return float(levels[-1] / steps)


def _records_of_columns(kind, columns):
    """The sweep records behind a map's columns: each record entry is one column, its sign
    restored (negation is exact, so the doubles are the sweep's)."""
    records = np.empty((RECORD_WIDTHS[kind],) + columns.shape[1:])
    for k, column in enumerate(COLUMNS[kind]):
        if column.entry is not None:
            records[column.entry] = columns[k] if column.sign > 0 else -columns[k]
    return records


def read_table(path, shape, label=None):
    """Reads one of the programs' component tables as a (ny, nx) image indexed [j, i].

    The programs' own reader: one number per line, x fastest; a blank line repeats the value
    before it; missing cells are 0. ``shape`` is (ny, nx). OSError when the file does not open;
    a line count other than nx * ny gives a ``UserWarning`` (the programs' warning line).
    """
    import warnings
    ny, nx = (int(n) for n in shape)
    path = check_path(path)
    if not os.path.isfile(path):
        raise OSError("cannot read component table %s: no such file" % path)
    image, console, warned = native().readComponentTable(path, label or path, nx, ny)
    if console.strip():
        raise OSError("cannot read component table %s: %s" % (path, console.strip()))
    if warned.strip():
        warnings.warn(warned.strip(), stacklevel=2)
    return image
