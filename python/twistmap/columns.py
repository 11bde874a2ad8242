"""The columns of the two map kinds: names, meanings, physical dimensions and the record entries
they come from.

A map of kind ``"obs"`` is the ``twistMap`` map (10 columns, 7 trailer lines), one of kind
``"pot"`` the ``twistMapRef`` map (22 columns, 18 trailer lines). The numbers themselves come
from the engines' map layout (``twistmap._core.mapColumns``); this module only names them.

Dimensions are written in the letters of the inputs: ``L`` the length of the spacing, ``B`` the
field, ``V`` the velocity. A sign-weighted column is a sum of (r x du)_z dx dy / r^2 over sources,
a winding flux density of dimension L V; a flux-weighted one carries bz_t bz_s besides, a helicity
flux density of dimension B^2 L V. A trailer line is a plain sum over footpoints; times the cell
area dx dy it is a rate (``WindingMaps.rates``).
"""

from collections import namedtuple

#: One map column: its name, what it holds, its dimension as powers (L, B, V), and the record
#: entry it shows with the sign the file gives it (None for the family totals, which are sums).
Column = namedtuple("Column", "name meaning dimension entry sign")

_L = (1, 0, 0)
_B = (0, 1, 0)
_V = (0, 0, 1)
_WINDING = (1, 0, 1)
_HELICITY = (1, 2, 1)


def _position(name, meaning, dimension, entry):
    return Column(name, meaning, dimension, entry, 1)


def _negated(name, meaning, dimension, entry):
    return Column(name, meaning, dimension, entry, -1)


_HEAD = (
    _position("x", "x = i dx of the footpoint", _L, 0),
    _position("y", "y = j dy of the footpoint", _L, 1),
    _position("bz", "bz at the footpoint", _B, 2),
    _position("vz", "vz at the footpoint after the velocity scaling step", _V, 3),
)

OBS_COLUMNS = _HEAD + (
    _negated("winding_footpoint", "footpoint velocity, sign-weighted (winding flux density)",
             _WINDING, 4),
    _negated("helicity_footpoint", "footpoint velocity, flux-weighted (helicity flux density)",
             _HELICITY, 5),
    _negated("winding_plasma", "plasma velocity, sign-weighted", _WINDING, 6),
    _negated("helicity_plasma", "plasma velocity, flux-weighted", _HELICITY, 7),
    _negated("winding_aligned", "field-aligned velocity, sign-weighted", _WINDING, 8),
    _negated("helicity_aligned", "field-aligned velocity, flux-weighted", _HELICITY, 9),
)

POT_COLUMNS = _HEAD + (
    _negated("winding_footpoint_nonpot", "non-potential footpoint velocity, sign-weighted",
             _WINDING, 4),
    _negated("helicity_footpoint_nonpot", "non-potential footpoint velocity, flux-weighted",
             _HELICITY, 5),
    _negated("winding_footpoint_pot", "potential footpoint velocity, sign-weighted", _WINDING, 6),
    _negated("helicity_footpoint_pot", "potential footpoint velocity, flux-weighted",
             _HELICITY, 7),
    _negated("winding_footpoint_mixed", "mixed non-potential x potential footpoint velocity, "
             "sign-weighted", _WINDING, 8),
    _negated("helicity_footpoint_mixed", "mixed non-potential x potential footpoint velocity, "
             "flux-weighted", _HELICITY, 9),
    Column("winding_footpoint_total", "footpoint family, sign-weighted: nonpot + pot + mixed",
           _WINDING, None, None),
    Column("helicity_footpoint_total", "footpoint family, flux-weighted: nonpot + pot + mixed",
           _HELICITY, None, None),
    _negated("winding_plasma", "plasma velocity, sign-weighted", _WINDING, 10),
    _negated("helicity_plasma", "plasma velocity, flux-weighted", _HELICITY, 11),
    _negated("winding_aligned_nonpot", "non-potential field-aligned velocity, sign-weighted",
             _WINDING, 12),
    _negated("helicity_aligned_nonpot", "non-potential field-aligned velocity, flux-weighted",
             _HELICITY, 13),
    _negated("winding_aligned_pot", "potential field-aligned velocity, sign-weighted",
             _WINDING, 14),
    _negated("helicity_aligned_pot", "potential field-aligned velocity, flux-weighted",
             _HELICITY, 15),
    _negated("winding_aligned_mixed", "mixed field-aligned velocity, sign-weighted",
             _WINDING, 16),
    _negated("helicity_aligned_mixed", "mixed field-aligned velocity, flux-weighted",
             _HELICITY, 17),
    Column("winding_aligned_total", "field-aligned family, sign-weighted: nonpot + pot + mixed",
           _WINDING, None, None),
    Column("helicity_aligned_total", "field-aligned family, flux-weighted: nonpot + pot + mixed",
           _HELICITY, None, None),
)

#: The trailer lines: the sums of the winding columns, then (``obs`` only) the sum of |bz| times
#: the footpoint winding column.
OBS_TRAILER = tuple(Column(c.name, "sum of " + c.name, c.dimension, None, None)
                    for c in OBS_COLUMNS[4:]) + (
    Column("abs_bz_winding_footpoint", "sum of |bz| times winding_footpoint", (1, 1, 1),
           None, None),
)
POT_TRAILER = tuple(Column(c.name, "sum of " + c.name, c.dimension, None, None)
                    for c in POT_COLUMNS[4:])

COLUMNS = {"obs": OBS_COLUMNS, "pot": POT_COLUMNS}
TRAILERS = {"obs": OBS_TRAILER, "pot": POT_TRAILER}
#: Entries of a sweep record per kind.
RECORD_WIDTHS = {"obs": 10, "pot": 18}


def kind_of_column_count(count):
    """The map kind whose lines hold ``count`` numbers, or None.

    >>> kind_of_column_count(10), kind_of_column_count(22), kind_of_column_count(12)
    ('obs', 'pot', None)
    """
    for kind, columns in COLUMNS.items():
        if len(columns) == count:
            return kind
    return None
