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


def plot_series(ds, path=None):
    """Rates and accumulated values against time: helicity on the left, winding on the right,
    with units and a zero line. Returns the matplotlib figure; writes a PNG when ``path`` is
    given."""
    import matplotlib.dates as mdates
    from matplotlib.backends.backend_agg import FigureCanvasAgg
    from matplotlib.figure import Figure
    times = ds["time"].values
    helicity = [n for n in ds.data_vars if n.startswith("helicity_")
                and not n.endswith("_accumulated")]
    winding = [n for n in ds.data_vars if n.startswith("winding_")
               and not n.endswith("_accumulated")]
    figure = Figure(figsize=(12, 7), layout="constrained")
    FigureCanvasAgg(figure)
    axes = figure.subplots(2, 2, sharex=True)
    for column, names, label in ((0, helicity, "helicity"), (1, winding, "winding")):
        for row, suffix in ((0, ""), (1, "_accumulated")):
            ax = axes[row, column]
            if len(names) > 10:  # the potential reference's parts: more lines than tab10 has
                from matplotlib import colormaps
                ax.set_prop_cycle(color=colormaps["tab20"].colors)
            for name in names:
                values = ds[name + suffix].values
                ax.plot(times, values, marker="o", markersize=3, label=name)
            unit = ds[names[0] + suffix].attrs["units"] if names else ""
            ax.axhline(0.0, color="black", linewidth=0.8)
            ax.set_ylabel("%s %s [%s]" % ("accumulated" if suffix else "rate of", label,
                                          unit.replace(" s-1", " / s")))
            ax.grid(alpha=0.3)
            ax.xaxis.set_major_formatter(mdates.DateFormatter("%m-%d %H:%M"))
            if row == 0:
                ax.legend(fontsize=7)
        axes[1, column].set_xlabel("time (UTC)")
    title = ds.attrs.get("title", "")
    figure.suptitle("%s, window %s px, method %s" % (title, ds.attrs.get("window"),
                                                     ds.attrs.get("method")))
    if path is not None:
        figure.savefig(path, dpi=110)
    return figure
