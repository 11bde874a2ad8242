"""Pictures of winding maps: one panel per chosen map, drawn with matplotlib's Agg canvas (no
window, no pyplot state), returned as a figure and written as PNG when a path is given."""

import math

import numpy as np

from ._output import atomic_path

DEFAULT_WHICH = ("bz", "helicity_footpoint")


def _plain(value):
    return np.asarray(getattr(value, "value", value), dtype=np.float64)


def robust_limit(image, percentile):
    """The ``percentile`` of |image| over its finite values (1 when there are none or they are
    all 0): symmetric colour limits that a few extreme footpoints do not set."""
    finite = np.abs(image[np.isfinite(image)])
    limit = float(np.percentile(finite, percentile)) if finite.size else 0.0
    if not limit > 0:
        limit = float(finite.max()) if finite.size and finite.max() > 0 else 1.0
    return limit


def _length_axes(maps):
    """Footpoint spacing in Mm (or in the maps' own length) and the axis label's unit."""
    dx, dy = maps.spacing
    unit = getattr(dx, "unit", None)
    if unit is None:
        return float(dx), float(dy), ""
    import astropy.units as u
    if unit.is_equivalent(u.Mm):
        return dx.to_value(u.Mm), dy.to_value(u.Mm), " [Mm]"
    return dx.value, dy.value, " [%s]" % unit.to_string()


def _title(maps, name, image, dx, dy):
    """The panel's name and its total: the trailer line's rate (sum times dx dy) where the map
    file has one, else the sum of the panel's values times dx dy."""
    if name in maps.total_names:
        rate = maps.rates[name]
    else:
        unit = maps.unit(name)
        rate = float(np.nansum(image)) * float(np.prod([getattr(d, "value", d)
                                                          for d in maps.spacing]))
        if unit is not None:
            rate = rate * unit * maps.spacing[0].unit ** 2
    text = _quantity_text(rate)
    return "%s\ntotal x dx dy = %s" % (name, text)


def _quantity_text(value):
    unit = getattr(value, "unit", None)
    if unit is None:
        return "%.4g" % value
    import astropy.units as u
    for preferred in (u.Mx ** 2 / u.s, u.Mx, u.Mx * u.Mm * u.km / u.s):
        if unit.is_equivalent(preferred):
            value = value.to(preferred)
            break
    return "%.4g %s" % (value.value, value.unit.to_string())


def plot(maps, which=DEFAULT_WHICH, path=None, percentile=99.0, columns=None, contour=None,
         dpi=100, panel_width=6.0):
    """Draws maps side by side and writes them as a PNG.

    Parameters
    ----------
    maps : WindingMaps
    which : sequence of str or str
        Map columns to draw, one panel each (``maps.names`` lists them).
    path : str or path-like, optional
        Where to write the PNG.
    percentile : float
        Colour limits are +-(this percentile of |value|), symmetric about 0; the colour bar
        states them.
    columns : int, optional
        Panels per row (default: up to 2).
    contour : float, optional
        |bz| of the contours of both polarities (solid positive, dashed negative); default a
        quarter of the 99th percentile of |bz|. 0 draws none.
    dpi, panel_width : float
        Resolution and width of one panel in inches.

    Returns
    -------
    matplotlib.figure.Figure
        The figure (never shown).
    """
    from matplotlib.backends.backend_agg import FigureCanvasAgg
    from matplotlib.figure import Figure
    from mpl_toolkits.axes_grid1 import make_axes_locatable

    if isinstance(which, str):
        which = (which,)
    which = tuple(which)
    if not which:
        raise ValueError("which names no map")
    for name in which:
        if name not in maps.names:
            raise ValueError("%r is not a map of these maps; they are %s"
                             % (name, ", ".join(maps.names)))
    ny, nx = maps.shape
    dx, dy, length_label = _length_axes(maps)
    extent = (-0.5 * dx, (nx - 0.5) * dx, -0.5 * dy, (ny - 0.5) * dy)
    bz = _plain(maps["bz"])
    if contour is None:
        contour = 0.25 * robust_limit(bz, 99.0)
    per_row = columns or min(len(which), 2)
    rows = math.ceil(len(which) / per_row)
    panel_height = 0.72 * panel_width * (ny * dy) / (nx * dx) + 1.1
    figure = Figure(figsize=(panel_width * per_row, panel_height * rows), dpi=dpi)
    FigureCanvasAgg(figure)
    for n, name in enumerate(which):
        axes = figure.add_subplot(rows, per_row, n + 1)
        image = _plain(maps[name])
        limit = robust_limit(image, percentile)
        drawn = axes.imshow(image, origin="lower", extent=extent, cmap="RdBu_r", vmin=-limit,
                            vmax=limit, interpolation="nearest")
        if contour > 0:
            axes.contour(bz, levels=[-contour], colors="k", linewidths=0.6, linestyles="dashed",
                         extent=extent, origin="lower")
            axes.contour(bz, levels=[contour], colors="k", linewidths=0.6, linestyles="solid",
                         extent=extent, origin="lower")
        unit = maps.unit(name)
        side = make_axes_locatable(axes).append_axes("right", size="4%", pad=0.08)
        bar = figure.colorbar(drawn, cax=side)
        bar.set_label("%s%s\nlimits ±%.3g (percentile %g of |value|)" % (
            name, " [%s]" % unit.to_string() if unit is not None else "", limit, percentile),
            fontsize=9)
        axes.set_title(_title(maps, name, image, *maps.spacing), fontsize=10)
        axes.set_xlabel("x" + length_label)
        axes.set_ylabel("y" + length_label)
    if contour > 0:
        figure.suptitle("contours: bz = ±%.3g (solid positive, dashed negative)" % contour,
                        fontsize=9)
    figure.tight_layout()
    if path is not None:
        with atomic_path(path) as temporary:
            figure.savefig(temporary, format="png", dpi=dpi)
    return figure


#: Picture formats, by the path's extension.
FORMATS = ("png", "pdf", "svg")


def _save(figure, path, dpi):
    """Writes the figure in the format its path's extension names."""
    import os
    extension = os.path.splitext(os.fspath(path))[1].lower().lstrip(".")
    if extension not in FORMATS:
        raise ValueError("%s: a picture is written as %s, by the path's extension"
                         % (path, ", ".join("." + f for f in FORMATS)))
    with atomic_path(path) as temporary:
        figure.savefig(temporary, format=extension, dpi=dpi)


def _new_figure(size, dpi, layout=None):
    from matplotlib.backends.backend_agg import FigureCanvasAgg
    from matplotlib.figure import Figure
    figure = Figure(figsize=size, dpi=dpi, layout=layout)
    FigureCanvasAgg(figure)
    return figure


def _decade(values):
    """The power of ten of the largest finite |value| (0 when there is none)."""
    finite = np.abs(np.asarray(values, dtype=np.float64))
    finite = finite[np.isfinite(finite) & (finite > 0)]
    return int(math.floor(math.log10(finite.max()))) if finite.size else 0


#: Units as mathtext, for labels.
_UNIT_TEXT = {"Mx2 s-1": r"Mx$^2$ s$^{-1}$", "Mx2": r"Mx$^2$", "Mm4 s-1": r"Mm$^4$ s$^{-1}$",
              "Mm4": r"Mm$^4$", "Mx2 cm-2 s-1": r"Mx$^2$ cm$^{-2}$ s$^{-1}$"}

#: The series picture's curves: the literature's (name, label, style) and the programs'.
_LITERATURE_CURVES = (
    ("helicity_rate", "total dH/dt", dict(color="black", linestyle="-", marker="o")),
    ("helicity_rate_shear", "shear term", dict(color="tab:blue", linestyle="--", marker="s")),
    ("helicity_rate_emergence", "emergence term", dict(color="tab:red", linestyle=":",
                                                       marker="^")),
)
_PROGRAM_CURVES = (
    ("helicity_footpoint", "footpoint velocity (col. 6)", dict(color="black", marker="o")),
    ("helicity_plasma", "plasma velocity (col. 8)", dict(color="tab:blue", linestyle="--",
                                                         marker="s")),
    ("helicity_aligned", "field-aligned (col. 10) = minus emergence",
     dict(color="tab:red", linestyle=":", marker="^")),
    ("helicity_footpoint_nonpot", "footpoint, non-potential part",
     dict(color="tab:green", linestyle="-.", marker="v")),
    ("helicity_footpoint_pot", "footpoint, potential part",
     dict(color="tab:purple", linestyle="-.", marker="D")),
    ("helicity_footpoint_mixed", "footpoint, mixed part",
     dict(color="tab:orange", linestyle="-.", marker="x")),
)


def _accumulated_name(name):
    return name.replace("helicity_rate", "helicity_accumulated") if \
        name.startswith("helicity_rate") else name + "_accumulated"


def _draw_curves(ax, ds, curves, accumulated):
    """Draws the curves of ``ds`` that it holds, scaled by one power of ten; returns whether it
    drew any."""
    names = [(_accumulated_name(n) if accumulated else n, label, style)
             for n, label, style in curves if n in ds]
    if not names:
        return False
    decade = _decade(np.concatenate([ds[n].values for n, _, _ in names]))
    for name, label, style in names:
        ax.plot(ds["time"].values, ds[name].values / 10.0 ** decade, label=label,
                markersize=4, **style)
    unit = ds[names[0][0]].attrs.get("units", "")
    what = "accumulated helicity" if accumulated else "helicity injection rate"
    ax.set_ylabel("%s [10$^{%d}$ %s]" % (what, decade, _UNIT_TEXT.get(unit, unit)))
    ax.axhline(0.0, color="0.5", linewidth=0.8)
    ax.grid(alpha=0.3)
    return True


def plot_series(ds, path=None, *, dpi=200, ax=None):
    """The helicity injection of a series against time: the literature's rate dH/dt with its
    shear and emergence terms, and their accumulations; with the programs' maps in the dataset
    (``winding=True``), their helicity totals in a second column (the potential-referenced
    footpoint parts with the reference; the ``_total`` columns, which are twice the footpoint
    plus the plasma sums, are left out).

    Parameters
    ----------
    ds : xarray.Dataset
        A dataset of ``twistmap.series``.
    path : str or path-like, optional
        Writes the picture there, as PNG, PDF or SVG by the extension.
    dpi : float
        Resolution of the picture (default 200).
    ax : matplotlib Axes, optional
        Draws only the literature's rates into these axes (of a caller's figure).

    Returns
    -------
    matplotlib.figure.Figure
        The figure (never shown).
    """
    import matplotlib.dates as mdates
    if ax is not None:
        _draw_curves(ax, ds, _LITERATURE_CURVES, False)
        ax.legend(fontsize=8)
        figure = ax.figure
        if path is not None:
            _save(figure, path, dpi)
        return figure
    programs = any(n in ds for n, _, _ in _PROGRAM_CURVES)
    columns = 2 if programs else 1
    figure = _new_figure((6.4 * columns if programs else 8.0, 6.4), dpi, layout="constrained")
    axes = np.asarray(figure.subplots(2, columns, sharex=True, squeeze=False))
    for column, (curves, heading) in enumerate(
            [(_LITERATURE_CURVES, "the literature's G$_\\theta$, v$_\\perp$ (Liu & Schuck split)"),
             (_PROGRAM_CURVES, "the programs' maps")][:columns]):
        for row in (0, 1):
            _draw_curves(axes[row, column], ds, curves, row == 1)
            axes[row, column].xaxis.set_major_formatter(mdates.DateFormatter("%H:%M"))
        axes[0, column].set_title(heading, fontsize=10)
        axes[0, column].legend(fontsize=8)
        day = str(np.datetime_as_string(ds["time"].values[0], unit="D")) if ds.sizes["time"] \
            else ""
        axes[1, column].set_xlabel("time (UTC) %s" % day)
    harp = ds.attrs.get("harpnum", -1)
    figure.suptitle("HMI SHARP %s, %s to %s: helicity injection\nDAVE4VM window %s px, "
                    "|B| > %g G, %s sums" % (harp if harp != -1 else "", ds.attrs.get(
                        "first_record", ""), ds.attrs.get("last_record", ""),
                                              ds.attrs.get("window"),
                                              ds.attrs.get("threshold_G", 0.0),
                                              ds.attrs.get("method")), fontsize=10)
    if path is not None:
        _save(figure, path, dpi)
    return figure
