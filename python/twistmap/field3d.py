"""Field lines in three dimensions: gridded fields, the potential field above a magnetogram, a
tracer, and what field lines carry: connectivity, the twist number, winding along lines.

A cube is a vector field sampled on a regular grid of (nz, ny, nx) points, arrays indexed
[k, j, i], sample (i, j, k) at ``origin + (i dx, j dy, k dz)``. Coordinates and spacings are
lengths in one unit (Mm for magnetograms), fields in one unit (G). Every grid is the engines'
gridded field, so the same trilinear and tricubic interpolators, curl and derivative tables
serve every product.

- ``potential(bz, spacing, nz)``: the potential field above a magnetogram, the discrete
  half-space Green's function sum B = (1/2 pi) sum_s bz_s (x - x_s) / |x - x_s|^3 dA per height
  plane, by zero-padded FFT convolution (no periodic images; equal to the direct sum to a few
  1e-15 of each plane's largest |B|). The plane z = 0 holds bz and the horizontal field of
  :func:`twistmap.potential_field`. Unbalanced flux leaves through the top and the sides.
- ``trace``: lines along B / |B| in arc length by an adaptive Dormand-Prince 5(4) scheme, on
  the tricubic (default) or trilinear interpolator; each line ends where it leaves the box
  (``"left box"``), returns to the bottom plane (``"closed"``), meets |B| at or below a floor
  (``"weak field"``), or reaches a length or step limit. With the twist number
  Tw = (1/4 pi) int (J . B) / |B|^2 dl (Berger & Prior 2006; Liu et al. 2016), J the curl of
  the grid.
- ``connectivity``: every bottom footpoint with |bz| above a threshold traced along sign(bz) B:
  its conjugate footpoint, closed, open or lost, length and Tw.
- ``winding_profile``: lines followed in height (dx/dz = Bx/Bz, dy/dz = By/Bz) sampled at every
  grid height, and each line's two winding sums about all the others at every height, the
  doubles of the winding kernel's ``getWindingFollowFullZ`` (``method="literal"`` calls it per
  line; ``"exact"``, the default, is the vectorised engine that gives the same doubles).
- ``slice_winding``: the kernel's slope winding ``getWinding`` on every height plane.
- :func:`twistmap.helicity_flux_connectivity`: the connectivity-based helicity flux density
  G_Phi (Dalmasse et al. 2014, 2018) from a G_theta map and a cube.

Accuracy. The tracer controls the local position error of each step to ``tolerance`` times the
smallest grid spacing. On the twisted test field (linear, reproduced exactly by both
interpolators) traced ends lie within 1e-6 r of the helix and Tw is right to 1e-6; along lines
of the two-charge field traced on its closed form the flux function stays constant to 1e-6 of
the charge. On a grid the interpolation error adds to this; the interpolators evaluate every
point of the first cell along an axis on the grid's lower face (the field module's cell rule),
so fields that vary across the first cell (the bottom layer of a potential cube) are seen as
constant there.
"""

import numpy as np

from ._output import atomic_path
from .units import is_quantity

REASONS = ("left box", "closed", "weak field", "length limit", "step limit", "outside",
           "reached top", "turned over", "stalled")
KINDS = ("not traced", "closed", "open", "lost")
DIRECTIONS = {"forward": 0, "backward": 1, "both": 2}
INTERPOLATIONS = ("tricubic", "trilinear")
FOLLOW_METHODS = ("exact", "literal")


def _core():
    from . import _core as core
    return core


def _threads(threads):
    if threads is None:
        return 0
    if isinstance(threads, bool) or int(threads) != threads or threads < 1:
        raise ValueError("threads must be a whole number from 1, not %r" % (threads,))
    return int(threads)


def _plain(value, unit, name):
    if is_quantity(value):
        import astropy.units as u
        try:
            return np.asarray(value.to_value(u.Unit(unit)), dtype=np.float64)
        except u.UnitConversionError:
            raise ValueError("%s is in %s, not a %s" % (name, value.unit,
                                                       u.Unit(unit).physical_type)) from None
    return np.asarray(value, dtype=np.float64)


def _three(value, name):
    values = np.atleast_1d(_plain(value, "Mm", name)).astype(np.float64)
    if values.shape == (1,):
        values = np.repeat(values, 3)
    if values.shape != (3,) or not np.all(np.isfinite(values)):
        raise ValueError("%s must be one length or three, not %r" % (name, value))
    return values


class Cube:
    """A gridded vector field held by the engines.

    Attributes
    ----------
    shape : tuple
        (nz, ny, nx).
    origin, spacing : ndarray, shape (3,)
        Position of sample (0, 0, 0) and the spacings (dx, dy, dz), in the cube's length unit.
    bx, by, bz : ndarray, shape (nz, ny, nx)
        The components, as stored.
    quantity : str
        What the cube holds: ``"potential"`` for :func:`potential`, else ``"given"``.
    """

    def __init__(self, handle, quantity="given"):
        self._handle = handle
        self.quantity = quantity

    @property
    def shape(self):
        return tuple(self._handle.shape)

    @property
    def origin(self):
        return np.array(self._handle.origin)

    @property
    def spacing(self):
        return np.array(self._handle.spacing)

    def _component(self, c):
        return self._handle.component(c)

    @property
    def bx(self):
        return self._component(0)

    @property
    def by(self):
        return self._component(1)

    @property
    def bz(self):
        return self._component(2)

    @property
    def heights(self):
        """z of every grid plane."""
        return self.origin[2] + np.arange(self.shape[0]) * self.spacing[2]

    def footpoints(self, mask=None):
        """(n, 3) points of the bottom plane's samples (where ``mask``, an (ny, nx) bool, is
        true), in [j, i] order."""
        nz, ny, nx = self.shape
        x = self.origin[0] + np.arange(nx) * self.spacing[0]
        y = self.origin[1] + np.arange(ny) * self.spacing[1]
        X, Y = np.meshgrid(x, y)
        if mask is None:
            mask = np.ones((ny, nx), dtype=bool)
        return np.column_stack([X[mask], Y[mask], np.full(int(np.sum(mask)), self.origin[2])])

    def __repr__(self):
        nz, ny, nx = self.shape
        return "<Cube %d x %d x %d, spacing %s, %s>" % (nx, ny, nz, tuple(self.spacing),
                                                        self.quantity)


def from_arrays(bx, by, bz, spacing, origin=(0.0, 0.0, 0.0), *, threads=None) -> Cube:
    """A cube of three (nz, ny, nx) arrays; ``spacing`` one length or three (dx, dy, dz),
    ``origin`` the position of sample (0, 0, 0). Quantities are taken in G and Mm."""
    arrays = [np.ascontiguousarray(_plain(b, "G", name))
              for b, name in ((bx, "bx"), (by, "by"), (bz, "bz"))]
    shape = arrays[2].shape
    if len(shape) != 3 or any(a.shape != shape for a in arrays):
        raise ValueError("bx, by, bz must be (nz, ny, nx) arrays of one shape, not %s"
                         % ([a.shape for a in arrays],))
    if min(shape) < 3:
        raise ValueError("a cube needs at least 3 samples along every axis, not %s" % (shape,))
    step = _three(spacing, "spacing")
    if np.any(step <= 0):
        raise ValueError("spacings must be positive, not %s" % (step,))
    start = _three(origin, "origin")
    handle = _core().cube_from_arrays(arrays[0], arrays[1], arrays[2], list(start), list(step),
                                      _threads(threads))
    return Cube(handle)


def potential(bz, spacing, nz, *, dz=None, threads=None) -> Cube:
    """The potential field above the (ny, nx) magnetogram ``bz`` on ``nz`` height planes
    z = k dz (``dz`` the x spacing by default), as a cube with origin (0, 0, 0).

    ``spacing`` is one length or the pair (dx, dy); Quantities are taken in G and Mm. Pixels
    whose bz is not finite are left out of the sums (and stay NaN in the plane z = 0). Each
    plane is the linear convolution of bz with the Green's function kernel, by FFT on a grid
    padded to at least (2 nx - 1) x (2 ny - 1): the direct sum to rounding.
    """
    from .potential import potential_field
    image = np.ascontiguousarray(_plain(bz, "G", "bz"))
    if image.ndim != 2 or min(image.shape) < 2:
        raise ValueError("bz must be an (ny, nx) image of at least 2 x 2, not %s"
                         % (image.shape,))
    pair = np.atleast_1d(_plain(spacing, "Mm", "spacing")).astype(np.float64)
    if pair.shape == (1,):
        pair = np.repeat(pair, 2)
    if pair.shape != (2,) or not np.all(pair > 0) or not np.all(np.isfinite(pair)):
        raise ValueError("spacing must be one positive length or two, not %r" % (spacing,))
    if isinstance(nz, bool) or int(nz) != nz or nz < 3:
        raise ValueError("nz must be a whole number from 3, not %r" % (nz,))
    step = float(pair[0]) if dz is None else float(_plain(dz, "Mm", "dz"))
    if not step > 0:
        raise ValueError("dz must be positive, not %r" % (dz,))
    core = _core()
    bx0, by0 = potential_field(image)
    bx, by, bzc = core.potential_above(image, float(pair[0]), float(pair[1]), int(nz), step,
                                       np.ascontiguousarray(bx0), np.ascontiguousarray(by0),
                                       _threads(threads))
    handle = core.cube_from_arrays(bx, by, bzc, [0.0, 0.0, 0.0],
                                   [float(pair[0]), float(pair[1]), step], _threads(threads))
    return Cube(handle, "potential")


def load(path) -> Cube:
    """A cube from a field grid file: three header lines nx, ny, nz, then one line
    ``x y z Fx Fy Fz`` per sample, x fastest. OSError for a file that does not open, ValueError
    for one that does not hold a complete grid."""
    import os
    path = os.fspath(path)
    with open(path, "rb"):
        pass
    try:
        return Cube(_core().cube_load(path))
    except ValueError as problem:
        raise ValueError(str(problem).strip()) from None


def _seeds(seeds):
    points = np.ascontiguousarray(_plain(seeds, "Mm", "seeds"))
    if points.ndim == 1 and points.shape == (3,):
        points = points[None, :]
    if points.ndim != 2 or points.shape[1] != 3:
        raise ValueError("seeds must be an (n, 3) array of points, not of shape %s"
                         % (points.shape,))
    return points


def _options(interpolation, tolerance, max_length, max_steps, floor):
    if interpolation not in INTERPOLATIONS:
        raise ValueError("interpolation must be one of %s, not %r" % (INTERPOLATIONS,
                                                                       interpolation))
    if not tolerance > 0:
        raise ValueError("tolerance must be positive, not %r" % (tolerance,))
    if isinstance(max_steps, bool) or int(max_steps) != max_steps or max_steps < 1:
        raise ValueError("max_steps must be a whole number from 1, not %r" % (max_steps,))
    length = 0.0 if max_length is None else float(max_length)
    return interpolation, float(tolerance), length, int(max_steps), float(floor)


class Lines:
    """Traced field lines.

    For ``direction="forward"`` or ``"backward"``: ``end`` (n, 3), ``reason`` (n,) names,
    ``length`` (n,), ``twist`` (n,), ``steps`` (n,), ``samples`` (a list of (m, 3) arrays, when
    asked for). For ``"both"``: ``end`` (n, 2, 3) and ``reason`` (n, 2), [backward, forward]
    halves; ``length`` and ``twist`` the whole line's; ``samples`` each line from its backward
    end to its forward end. ``twist`` is (1/4 pi) int (J.B)/|B|^2 dl, NaN unless asked for.
    """

    def __init__(self, raw, direction, twist, samples):
        self.direction = direction
        forward, backward = raw["forward"], raw["backward"]
        names = np.array(REASONS, dtype=object)
        if direction == "both":
            self.end = np.stack([backward["end"], forward["end"]], axis=1)
            self.reason = np.stack([names[backward["reason"]], names[forward["reason"]]], axis=1)
            self.length = backward["length"] + forward["length"]
            self.twist = backward["twist"] + forward["twist"]
            self.steps = backward["steps"] + forward["steps"]
            self.samples = ([np.concatenate([b[::-1], f[1:]])
                             for b, f in zip(backward["samples"], forward["samples"])]
                            if samples else None)
        else:
            half = forward if direction == "forward" else backward
            self.end, self.length = half["end"], half["length"]
            self.reason = names[half["reason"]]
            self.twist, self.steps = half["twist"], half["steps"]
            self.samples = list(half["samples"]) if samples else None
        if not twist:
            self.twist = np.full(len(self.length), np.nan)

    def __len__(self):
        return len(self.length)


def trace(cube, seeds, *, interpolation="tricubic", direction="forward", tolerance=1e-8,
          twist=True, samples=False, max_length=None, max_steps=100000, floor=0.0,
          threads=None) -> Lines:
    """Field lines through ``seeds`` ((n, 3) points in the cube's coordinates).

    ``direction``: ``"forward"`` (along B), ``"backward"`` or ``"both"``; ``tolerance``: the
    local position error per step in units of the smallest spacing; ``max_length`` (default
    20 box diagonals) and ``max_steps`` per half line; ``floor``: |B| at or below it ends a
    line. Each line is traced by one thread: the results do not depend on ``threads``.
    """
    if direction not in DIRECTIONS:
        raise ValueError("direction must be forward, backward or both, not %r" % (direction,))
    options = _options(interpolation, tolerance, max_length, max_steps, floor)
    raw = _core().trace_lines(cube._handle, _seeds(seeds),
                              np.array([DIRECTIONS[direction]], dtype=np.int32), options[0],
                              options[1], options[2], options[3], options[4], bool(twist),
                              bool(samples), _threads(threads))
    return Lines(raw, direction, twist, samples)


class Connectivity:
    """Where the field lines of the bottom plane's footpoints go, (ny, nx) maps.

    Attributes
    ----------
    kind : ndarray of str
        ``"closed"`` (returned to the bottom plane), ``"open"`` (left through the top or a
        side), ``"lost"`` (ended inside: weak field, length or step limit), ``"not traced"``.
    closed, open, lost, traced : ndarray of bool
    conjugate : ndarray, shape (ny, nx, 3)
        Where each line ended (the conjugate footpoint of a closed line); NaN where not traced.
    length, twist : ndarray
        Arc length and twist number Tw of each line; NaN where not traced.
    reason : ndarray of str
        The tracer's end reason.
    threshold : float
    """

    def __init__(self, raw, cube, threshold):
        kinds = np.array(KINDS, dtype=object)
        code = raw["kind"]
        self.kind = kinds[code]
        self.closed, self.open, self.lost = code == 1, code == 2, code == 3
        self.traced = code != 0
        self.reason = np.array(REASONS, dtype=object)[raw["reason"]]
        self.conjugate = np.where(self.traced[..., None], raw["conjugate"], np.nan)
        self.length = np.where(self.traced, raw["length"], np.nan)
        self.twist = np.where(self.traced, raw["twist"], np.nan)
        self.steps = raw["steps"]
        self.threshold = threshold
        self.cube = cube

    @property
    def shape(self):
        return self.kind.shape

    def plot(self, which="twist", ax=None, path=None, contour=True):
        """A map of ``which`` (``"twist"`` or ``"length"``) with the bottom bz's polarity
        inversion and strong-field contours; returns the figure."""
        import matplotlib.pyplot as plt
        values = {"twist": self.twist, "length": self.length}[which]
        fig = ax.figure if ax is not None else plt.figure(figsize=(7, 4.5))
        ax = ax if ax is not None else fig.add_subplot(1, 1, 1)
        extent = _extent(self.cube)
        limit = np.nanpercentile(np.abs(values), 99) if np.any(np.isfinite(values)) else 1.0
        if which == "twist":
            image = ax.imshow(values, origin="lower", extent=extent, cmap="RdBu_r",
                              vmin=-limit, vmax=limit)
        else:
            image = ax.imshow(values, origin="lower", extent=extent, cmap="viridis")
        fig.colorbar(image, ax=ax, label={"twist": "Tw (turns)", "length": "length"}[which])
        if contour:
            _bz_contours(ax, self.cube, extent)
        ax.set_title({"twist": "twist number Tw", "length": "field-line length"}[which])
        ax.set_xlabel("x")
        ax.set_ylabel("y")
        if path is not None:
            with atomic_path(path) as temporary:
                # atomic: written to the temporary, then renamed onto the target
                fig.savefig(temporary, format="png", dpi=110, bbox_inches="tight")
        return fig


def _extent(cube):
    nz, ny, nx = cube.shape
    x0, y0 = cube.origin[0], cube.origin[1]
    dx, dy = cube.spacing[0], cube.spacing[1]
    return (x0 - dx / 2, x0 + (nx - 0.5) * dx, y0 - dy / 2, y0 + (ny - 0.5) * dy)


def _bz_contours(ax, cube, extent):
    bz = cube.bz[0]
    finite = bz[np.isfinite(bz)]
    if finite.size == 0:
        return
    level = 0.25 * float(np.max(np.abs(finite)))
    if level > 0:
        ax.contour(bz, levels=[-level, level], colors=["tab:blue", "tab:red"], linewidths=0.7,
                   origin="lower", extent=extent)


def connectivity(cube, *, threshold, interpolation="tricubic", tolerance=1e-8, twist=True,
                 max_length=None, max_steps=100000, floor=0.0, threads=None) -> Connectivity:
    """Traces, from every bottom-plane footpoint with |bz| > ``threshold`` (bz finite), the
    line along sign(bz) B, and where it ends: the conjugate footpoint of closed lines, open
    and lost lines, length and twist number."""
    threshold = float(_plain(threshold, "G", "threshold"))
    if not np.isfinite(threshold):
        raise ValueError("threshold must be finite")
    options = _options(interpolation, tolerance, max_length, max_steps, floor)
    raw = _core().connectivity(cube._handle, threshold, options[0], options[1], options[2],
                               options[3], options[4], bool(twist), _threads(threads))
    return Connectivity(raw, cube, threshold)


_connectivity = connectivity


class WindingProfile:
    """Winding of lines followed in height about each other.

    Attributes
    ----------
    heights : ndarray, shape (heights,)
    winding, helicity : ndarray, shape (lines, heights)
        The two followed-line sums of each line at each height: (1/2 pi) sum over the other
        lines of dA Cs / d^2, and the same with each other line weighted by its bz at the seed
        (the kernel's 0.15915494309 for 1/2 pi; dA the ``area`` each line stands for).
    total_winding, total_helicity : ndarray, shape (heights,)
        Their sums over the lines.
    positions, fields : ndarray, shape (lines, heights, 3)
        The followed lines' samples; the field is zero after a line ended.
    reason : ndarray of str; last : ndarray of int (the last height index reached)
    method : str
    quantity : str
        ``"programs"``: the winding kernel's sums, by its definition.
    """

    quantity = "programs"

    def __init__(self, raw, method):
        self.heights = np.asarray(raw["heights"])
        self.winding = raw["sums"][:, :, 0]
        self.helicity = raw["sums"][:, :, 1]
        self.total_winding = raw["totals"][:, 0]
        self.total_helicity = raw["totals"][:, 1]
        self.positions, self.fields = raw["positions"], raw["fields"]
        self.reason = np.array(REASONS, dtype=object)[raw["reason"]]
        self.last = raw["last"]
        self.method = method

    def plot(self, ax=None, path=None):
        """The two totals against height; returns the figure."""
        import matplotlib.pyplot as plt
        fig = ax.figure if ax is not None else plt.figure(figsize=(6, 4))
        ax = ax if ax is not None else fig.add_subplot(1, 1, 1)
        ax.plot(self.heights, self.total_winding, label="winding (sum over lines)")
        twin = ax.twinx()
        twin.plot(self.heights, self.total_helicity, color="tab:red",
                  label="flux-weighted winding")
        ax.set_xlabel("height")
        ax.set_ylabel("winding")
        twin.set_ylabel("flux-weighted winding", color="tab:red")
        ax.set_title("winding of followed lines, %d lines" % self.winding.shape[0])
        ax.legend(loc="upper left")
        if path is not None:
            with atomic_path(path) as temporary:
                fig.savefig(temporary, format="png", dpi=110, bbox_inches="tight")
        return fig


def winding_profile(cube, seeds, *, area=None, method="exact", interpolation="tricubic",
                    tolerance=1e-8, max_steps=100000, floor=0.0, threads=None) -> WindingProfile:
    """Follows every seed (on the bottom plane) in height and sums its winding about all the
    other lines at every grid height, as the kernel's ``getWindingFollowFullZ`` does with the
    line as its own reference: a line that has ended carries zero field from then on and is
    left out. ``area``: the area element each line stands for, one number or a pair whose
    product it is (default the cube's (dx, dy)). ``method="exact"`` and ``"literal"`` give the
    same doubles; the exact engine does O(L^2 S) pair visits in SIMD lanes."""
    if method not in FOLLOW_METHODS:
        raise ValueError("method must be exact or literal, not %r" % (method,))
    if area is None:
        ax, ay = float(cube.spacing[0]), float(cube.spacing[1])
    else:
        pair = np.atleast_1d(np.asarray(area, dtype=np.float64))
        ax, ay = (float(pair[0]), 1.0) if pair.shape == (1,) else (float(pair[0]),
                                                                    float(pair[1]))
    points = _seeds(seeds)
    if points.shape[0] and not np.all(points[:, 2] == cube.origin[2]):
        raise ValueError("lines followed in height start on the bottom plane z = %g"
                         % cube.origin[2])
    options = _options(interpolation, tolerance, None, max_steps, floor)
    raw = _core().winding_profile(cube._handle, points, ax, ay, method, options[0], options[1],
                                  options[3], options[4], _threads(threads))
    return WindingProfile(raw, method)


def slice_winding(cube, *, threads=None):
    """(winding, helicity), each (nz, ny, nx): the kernel's ``getWinding`` of every footpoint of
    every height plane over that plane's field slopes (the programs' definition: sources off the
    target's row and column with Bz > 1e-9, 0.15915494309 for 1/2 pi). O((nx ny)^2) per plane."""
    out = _core().slice_winding(cube._handle, _threads(threads))
    return out[0], out[1]


class ConnectivityHelicityFlux:
    """The connectivity-based helicity flux density G_Phi (Dalmasse et al. 2014, 2018).

    For a closed line with footpoints x+ and x-,
    G_Phi(x+-) = (G(x+-) + G(x-+) |bz(x+-) / bz(x-+)|) / 2, with G the G_theta map and the
    values at the conjugate footpoint interpolated bilinearly; G_Phi = G where the line is open
    or lost, or where the conjugate's G or bz is missing (``unmatched``).

    Attributes
    ----------
    density : Quantity, shape (ny, nx) (Mx2 / (cm2 s))
        G_Phi; NaN where G_theta is NaN.
    rate : Quantity (Mx2 / s)
        sum G_Phi dA.
    rate_theta : Quantity (Mx2 / s)
        sum G_theta dA over the same footpoints (the flux's rate).
    theta : Quantity, shape (ny, nx)
        The G_theta map it came from.
    closed, unmatched : ndarray of bool
    connectivity : Connectivity
    quantity : str
        ``"literature"``.
    """

    quantity = "literature"

    def __init__(self, density, theta, closed, unmatched, link, spacing):
        import astropy.units as u
        self._density, self._theta = density, theta
        self.closed, self.unmatched, self.connectivity = closed, unmatched, link
        self._dx, self._dy = spacing
        unit = u.Mx ** 2 / u.cm ** 2 / u.s
        self.density = density * unit
        self.theta = theta * unit
        area = self._dx * self._dy * 1e16  # Mm^2 in cm^2
        self.rate = float(np.nansum(density)) * area * u.Mx ** 2 / u.s
        self.rate_theta = float(np.nansum(theta)) * area * u.Mx ** 2 / u.s

    def plot(self, path=None, percentile=99.0):
        """G_theta beside G_Phi, on one colour scale, with bz contours; returns the figure."""
        import matplotlib.pyplot as plt
        cube = self.connectivity.cube
        extent = _extent(cube)
        both = np.concatenate([np.abs(self._theta[np.isfinite(self._theta)]),
                               np.abs(self._density[np.isfinite(self._density)])])
        limit = float(np.percentile(both, percentile)) if both.size else 1.0
        limit = limit if limit > 0 else 1.0
        fig, axes = plt.subplots(1, 2, figsize=(12, 4.2), sharey=True)
        for ax, values, title in ((axes[0], self._theta, "G_theta"),
                                  (axes[1], self._density, "G_Phi")):
            image = ax.imshow(values, origin="lower", extent=extent, cmap="RdBu_r",
                              vmin=-limit, vmax=limit)
            _bz_contours(ax, cube, extent)
            ax.set_title("%s, sum dA = %.4g Mx2/s" % (
                title, (self.rate_theta if values is self._theta else self.rate).value))
            ax.set_xlabel("x (Mm)")
        axes[0].set_ylabel("y (Mm)")
        fig.colorbar(image, ax=list(axes), label="Mx2 cm-2 s-1")
        if path is not None:
            with atomic_path(path) as temporary:
                fig.savefig(temporary, format="png", dpi=110, bbox_inches="tight")
        return fig


def _bilinear(image, fx, fy):
    """image at fractional indices (fx along x, fy along y); NaN outside or next to a NaN."""
    ny, nx = image.shape
    i0 = np.clip(np.floor(fx).astype(int), 0, nx - 2)
    j0 = np.clip(np.floor(fy).astype(int), 0, ny - 2)
    tx, ty = fx - i0, fy - j0
    value = ((1 - tx) * (1 - ty) * image[j0, i0] + tx * (1 - ty) * image[j0, i0 + 1]
             + (1 - tx) * ty * image[j0 + 1, i0] + tx * ty * image[j0 + 1, i0 + 1])
    inside = (fx >= 0) & (fx <= nx - 1) & (fy >= 0) & (fy <= ny - 1)
    return np.where(inside, value, np.nan)


def helicity_flux_connectivity(flux, cube, *, connectivity=None, threshold=None,
                               interpolation="tricubic", tolerance=1e-8,
                               threads=None) -> ConnectivityHelicityFlux:
    """G_Phi from a G_theta map (a :class:`twistmap.HelicityFlux`) and a cube whose bottom plane
    is the flux's grid (same (ny, nx), the cube's (dx, dy) its spacing in Mm).

    The lines are those of :func:`connectivity` (traced here with the flux's threshold unless
    ``connectivity`` or ``threshold`` is given); the footpoints traced are the flux's admitted
    ones with |bz| above the threshold.
    """
    theta = np.asarray(flux.density.to_value("Mx2 / (cm2 s)"), dtype=np.float64)
    nz, ny, nx = cube.shape
    if theta.shape != (ny, nx):
        raise ValueError("the flux's grid %s is not the cube's bottom plane %s"
                         % (theta.shape, (ny, nx)))
    spacing = tuple(float(s.to_value("Mm")) if is_quantity(s) else float(s)
                    for s in flux.spacing)
    if not np.allclose(spacing, cube.spacing[:2], rtol=1e-9):
        raise ValueError("the flux's spacing %s is not the cube's %s"
                         % (spacing, tuple(cube.spacing[:2])))
    if connectivity is None:
        if threshold is None:
            threshold = float(flux.threshold.to_value("G")) if is_quantity(
                flux.threshold) else float(flux.threshold)
        connectivity = _connectivity(cube, threshold=threshold, interpolation=interpolation,
                                     tolerance=tolerance, threads=threads)
    link = connectivity
    bz = cube.bz[0]
    admitted = np.asarray(getattr(flux, "admitted", np.isfinite(theta)), dtype=bool)
    closed = link.closed & admitted
    fx = (link.conjugate[..., 0] - cube.origin[0]) / cube.spacing[0]
    fy = (link.conjugate[..., 1] - cube.origin[1]) / cube.spacing[1]
    fx, fy = np.where(closed, fx, 0.0), np.where(closed, fy, 0.0)
    G_other = _bilinear(theta, fx, fy)
    bz_other = _bilinear(bz, fx, fy)
    with np.errstate(divide="ignore", invalid="ignore"):
        ratio = np.abs(bz / bz_other)
        redistributed = 0.5 * (theta + G_other * ratio)
    usable = closed & np.isfinite(redistributed)
    density = np.where(usable, redistributed, theta)
    unmatched = closed & ~usable
    return ConnectivityHelicityFlux(density, theta, usable, unmatched, link, spacing)
