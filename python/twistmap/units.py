"""Units of the inputs and of every map column, from astropy Quantities or from names.

The inputs fall into three groups that each carry one unit: ``field`` (bx, by, bz, bxpot, bypot
and the threshold), ``velocity`` (vx, vy, vz) and ``length`` (the spacing or cell size). A
column's unit is the product of the group units raised to the powers of its dimension
(``twistmap.columns``); with fields in G, velocities in km/s and cells in Mm, a helicity flux
density is G^2 Mm km/s = 1e13 Mx^2 cm^-2 s^-1 and a helicity rate G^2 Mm^3 km/s = 1e29 Mx^2 s^-1.
astropy is imported only when units are in use.
"""

import math
import warnings

import numpy as np

GROUPS = ("length", "field", "velocity")

#: What each group measures, and a unit of it: an argument whose unit is not of that kind is
#: refused, naming the argument.
KINDS = {"length": ("a length", "Mm"), "field": ("a magnetic field", "G"),
         "velocity": ("a velocity", "km / s")}

#: The kernel's floor on the squared distance of a pair (the target itself lies within it).
DISTANCE_FLOOR = 1e-12


def is_quantity(value):
    """True for an astropy Quantity (checked without importing astropy)."""
    return any(t.__name__ == "Quantity" and t.__module__.startswith("astropy")
               for t in type(value).__mro__)


def is_sunpy_map(value):
    """True for a sunpy Map (checked without importing sunpy)."""
    return any(t.__module__.startswith("sunpy.map") for t in type(value).__mro__) and hasattr(
        value, "data")


class UnitSet:
    """The units of the three input groups, or none at all.

    Parameters
    ----------
    units : dict or None
        Names or astropy units by group (``{"field": "G", "velocity": "km/s", "length": "Mm"}``),
        given by the caller; a group left out takes the unit of its first Quantity.
    """

    def __init__(self, units=None):
        units = dict(units or {})
        unknown = set(units) - set(GROUPS)
        if unknown:
            raise ValueError("units names the groups %s, not %s"
                             % (", ".join(GROUPS), ", ".join(sorted(unknown))))
        self.named = {}
        if units:
            import astropy.units as u
            for group, unit in units.items():
                try:
                    self.named[group] = u.Unit(unit)
                except (ValueError, TypeError) as problem:
                    raise ValueError("units[%r]: %s" % (group, problem)) from None
                _check_kind(self.named[group], group, "units[%r]" % group)

    def plain(self, value, group, name):
        """``value`` without its unit: a Quantity (or a sunpy Map with a unit) converted to its
        group's unit, which the first one sets unless the caller named it; anything else as it is.
        Raises ValueError naming the argument when the unit does not convert."""
        if is_sunpy_map(value):
            value = value.quantity if getattr(value, "unit", None) is not None else value.data
        if not is_quantity(value):
            return value
        if group not in self.named:
            _check_kind(value.unit, group, name)
        unit = self.named.setdefault(group, value.unit)
        try:
            return value.to_value(unit)
        except Exception as problem:  # astropy's UnitConversionError
            raise ValueError("%s is in %s, which does not convert to the %s unit %s: %s"
                             % (name, value.unit, group, unit, problem)) from None

    @property
    def active(self):
        """True when any group has a unit: then every group must have one."""
        return bool(self.named)

    def check_complete(self):
        """Raises ValueError when some groups have units and others none."""
        if self.active:
            missing = [g for g in GROUPS if g not in self.named]
            if missing:
                raise ValueError(
                    "the %s carry units but the %s do not: give them as Quantities or name them, "
                    "e.g. units={%s}" % (
                        ", ".join(g for g in GROUPS if g in self.named), ", ".join(missing),
                        ", ".join("%r: %r" % (g, {"length": "Mm", "field": "G",
                                                  "velocity": "km/s"}[g]) for g in missing)))

    def unit(self, dimension):
        """The astropy unit of a dimension (powers of length, field, velocity), or None."""
        if not self.active:
            return None
        import astropy.units as u
        unit = u.dimensionless_unscaled
        for group, power in zip(GROUPS, dimension):
            if power:
                unit = unit * self.named[group] ** power
        return unit

    def lengths_in_megametres(self, *lengths):
        """Plain lengths in the length group's unit, converted to Mm, which becomes the group's
        unit: the kernel's distance floor is absolute, so a spacing in parsecs or metres must
        not reach it as such. Lengths without a unit, or already in Mm, come back as they are
        (the same doubles)."""
        unit = self.named.get("length")
        if unit is None:
            return lengths
        import astropy.units as u
        if unit == u.Mm:
            return lengths
        scale = unit.to(u.Mm)
        self.named["length"] = u.Mm
        return tuple(length * scale for length in lengths)

    def as_dict(self):
        """The group units as a dict (empty without units)."""
        return dict(self.named)


def _check_kind(unit, group, name):
    import astropy.units as u
    kind, example = KINDS[group]
    if not unit.is_equivalent(u.Unit(example)):
        raise ValueError("%s is in %s, which is not %s (the %s group, e.g. %s)"
                         % (name, unit, kind, group, example))


def check_spacing(dx, dy, nx, ny, exclude="rowcol", name="spacing"):
    """Checks the kernel's footpoint spacing (dx, dy) of an (ny, nx) grid as the programs do.

    ValueError naming ``name`` when the grid's extent, dx (nx - 1) or dy (ny - 1), is not a
    finite number (coordinates would be infinite and every pair weigh 0), nor the square of its
    diagonal (every squared distance would overflow). A warning when
    neighbouring footpoints fall within the kernel's absolute 1e-12 squared-distance floor,
    so that the sums lose pairs other than the target itself (the nearest pairs the rule
    ``exclude`` keeps: a row or column neighbour under "target", a diagonal one under
    "rowcol"): lengths in Mm keep every pair.
    """
    for step, count, axis in ((dx, nx, "x"), (dy, ny, "y")):
        if not math.isfinite(step * (count - 1)):
            raise ValueError("%s along %s: %d steps of %g reach beyond the range of doubles"
                             % (name, axis, count - 1, step))
    width, height = dx * (nx - 1), dy * (ny - 1)
    if not math.isfinite(width * width + height * height):
        # The programs' extent check lets such grids through; their squared distances are
        # infinite, so that every pair would weigh 0 and every sum be 0.
        raise ValueError("%s (%g, %g): the squared distances across the grid reach beyond "
                         "the range of doubles (give lengths in Mm)" % (name, dx, dy))
    nearest = dx * dx + dy * dy if exclude == "rowcol" else min(dx * dx, dy * dy)
    if nearest <= DISTANCE_FLOOR:
        warnings.warn("%s (%g, %g) puts neighbouring footpoints within the kernel's %g floor "
                      "on the squared distance: their pairs are left out of every sum (give "
                      "lengths in Mm)" % (name, dx, dy, DISTANCE_FLOOR), stacklevel=3)


def warn_non_finite(images, what="map value whose sum meets one, and every total, is NaN"):
    """Warns, naming how many values of the (name, image) pairs of ``images`` are not finite
    and in which arrays; returns that count (0: no warning)."""
    counts = {name: int(np.count_nonzero(~np.isfinite(image))) for name, image in images}
    total = sum(counts.values())
    if total:
        warnings.warn("%d input values are not finite (%s): every %s" % (
            total, ", ".join("%s %d" % kv for kv in counts.items() if kv[1]), what),
            stacklevel=3)
    return total
