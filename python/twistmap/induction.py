"""How well a velocity explains the change of the normal field between two magnetograms: the
residual of the normal component of the ideal induction equation,

    R = dBz/dt + div_h(Bz v_h - v_z B_h),

with the fields time-centred as the DAVE4VM fit takes them (B = (B(t1) + B(t2)) / 2,
dBz/dt = (bz(t2) - bz(t1)) / dt) and the divergence by the fit's 5-point derivative
(``flow/dave4vm.h``). Two scores summarise it over the scored pixels, as Welsch et al. (2007,
ApJ 670, 1434) use them to compare velocity estimators: the correlation of the observed dBz/dt
with the rate the velocity predicts, -div_h(Bz v_h - v_z B_h), and the relative norm
||R|| / ||dBz/dt||. A velocity of zero predicts no change: its relative residual is 1 and its
correlation undefined (NaN).

Images are (ny, nx), indexed [j, i]; rates are in G/s.
"""

import numpy as np

from .flow import frame_geometry
from .units import is_quantity

#: Coefficients of the fit's 5-point derivative, f_x[i] = (C2 (f[i+1] - f[i-1])
#: - C1 (f[i+2] - f[i-2])) / dx (flow/dave4vm.h).
DERIVATIVE_C1, DERIVATIVE_C2 = 0.12019, 0.74038

#: A pair whose relative residual is at or above this is flagged: its velocity explains no more
#: of the field's change than no velocity at all.
RESIDUAL_LIMIT = 1.0


def derivative(f, step, axis):
    """The 5-point derivative of an image along axis 1 (x, i) or 0 (y, j); NaN within two
    pixels of the edges, where the stencil would leave the grid."""
    f = np.asarray(f, dtype=np.float64)
    out = np.full(f.shape, np.nan)
    n = f.shape[axis]
    if n < 5:
        return out

    def part(offset):
        index = [slice(None)] * f.ndim
        index[axis] = slice(2 + offset, n - 2 + offset)
        return f[tuple(index)]

    inner = [slice(None)] * f.ndim
    inner[axis] = slice(2, n - 2)
    out[tuple(inner)] = (DERIVATIVE_C2 * (part(1) - part(-1))
                         - DERIVATIVE_C1 * (part(2) - part(-2))) / step
    return out


class InductionScore:
    """The induction residual of one pair and its scores.

    Attributes
    ----------
    observed : Quantity, (ny, nx)
        dBz/dt = (bz(t2) - bz(t1)) / dt in G/s.
    predicted : Quantity, (ny, nx)
        -div_h(Bz v_h - v_z B_h) of the time-centred field in G/s; NaN where the velocity (or a
        stencil neighbour's) is unsolved and within two pixels of the edges.
    residual : Quantity, (ny, nx)
        observed - predicted, the left side of the induction equation, NaN off the scored pixels.
    scored : ndarray of bool, (ny, nx)
        Pixels whose velocity is solved and whose residual is finite (and the mask, when given,
        is True).
    correlation : float
        Pearson correlation of observed and predicted over the scored pixels (NaN when either is
        constant there, as for a zero velocity).
    relative_residual : float
        sqrt(sum R^2 / sum (dBz/dt)^2) over the scored pixels: 0 when the velocity explains the
        change, 1 for no velocity.
    limit : float
        The relative residual at or above which the pair is flagged.
    flagged : bool
        True when the relative residual is at or above the limit, or when no pixel is scored.
    """

    def __init__(self, observed, predicted, scored, limit):
        import astropy.units as u
        rate = u.G / u.s
        residual = np.where(scored, observed - predicted, np.nan)
        self.observed = u.Quantity(observed, rate)
        self.predicted = u.Quantity(predicted, rate)
        self.residual = u.Quantity(residual, rate)
        self.scored = scored
        self.limit = float(limit)
        a, p = observed[scored], predicted[scored]
        self.relative_residual = float(np.sqrt(np.sum((a - p) ** 2) / np.sum(a * a))) \
            if a.size and np.any(a) else float("nan")
        a, p = a - np.mean(a) if a.size else a, p - np.mean(p) if p.size else p
        norm = np.sqrt(np.sum(a * a) * np.sum(p * p))
        self.correlation = float(np.sum(a * p) / norm) if norm > 0 else float("nan")
        self.flagged = not (self.relative_residual < self.limit)

    def __repr__(self):
        return "<InductionScore: correlation %.4g, relative residual %.4g over %d pixels%s>" % (
            self.correlation, self.relative_residual, int(np.count_nonzero(self.scored)),
            ", flagged" if self.flagged else "")


def _velocity_images(velocity):
    try:
        parts = tuple(velocity)
    except TypeError:
        parts = ()
    if len(parts) != 3:
        raise ValueError("velocity must be three (ny, nx) images vx, vy, vz")
    images = []
    for name, part in zip(("vx", "vy", "vz"), parts):
        if is_quantity(part):
            import astropy.units as u
            try:
                part = part.to_value(u.km / u.s)
            except u.UnitConversionError as problem:
                raise ValueError("%s: %s" % (name, problem)) from None
        images.append(np.asarray(part, dtype=np.float64))
    return images


def induction_check(frame1, frame2, velocity, *, dt=None, spacing=None, mask=None,
                    limit=RESIDUAL_LIMIT):
    """Scores a velocity by the normal induction equation between two magnetograms.

    Parameters
    ----------
    frame1, frame2 : SharpRecord or (bx, by, bz)
        The earlier and the later magnetogram, as ``twistmap.dave4vm`` takes them (records
        give dt from T_OBS and the spacing; arrays need both; plain fields in G).
    velocity : (vx, vy, vz)
        The velocity between them, e.g. ``twistmap.dave4vm``'s: (ny, nx) images in km/s (plain
        or Quantities), NaN where unsolved.
    dt, spacing : optional
        Interval (s when plain) and pixel size (km when plain), as ``twistmap.dave4vm`` takes
        them.
    mask : (ny, nx) bool array, optional
        Pixels that may be scored (True), beside those where the residual is finite.
    limit : float
        The relative residual at or above which the pair is flagged (1: no better than no
        velocity).

    Returns
    -------
    InductionScore

    Raises
    ------
    ValueError
        Frames, velocity or mask of different shapes; a missing or bad dt or spacing.
    """
    first, second, dx, dy, dt, _ = frame_geometry(frame1, frame2, dt, spacing)
    try:
        limit = float(limit)
    except (TypeError, ValueError):
        raise ValueError("limit must be a number, not %r" % (limit,)) from None
    vx, vy, vz = _velocity_images(velocity)
    shape = first[2].shape
    if second[2].shape != shape or any(v.shape != shape for v in (vx, vy, vz)):
        raise ValueError("the frames and the velocity must share one shape, not %s" % ", ".join(
            str(a.shape) for a in (first[2], second[2], vx, vy, vz)))
    bx, by, bz = ((a + b) / 2.0 for a, b in zip(first, second))
    observed = (second[2] - first[2]) / dt
    # Flux of Bz through the surface: Bz v_h - v_z B_h (G km/s); its divergence is G/s.
    fx = bz * vx - vz * bx
    fy = bz * vy - vz * by
    predicted = -(derivative(fx, dx, 1) + derivative(fy, dy, 0))
    # Scored: the pixel's own velocity solved, and every value its stencils reach finite.
    scored = np.isfinite(predicted) & np.isfinite(observed) & np.isfinite(vx + vy + vz)
    if mask is not None:
        mask = np.asarray(mask)
        if mask.shape != shape or mask.dtype != bool:
            raise ValueError("mask must be a (ny, nx) bool array of shape %s" % (shape,))
        scored &= mask
    return InductionScore(observed, predicted, scored, limit)
