"""Plasma velocities from two vector magnetograms: the DAVE4VM fit of the flow module.

The fit works in km and s: pixel sizes given in other lengths (a SHARP record's are in Mm) are
converted to km, intervals to s, fields to G (its weak-field floor is in G^2 per km^2 units, see
``flow/dave4vm.h``). Images are (ny, nx), indexed [j, i].
"""

from collections import namedtuple

import numpy as np

from .maps import as_image, native
from .units import is_quantity

#: The fitted velocity, (ny, nx) images indexed [j, i]: km/s Quantities when the inputs carry
#: units, plain arrays otherwise; NaN where the fit is unsolved.
Velocity = namedtuple("Velocity", "vx vy vz")

#: The velocity and its six gradients (1/s Quantities, or plain arrays), NaN where unsolved.
VelocityGradients = namedtuple("VelocityGradients",
                               "vx vy vz dvx_dx dvx_dy dvy_dx dvy_dy dvz_dx dvz_dy")

_GRADIENTS = (("dvx_dx", "UX"), ("dvx_dy", "UY"), ("dvy_dx", "VX"), ("dvy_dy", "VY"),
              ("dvz_dx", "WX"), ("dvz_dy", "WY"))


def _is_record(frame):
    return all(hasattr(frame, a) for a in ("bx", "by", "bz", "spacing", "t_obs"))


def _components(frame, index):
    """(bx, by, bz) of a frame and whether it carried units."""
    if _is_record(frame):
        parts = (frame.bx, frame.by, frame.bz)
    else:
        try:
            parts = tuple(frame)
        except TypeError:
            parts = ()
        if len(parts) != 3:
            raise ValueError("frame%d must be a SHARP record or three (ny, nx) arrays bx, by, bz"
                             % index)
    carried = [is_quantity(p) for p in parts]
    if any(carried) and not all(carried):
        raise ValueError("frame%d: give bx, by and bz all as Quantities or all as plain arrays"
                         % index)
    images = []
    for name, part in zip(("bx", "by", "bz"), parts):
        if carried[0]:
            import astropy.units as u
            try:
                part = part.to_value(u.G)
            except u.UnitConversionError as problem:
                raise ValueError("%s%d: %s" % (name, index, problem)) from None
        images.append(as_image(part, "%s%d" % (name, index)))
    return images, carried[0]


def _positive(value, unit, name):
    """A finite positive float from a number or a Quantity (converted to ``unit``)."""
    if is_quantity(value):
        import astropy.units as u
        try:
            value = value.to_value(u.Unit(unit))
        except u.UnitConversionError as problem:
            raise ValueError("%s: %s" % (name, problem)) from None
    try:
        number = float(value)
    except (TypeError, ValueError):
        raise ValueError("%s must be a number, not %r" % (name, value)) from None
    if not np.isfinite(number) or number <= 0:
        raise ValueError("%s must be finite and positive, not %r" % (name, number))
    return number


def record_interval(first, second):
    """Seconds from one SHARP record's T_OBS to the next one's, rounded to the microsecond:
    T_OBS is written to a fraction of a second, and the rounding makes a 720 s cadence exactly
    720 s rather than the astropy Julian-day difference 719.9999999999975 s."""
    if first.t_obs is None or second.t_obs is None:
        raise ValueError("a record lacks T_OBS: give dt")
    return round(float((second.t_obs - first.t_obs).sec), 6)


def frame_geometry(frame1, frame2, dt=None, spacing=None):
    """The two frames as the fit takes them: (first, second, dx, dy, dt, with_units), the frames'
    (bx, by, bz) images in G (when they carry units), the pixel size in km and the interval in
    s (from the records when not given), and whether the inputs carried units. ValueError as
    ``dave4vm`` raises it."""
    records = _is_record(frame1) and _is_record(frame2)
    if _is_record(frame1) != _is_record(frame2):
        raise ValueError("give two SHARP records or two sets of arrays, not one of each")
    first, units1 = _components(frame1, 1)
    second, units2 = _components(frame2, 2)
    with_units = records or units1 or units2 or is_quantity(dt) or is_quantity(spacing)
    if records:
        if dt is None:
            dt = record_interval(frame1, frame2)
        if spacing is None:
            spacing = frame1.spacing
    if dt is None:
        raise ValueError("dt is required when the frames are arrays")
    if spacing is None:
        raise ValueError("spacing is required when the frames are arrays")
    dt = _positive(dt, "s", "dt")
    pair = spacing if isinstance(spacing, (tuple, list)) else (spacing, spacing)
    if is_quantity(spacing) and np.ndim(spacing) == 1:
        pair = tuple(spacing)
    if len(pair) != 2:
        raise ValueError("spacing must be one number or a pair (dx, dy)")
    dx, dy = (_positive(d, "km", "spacing") for d in pair)
    return first, second, dx, dy, dt, with_units


def dave4vm(frame1, frame2, *, window, dt=None, spacing=None, threads=None, gradients=False):
    """The DAVE4VM velocity between two vector magnetograms.

    Parameters
    ----------
    frame1, frame2 : SharpRecord or (bx, by, bz)
        The earlier and the later magnetogram: two records from ``twistmap.sharp.load`` (their
        spacing in Mm, their T_OBS for dt), or three (ny, nx) arrays each, indexed [j, i], plain
        or astropy Quantities of field.
    window : int
        Width of the square fitting window in pixels (an even width is widened by one); the
        unsolved border is window // 2 + 2 pixels wide.
    dt : float or Quantity, optional
        Time from frame1 to frame2, s when plain; required with arrays, taken from T_OBS with
        records.
    spacing : float, (float, float) or Quantity, optional
        Pixel size (dx, dy), km when plain; required with arrays, taken from the records
        otherwise.
    threads : int, optional
        Threads of the fit; None for the default (OMP_NUM_THREADS, else the usable cores). The result does not depend
        on it.
    gradients : bool
        Also return the six velocity gradients.

    Returns
    -------
    Velocity or VelocityGradients
        ``vx, vy, vz`` (and ``dvx_dx, dvx_dy, dvy_dx, dvy_dy, dvz_dx, dvz_dy``), (ny, nx),
        indexed [j, i]; in km/s (and 1/s) as Quantities when the inputs are records or carry
        units, NaN where the fit is unsolved.

    Raises
    ------
    ValueError
        Frames of different shapes, a missing or non-positive dt or spacing, a bad window or
        thread count.
    """
    from .maps import _threads
    first, second, dx, dy, dt, with_units = frame_geometry(frame1, frame2, dt, spacing)
    if isinstance(window, bool) or not isinstance(window, (int, np.integer)) or window < 1:
        raise ValueError("window must be a whole number from 1, not %r" % (window,))
    flow = native().dave4vm(*first, *second, dx=dx, dy=dy, dt=dt, window=int(window),
                            threads=_threads(threads), gradients=bool(gradients))
    velocity = [flow[k] for k in ("U0", "V0", "W0")]
    rates = [flow[k] for _, k in _GRADIENTS] if gradients else []
    if with_units:
        import astropy.units as u
        velocity = [u.Quantity(v, u.km / u.s, copy=False) for v in velocity]
        rates = [u.Quantity(r, 1 / u.s, copy=False) for r in rates]
    if gradients:
        return VelocityGradients(*velocity, *rates)
    return Velocity(*velocity)
