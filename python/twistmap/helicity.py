"""The helicity flux as the literature defines it: the flux density G_theta of Pariat et al.
(2005) on the grid, its total dH/dt, and the split of Liu & Schuck (2012) into the shear and the
emergence terms.

For admitted footpoints t, s (finite field and velocity, inside the mask, |b| above the
threshold), separation r = x_s - x_t, cell area dA = dx dy and the flux-transport product
m = bz v_h - v_z b_h,

    G(t)  = -(1/2 pi) sum_{s != t} (r x (bz_t m_s - bz_s m_t))_z / |r|^2 dA
    dH/dt = sum_t G(t) dA
    shear: m = bz v_h,   emergence: m = -v_z b_h,   G = G_shear + G_emergence.

This is -2 sum_t (A_p(t) . m_t) dA with A_p the discrete planar vector potential of bz, and only
the target itself is left out (the ``target`` rule). The velocity first loses its part along the
field (``projection="perpendicular"``), which carries no flux through the surface.

The sums are evaluated by the programs' sweep engines (``exact``, ``literal`` or ``fft``): their
flux-weighted sums of the plasma velocity and of the field-aligned velocity (vz / bz) b_h are
bz_t bz_s (v_s - v_t) and bz_t bz_s (a_s - a_t), which are the shear and (negated) emergence
products above wherever bz is not zero. The engines set the field-aligned velocity to 0 where
|bz| <= 1e-6, so the field is scaled by a power of two first (which changes no rounding and
moves that floor far below any field), and the footpoints that stay under it, those with bz = 0
and a horizontal field, get their emergence terms added directly. Relation to the programs'
map: their column 6 (``helicity_footpoint``) is this G with the programs' velocity scaling step
(``projection="scaled"``), their 0.15915494309 for 1 / (2 pi), the row-and-column rule, and
u = v_h - (v_z / bz) b_h set to 0 where |bz| <= 1e-6.
"""

import math

import numpy as np

from .maps import METHODS, EXCLUSION_RULES, native, _threads
from .units import is_quantity, is_sunpy_map

PROJECTIONS = ("perpendicular", "none", "scaled")

#: The programs' normalisation, which the engines' sums carry.
_PROGRAMS_INV_TWO_PI = 0.15915494309
#: The engines leave out the field-aligned velocity where |bz| is not above this.
_ALIGNED_FLOOR = 1e-6
#: The engines' squared-distance floor: closer pairs (the target itself) are left out.
_DISTANCE_FLOOR = 1e-12
#: The field enters the engines scaled so that its largest component is about 2**100.
_FIELD_EXPONENT = 100

# Densities come out in G^2 km/s Mm, rates in G^2 km/s Mm^3, fluxes in G Mm^2.
_DENSITY_FACTOR = 1e13  # G^2 km Mm / s in Mx^2 cm^-2 s^-1
_RATE_FACTOR = 1e29     # G^2 km Mm^3 / s in Mx^2 s^-1
_FLUX_FACTOR = 1e16     # G Mm^2 in Mx


def _value(value, unit, name, given=None):
    """A plain float array of ``value`` in ``unit``: Quantities and sunpy Maps are converted
    (ValueError naming the argument when their unit is of another kind), plain numbers are in
    ``given`` when the caller named a unit for them, else already in ``unit``."""
    import astropy.units as u
    if is_sunpy_map(value):
        value = value.quantity if getattr(value, "unit", None) is not None else value.data
    if is_quantity(value):
        try:
            return np.asarray(value.to_value(u.Unit(unit)), dtype=np.float64)
        except u.UnitConversionError:
            raise ValueError("%s is in %s, which is not a %s (%s)"
                             % (name, value.unit, u.Unit(unit).physical_type, unit)) from None
    if isinstance(value, np.ma.MaskedArray):
        return value
    try:
        plain = np.asarray(value, dtype=np.float64)
    except (TypeError, ValueError) as problem:
        raise ValueError("%s cannot be read as numbers: %s" % (name, problem)) from None
    if given is not None:
        plain = (plain * u.Unit(given)).to_value(u.Unit(unit))
    return plain


def _image(value, unit, name, given):
    """(image, missing): a float64 (ny, nx) image and the cells a masked array masks."""
    image = _value(value, unit, name, given)
    missing = None
    if isinstance(image, np.ma.MaskedArray):
        missing = np.ma.getmaskarray(image)
        image = image.filled(np.nan).astype(np.float64)
        if given is not None:
            import astropy.units as u
            image = (image * u.Unit(given)).to_value(u.Unit(unit))
    image = np.ascontiguousarray(image, dtype=np.float64)
    if image.ndim != 2:
        raise ValueError("%s must be a two-dimensional (ny, nx) array, not of shape %s"
                         % (name, image.shape))
    return image, missing


def _spacing(spacing, given):
    """(dx, dy) in Mm from one length or a pair."""
    if spacing is None:
        raise ValueError("spacing is required: the distance between neighbouring footpoints")
    if is_quantity(spacing) and np.ndim(spacing) == 0:
        parts = (spacing, spacing)
    elif isinstance(spacing, (tuple, list)) or np.ndim(spacing) == 1:
        parts = tuple(spacing)
    else:
        parts = (spacing, spacing)
    if len(parts) != 2:
        raise ValueError("spacing must be one length or a pair (dx, dy), not %d values"
                         % len(parts))
    pair = []
    for part in parts:
        number = _value(part, "Mm", "spacing", given)
        if number.ndim != 0 or not np.isfinite(number) or number <= 0:
            raise ValueError("spacing must be finite and positive, not %r" % (part,))
        pair.append(float(number))
    return tuple(pair)


def _record_inputs(record, mask):
    if record.velocity is None:
        raise ValueError("the record carries no velocity: load it with velocity=, or give the "
                         "six components")
    if isinstance(mask, str):
        if mask != "confident":
            raise ValueError("mask must be a boolean (ny, nx) array, None or 'confident', not %r"
                             % mask)
        confidence = getattr(record, "conf_disambig", None)
        if confidence is None:
            raise ValueError("mask='confident' needs the record's conf_disambig segment beside "
                             "it")
        mask = np.asarray(confidence) >= CONFIDENT_DISAMBIGUATION
    return (*record.velocity, record.bx, record.by, record.bz), record.spacing, mask, \
        getattr(record, "header", None)


#: conf_disambig at or above this marks a pixel whose azimuth is confidently resolved (the HMI
#: convention: 60 for the pixels resolved by the full annealing inside the strong-field mask, 90
#: for the strongest).
CONFIDENT_DISAMBIGUATION = 60


def helicity_flux(*components, spacing=None, projection="perpendicular", exclude="target",
                  threshold=0.0, mask=None, method="exact", threads=None, units=None,
                  header=None, client=None):
    """The helicity flux density G_theta, its total dH/dt and their shear/emergence split.

    Parameters
    ----------
    *components : vx, vy, vz, bx, by, bz, or one SHARP record
        Six (ny, nx) images indexed [j, i] (arrays, masked arrays, astropy Quantities or sunpy
        Maps; plain numbers are in km/s and G), or a record from ``twistmap.sharp.load`` loaded
        with ``velocity=`` (its spacing and header are used).
    spacing : float, (float, float) or Quantity
        Distance between neighbouring footpoints (dx, dy); plain numbers in Mm. Taken from the
        record when one is given.
    projection : {"perpendicular", "none", "scaled"}
        What is done to the velocity first: the part perpendicular to the field,
        v - (v.b) b / |b|^2 (v where b = 0); the velocity as given (the same total, another
        split); or the programs' velocity scaling step.
    exclude : {"target", "rowcol"}
        Sources left out of each footpoint's sums: the footpoint alone (the definition), or its
        whole row and column (the programs' maps).
    threshold : float or Quantity
        Footpoints whose field magnitude |b| is not above it are left out (G; default 0).
    mask : (ny, nx) bool array, "confident" or None
        True where a footpoint may enter. ``"confident"`` (records only) keeps the pixels whose
        conf_disambig is at least ``CONFIDENT_DISAMBIGUATION`` (60).
    method : {"exact", "literal", "fft"}
        ``exact`` and ``literal`` evaluate the sums directly; ``fft`` approximately, within
        ``HelicityFlux.error_bound``.
    threads : int, optional
        Threads of the sweep (None: the default of the engines).
    units : dict, optional
        Units of plain inputs by group, ``{"field": "G", "velocity": "km/s", "length": "Mm"}``.
    header : astropy.io.fits.Header, optional
        The magnetogram's header (a SHARP record's ``header``), kept on the result for its WCS
        in pictures and FITS files; a record gives its own.
    client : dask.distributed.Client, optional
        Spreads the sweep over its cluster in bands of target rows (the same doubles).

    Returns
    -------
    HelicityFlux

    Raises
    ------
    ValueError
        Arrays of different shapes, a bad spacing, threshold, projection, rule, method or
        unit (the argument is named).
    """
    if len(components) == 1:
        record = components[0]
        components, record_spacing, mask, record_header = _record_inputs(record, mask)
        if header is None:
            header = record_header
        if spacing is None:
            spacing = record_spacing
    elif len(components) != 6:
        raise ValueError("give vx, vy, vz, bx, by, bz or one SHARP record, not %d arguments"
                         % len(components))
    if projection not in PROJECTIONS:
        raise ValueError("projection must be one of %s, not %r"
                         % (", ".join(PROJECTIONS), projection))
    if exclude not in EXCLUSION_RULES:
        raise ValueError("exclude must be one of %s, not %r"
                         % (", ".join(EXCLUSION_RULES), exclude))
    if method not in METHODS:
        raise ValueError("method must be one of %s, not %r" % (", ".join(METHODS), method))
    units = dict(units or {})
    unknown = set(units) - {"field", "velocity", "length"}
    if unknown:
        raise ValueError("units names the groups field, velocity and length, not %s"
                         % ", ".join(sorted(unknown)))
    names = ("vx", "vy", "vz", "bx", "by", "bz")
    groups = ("velocity",) * 3 + ("field",) * 3
    targets = {"velocity": "km/s", "field": "G"}
    images, missing = [], []
    for name, value, group in zip(names, components, groups):
        image, masked = _image(value, targets[group], name, units.get(group))
        images.append(image)
        if masked is not None:
            missing.append(masked)
    shape = images[0].shape
    for name, image in zip(names, images):
        if image.shape != shape:
            raise ValueError("%s has shape %s, vx has %s: every array must have one shape"
                             % (name, image.shape, shape))
    ny, nx = shape
    if nx < 2 or ny < 2:
        raise ValueError("the arrays have shape %s: at least 2 points along each axis are needed"
                         % (shape,))
    dx, dy = _spacing(spacing, units.get("length"))
    threshold = _value(threshold, "G", "threshold", units.get("field"))
    if threshold.ndim != 0 or not np.isfinite(threshold) or threshold < 0:
        raise ValueError("threshold must be a finite number not below 0, not %r" % (threshold,))
    threshold = float(threshold)
    if mask is not None:
        mask = np.asarray(mask)
        if mask.dtype != np.bool_ or mask.shape != shape:
            raise ValueError("mask must be a boolean array of shape %s (True where a footpoint "
                             "may enter), not %s of shape %s" % (shape, mask.dtype, mask.shape))
    core = native()
    if not core.sweepMethodAvailable(method):
        raise ValueError("method %r is not available in this build" % method)

    vx, vy, vz, bx, by, bz = images
    finite = np.ones(shape, dtype=bool)
    for image in images:
        finite &= np.isfinite(image)
    for masked in missing:
        finite &= ~masked
    entered = finite if mask is None else finite & mask
    magnitude = np.sqrt(np.where(entered, bx * bx + by * by + bz * bz, 0.0))
    admitted = entered & (magnitude > threshold)
    zero = ~admitted
    vx, vy, vz, bx, by, bz = (np.where(zero, 0.0, image) for image in images)
    vx, vy, vz = core.projectVelocity(vx, vy, vz, bx, by, bz, projection)
    vx, vy, vz = (np.where(zero, 0.0, v) for v in (vx, vy, vz))

    shear, emergence, bound = _densities(core, (vx, vy, vz, bx, by, bz), admitted, (dx, dy),
                                         exclude, method, _threads(threads), client)
    left_out = ~entered
    for density in (shear, emergence):
        density[left_out] = np.nan
    return HelicityFlux(shear, emergence, admitted, left_out, (dx, dy), bz,
                        projection=projection, exclude=exclude, method=method,
                        threshold=threshold, header=header, error_bound=bound)


def _densities(core, components, admitted, spacing, exclude, method, threads, client=None):
    """G_shear and G_emergence in G^2 km/s Mm on the grid, and the fft method's bound of
    |error| of either (None for the exact methods)."""
    vx, vy, vz, bx, by, bz = components
    shape = bz.shape
    if not admitted.any():
        return np.zeros(shape), np.zeros(shape), None
    dx, dy = spacing
    ny, nx = shape
    largest = max(float(np.abs(b).max()) for b in (bx, by, bz))
    exponent = _FIELD_EXPONENT - math.frexp(largest)[1]
    scaled = [np.ldexp(b, exponent) for b in (bx, by, bz)]
    from .bands import sweep
    records, bound = sweep("sweepWindingObs", client, [vx, vy, vz, *scaled], dict(
        xLength=dx * (nx - 1), yLength=dy * (ny - 1), fieldThreshold=0.0,
        method=method, threads=threads, exclude=exclude, projection="none"))
    # Entry 7: the plasma velocity's flux-weighted sum, entry 9 the field-aligned velocity's.
    unscale = -2 * exponent
    inv_two_pi = 1.0 / (2.0 * math.pi)
    plasma = np.ldexp(records[7] / _PROGRAMS_INV_TWO_PI, unscale)
    aligned = np.ldexp(records[9] / _PROGRAMS_INV_TWO_PI, unscale)
    shear = -inv_two_pi * plasma
    # The engines' sums miss the emergence terms of the footpoints under their aligned floor.
    floored = admitted & (np.abs(scaled[2]) <= _ALIGNED_FLOOR)
    correction = _floored_emergence(bx, by, bz, vz, admitted, floored, spacing, exclude)
    emergence = inv_two_pi * (aligned - correction * (dx * dy))
    error = None
    if bound.size:
        factor = inv_two_pi / _PROGRAMS_INV_TWO_PI * 2.0 ** unscale
        error = factor * max(float(bound[7]), float(bound[9]))
    shear[~admitted] = 0.0
    emergence[~admitted] = 0.0
    return shear, emergence, error


def _floored_emergence(bx, by, bz, vz, admitted, floored, spacing, exclude):
    """What the emergence sum sum_s (r x (bz_t m_s - bz_s m_t))_z / |r|^2 (m = -vz b_h) gains
    over the engines' sum, which takes m = 0 at the floored footpoints:
    bz_t sum_{s floored} (r x m_s)_z / |r|^2 - [t floored] (sum_s bz_s r / |r|^2) x m_t."""
    shape = bz.shape
    correction = np.zeros(shape)
    mx, my = -vz * bx, -vz * by
    carriers = floored & ((mx != 0) | (my != 0))
    if not carriers.any():
        return correction
    dx, dy = spacing
    ny, nx = shape
    x = np.arange(nx) * dx
    y = np.arange(ny) * dy
    weight = np.where(admitted, bz, 0.0)
    for j, i in zip(*np.nonzero(carriers)):
        rx = (x[i] - x)[np.newaxis, :]      # source (j, i) seen from every target
        ry = (y[j] - y)[:, np.newaxis]
        d2 = rx * rx + ry * ry
        keep = admitted & (d2 > _DISTANCE_FLOOR)
        if exclude == "rowcol":
            keep[j, :] = False
            keep[:, i] = False
        with np.errstate(divide="ignore", invalid="ignore"):
            cross = np.where(keep, (rx * my[j, i] - ry * mx[j, i]) / d2, 0.0)
            correction += weight * cross
            # The floored footpoint as a target: sources at -r from it.
            bx_sum = np.sum(np.where(keep, weight * -rx / d2, 0.0))
            by_sum = np.sum(np.where(keep, weight * -ry / d2, 0.0))
        correction[j, i] -= bx_sum * my[j, i] - by_sum * mx[j, i]
    return correction


class HelicityFlux:
    """The helicity flux of one magnetogram and velocity: the literature's G_theta.

    Attributes
    ----------
    rate, rate_shear, rate_emergence : Quantity (Mx2 / s)
        dH/dt = sum G dA and its two terms; rate = shear + emergence to rounding.
    density, density_shear, density_emergence : Quantity, shape (ny, nx) (Mx2 / (cm2 s))
        G_theta per footpoint; NaN where a footpoint was left out for a non-finite input or the
        mask, 0 where it was left out by the threshold.
    bz : Quantity, shape (ny, nx) (G)
        The vertical field the sums used, NaN where a footpoint was left out for a non-finite
        input or the mask.
    unsigned_flux : Quantity (Mx)
        sum |bz| dA over the admitted footpoints.
    admitted : ndarray of bool, shape (ny, nx)
        The footpoints that entered the sums.
    spacing : (Quantity, Quantity)
        (dx, dy) in Mm.
    projection, exclude, method, threshold
        How it was computed (``threshold`` in G).
    header : astropy.io.fits.Header or None
        The record's header (its WCS), when computed from a record.
    error_bound : Quantity or None
        ``fft`` only: the bound of |error| of any footpoint's G_shear or G_emergence.
    quantity : str
        ``"literature"``: what the numbers are (G_theta with the target rule, v perpendicular by
        default, the Liu & Schuck split), as against the programs' maps.
    """

    quantity = "literature"

    def __init__(self, shear, emergence, admitted, left_out, spacing, bz, *, projection, exclude,
                 method, threshold, header=None, error_bound=None):
        import astropy.units as u
        self._shear = shear
        self._emergence = emergence
        self.admitted = admitted
        self.left_out = left_out
        self._dx, self._dy = spacing
        self.projection, self.exclude, self.method = projection, exclude, method
        self.threshold = threshold * u.G
        self.header = header
        density_unit = u.Mx ** 2 / u.cm ** 2 / u.s
        self.error_bound = (None if error_bound is None
                            else error_bound * _DENSITY_FACTOR * density_unit)
        area = self._dx * self._dy
        self.bz = u.Quantity(np.where(left_out, np.nan, bz), u.G)
        self._bz = np.where(admitted, bz, 0.0)
        self.unsigned_flux = float(np.sum(np.abs(self._bz))) * area * _FLUX_FACTOR * u.Mx
        self._rate_shear = float(np.nansum(shear)) * area
        self._rate_emergence = float(np.nansum(emergence)) * area

    # ---- maps ---------------------------------------------------------------------------------
    @staticmethod
    def _density(values):
        import astropy.units as u
        return u.Quantity(values * _DENSITY_FACTOR, u.Mx ** 2 / u.cm ** 2 / u.s)

    @property
    def density(self):
        """G_theta = G_shear + G_emergence per footpoint (Mx2 cm-2 s-1)."""
        return self._density(self._shear + self._emergence)

    @property
    def density_shear(self):
        """The shear term of G_theta (m = bz v_h)."""
        return self._density(self._shear)

    @property
    def density_emergence(self):
        """The emergence term of G_theta (m = -v_z b_h)."""
        return self._density(self._emergence)

    # ---- rates --------------------------------------------------------------------------------
    @staticmethod
    def _rate(value):
        import astropy.units as u
        return value * _RATE_FACTOR * u.Mx ** 2 / u.s

    @property
    def rate(self):
        """dH/dt = sum G dA (Mx2 s-1)."""
        return self._rate(self._rate_shear + self._rate_emergence)

    @property
    def rate_shear(self):
        return self._rate(self._rate_shear)

    @property
    def rate_emergence(self):
        return self._rate(self._rate_emergence)

    @property
    def spacing(self):
        import astropy.units as u
        return (self._dx * u.Mm, self._dy * u.Mm)

    @property
    def shape(self):
        return self._shear.shape

    def __repr__(self):
        ny, nx = self.shape
        return ("<HelicityFlux %d x %d footpoints, dH/dt %.5g Mx2 / s (shear %.5g, emergence "
                "%.5g), projection %s, exclude %s, method %s>"
                % (nx, ny, self.rate.value, self.rate_shear.value, self.rate_emergence.value,
                   self.projection, self.exclude, self.method))

    def describe(self):
        """How the numbers were made, in words."""
        return ("helicity flux density G_theta (Pariat et al. 2005) with the shear/emergence "
                "split of Liu & Schuck (2012); velocity projection %s, sources left out: %s, "
                "|b| > %g G, sums by the %s method" % (self.projection, self.exclude,
                                                       self.threshold.value, self.method))

    # ---- output -------------------------------------------------------------------------------
    def plot(self, which=("bz", "density"), **options):
        """Draws the maps (``twistmap.plotting.plot_flux``): bz and G_theta by default, or any
        of ``"bz"``, ``"density"``, ``"density_shear"``, ``"density_emergence"``; with the
        record's WCS axes when it came from a record. ``path=`` writes PNG, PDF or SVG by the
        extension; ``dpi=``, ``ax=`` and the rest as ``plot_flux``. Returns the figure."""
        from .plotting import plot_flux
        options.setdefault("bz", self.bz)
        return plot_flux(self, which=which, **options)

    def write_fits(self, path):
        """Writes the three density maps as named image extensions (BUNIT Mx2 cm-2 s-1), with
        the record's WCS and observer cards when known, and the rates in the primary header.
        The file appears complete or not at all."""
        from astropy.io import fits
        from .fitsout import celestial_cards, write_hdus
        cards = celestial_cards(self.header, self.shape) if self.header is not None else []
        primary = fits.PrimaryHDU()
        primary.header["QUANTITY"] = ("literature", "G_theta, Pariat et al. 2005")
        primary.header["PROJECT"] = (self.projection, "velocity projection")
        primary.header["EXCLUDE"] = (self.exclude, "sources left out besides the threshold")
        primary.header["METHOD"] = (self.method, "sweep method")
        primary.header["THRESHLD"] = (self.threshold.value, "field threshold [G]")
        primary.header["MAPDX"] = (self._dx, "footpoint spacing along x [Mm]")
        primary.header["MAPDY"] = (self._dy, "footpoint spacing along y [Mm]")
        primary.header["RATE"] = (self.rate.value, "dH/dt [Mx2 s-1]")
        primary.header["RATESHR"] = (self.rate_shear.value, "shear term of dH/dt [Mx2 s-1]")
        primary.header["RATEEMR"] = (self.rate_emergence.value,
                                     "emergence term of dH/dt [Mx2 s-1]")
        primary.header["UNSFLUX"] = (self.unsigned_flux.value, "unsigned flux [Mx]")
        for key, value, comment in cards:
            primary.header[key] = (value, comment)
        hdus = [primary]
        for name, values, meaning in (
                ("density", self.density, "G_theta helicity flux density"),
                ("density_shear", self.density_shear, "shear term of G_theta"),
                ("density_emergence", self.density_emergence, "emergence term of G_theta")):
            image = fits.ImageHDU(np.asarray(values.value), name=name)
            image.header["EXTNAME"] = name
            # astropy writes Mx in the FITS base units (Wb); the unit as papers write it.
            image.header["BUNIT"] = "Mx2 cm-2 s-1"
            image.header["CONTENT"] = meaning
            for key, value, comment in cards:
                image.header[key] = (value, comment)
            hdus.append(image)
        write_hdus(hdus, path)
