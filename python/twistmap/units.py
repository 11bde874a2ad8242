"""Units of the inputs and of every map column, from astropy Quantities or from names.

The inputs fall into three groups that each carry one unit: ``field`` (bx, by, bz, bxpot, bypot
and the threshold), ``velocity`` (vx, vy, vz) and ``length`` (the spacing or cell size). A
column's unit is the product of the group units raised to the powers of its dimension
(``twistmap.columns``); with fields in G, velocities in km/s and cells in Mm, a helicity flux
density is G^2 Mm km/s = 1e13 Mx^2 cm^-2 s^-1 and a helicity rate G^2 Mm^3 km/s = 1e29 Mx^2 s^-1.
astropy is imported only when units are in use.
"""

GROUPS = ("length", "field", "velocity")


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

    def plain(self, value, group, name):
        """``value`` without its unit: a Quantity (or a sunpy Map with a unit) converted to its
        group's unit, which the first one sets unless the caller named it; anything else as it is.
        Raises ValueError naming the argument when the unit does not convert."""
        if is_sunpy_map(value):
            value = value.quantity if getattr(value, "unit", None) is not None else value.data
        if not is_quantity(value):
            return value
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

    def as_dict(self):
        """The group units as a dict (empty without units)."""
        return dict(self.named)
