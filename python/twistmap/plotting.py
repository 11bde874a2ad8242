"""Pictures of maps, helicity fluxes and series, drawn with matplotlib's Agg canvas (no window,
no pyplot state), returned as a figure and written when a path is given (PDF or SVG by the path's
extension, PNG otherwise): panels in words with their units typeset, axes in Carrington or
Stonyhurst longitude and latitude when a record's header gives its WCS, in Mm otherwise."""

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


def _spacing_mm(spacing):
    """(dx, dy) as plain numbers in Mm (plain spacings are taken as Mm) and the axis unit."""
    dx, dy = spacing
    unit = getattr(dx, "unit", None)
    if unit is None:
        return float(dx), float(dy), "Mm"
    import astropy.units as u
    if unit.is_equivalent(u.Mm):
        return dx.to_value(u.Mm), dy.to_value(u.Mm), "Mm"
    return dx.value, dy.value, unit.to_string()


#: The order of units in a typeset label: as papers write them (Mx2 cm-2 s-1).
_UNIT_ORDER = ("Mx", "G", "Mm", "km", "cm", "m", "s")


def _typeset(unit):
    """A unit as papers write it, in mathtext (``Mx$^{2}$ cm$^{-2}$ s$^{-1}$``); '' for
    none."""
    if unit is None:
        return ""
    parts = sorted(zip(unit.bases, unit.powers),
                   key=lambda part: (_UNIT_ORDER.index(part[0].to_string())
                                     if part[0].to_string() in _UNIT_ORDER else len(_UNIT_ORDER)))
    text = " ".join(base.to_string() if power == 1 else "%s$^{%g}$" % (base.to_string(), power)
                    for base, power in parts)
    scale = getattr(unit, "scale", 1.0)
    return ("%g %s" % (scale, text) if scale != 1.0 else text) or "1"


#: Display units: a map or a total is shown in the first of these its unit converts to.
_DISPLAY_UNITS = ("Mx2 cm-2 s-1", "Mx2 s-1", "cm2 s-1", "cm4 s-1", "G", "km s-1", "Mx",
                  "Mx cm2 s-1")


def _displayed(value, unit):
    """(value, unit) converted to its display unit."""
    if unit is None:
        return value, None
    import astropy.units as u
    for name in _DISPLAY_UNITS:
        target = u.Unit(name)
        if unit.is_equivalent(target):
            return value * unit.to(target), target
    return value, unit


def _celestial(header, shape):
    """The celestial WCS of ``header`` for an image of ``shape`` (ny, nx), with the axis names
    (Carrington or Stonyhurst longitude and latitude), or None when it has none."""
    if header is None or "CTYPE1" not in header:
        return None
    import warnings

    from astropy.io.fits.verify import VerifyWarning
    from astropy.wcs import FITSFixedWarning, WCS
    try:
        with warnings.catch_warnings():
            # SHARP headers carry cards astropy repairs as it reads them ('nan', '3.03e+21');
            # sharp.load reads the same header and the WCS keywords are sound.
            warnings.simplefilter("ignore", FITSFixedWarning)
            warnings.simplefilter("ignore", VerifyWarning)
            frame = WCS(header).celestial
    except Exception:  # a header whose WCS astropy cannot read: draw in Mm
        return None
    if frame.naxis != 2:
        return None
    kind = str(header.get("CTYPE1", ""))[:4].upper()
    system = {"CRLN": "Carrington", "HGLN": "Stonyhurst"}.get(kind)
    if system is None:
        return None
    return frame, system


def _record_title(header):
    """'HMI SHARP 6060, T_REC 2015.10.30_00:00:00_TAI' from a header, '' without one."""
    if header is None:
        return ""
    parts = []
    if header.get("HARPNUM") is not None:
        parts.append("HMI SHARP %s" % header.get("HARPNUM"))
    if header.get("T_REC"):
        parts.append("T_REC %s" % str(header.get("T_REC")).strip())
    return ", ".join(parts)


def _draw(panels, *, shape, spacing, header, bz, path, dpi, ax, percentile, columns, contour,
          panel_width, note):
    """Draws the panels side by side (or the one panel into ``ax``) and writes the picture."""
    dx, dy, length = _spacing_mm(spacing)
    ny, nx = shape
    celestial = _celestial(header, shape)
    if contour is None:
        contour = 0.25 * robust_limit(bz, 99.0) if bz is not None else 0.0
    if ax is not None:
        if len(panels) != 1:
            raise ValueError("ax= takes one panel, not %d: name one map" % len(panels))
        figure, slots = ax.figure, [ax]
    else:
        per_row = columns or min(len(panels), 2)
        rows = math.ceil(len(panels) / per_row)
        height = 0.72 * panel_width * (ny * dy) / (nx * dx) + 1.3
        figure = _new_figure((panel_width * per_row, height * rows + 0.5), dpi,
                             layout="constrained")
        slots = [(rows, per_row, n + 1) for n in range(len(panels))]
    extent = (-0.5 * dx, (nx - 0.5) * dx, -0.5 * dy, (ny - 0.5) * dy)
    for slot, (image, title, label, cmap) in zip(slots, panels):
        if isinstance(slot, tuple):
            axes = figure.add_subplot(*slot, projection=celestial[0] if celestial else None)
        else:
            axes = slot
        on_sky = celestial is not None and hasattr(axes, "coords")
        place = {} if on_sky else {"extent": extent}
        limit = robust_limit(image, percentile)
        drawn = axes.imshow(image, origin="lower", cmap=cmap, vmin=-limit, vmax=limit,
                            interpolation="nearest", **place)
        if contour > 0 and bz is not None:
            for level, style in ((-contour, "dashed"), (contour, "solid")):
                axes.contour(bz, levels=[level], colors="k", linewidths=0.6, linestyles=style,
                             origin="lower", **place)
        bar = figure.colorbar(drawn, ax=axes, shrink=0.9, pad=0.02)
        bar.set_label("%s\n(limits ±%.3g: percentile %g of |value|)" % (label, limit,
                                                                         percentile),
                      fontsize=8)
        axes.set_title(title, fontsize=9)
        if on_sky:
            system = celestial[1]
            axes.coords[0].set_axislabel("%s longitude" % system)
            axes.coords[1].set_axislabel("%s latitude" % system)
        else:
            axes.set_xlabel("x [%s]" % length)
            axes.set_ylabel("y [%s]" % length)
    if ax is None:
        heading = _record_title(header)
        if contour > 0 and bz is not None:
            note = (note + "; " if note else "") + \
                "contours B$_z$ = ±%.3g G (solid positive, dashed negative)" % contour
        figure.suptitle("\n".join(t for t in (heading, note) if t), fontsize=10)
    if path is not None:
        _save(figure, path, dpi)
    return figure


def _total_text(symbol, rate):
    value, unit = _displayed(getattr(rate, "value", rate), getattr(rate, "unit", None))
    return "%s = %.4g %s" % (symbol, value, _typeset(unit))


def plot(maps, which=DEFAULT_WHICH, path=None, percentile=99.0, columns=None, contour=None,
         dpi=200, panel_width=6.0, *, header=None, ax=None):
    """Draws maps side by side: one panel per map, in words, with its total and its unit.

    Parameters
    ----------
    maps : WindingMaps
    which : sequence of str or str
        Map columns to draw, one panel each (``maps.names`` lists them).
    path : str or path-like, optional
        Writes the picture there: PDF or SVG by the extension, else PNG.
    percentile : float
        Colour limits are +-(this percentile of |value|), symmetric about 0; the colour bar
        states them.
    columns : int, optional
        Panels per row (default: up to 2).
    contour : float, optional
        |bz| of the contours of both polarities (solid positive, dashed negative); default a
        quarter of the 99th percentile of |bz|. 0 draws none.
    dpi, panel_width : float
        Resolution (default 200) and width of one panel in inches.
    header : astropy.io.fits.Header, optional
        The record's header (``record.header``): axes in Carrington or Stonyhurst longitude and
        latitude from its WCS, its HARP number and T_REC in the title. Without one the axes are
        in Mm.
    ax : matplotlib Axes, optional
        Draws the one map ``which`` names into these axes of a caller's figure (a WCSAxes of
        the record's WCS for longitude and latitude).

    Returns
    -------
    matplotlib.figure.Figure
        The figure (never shown).
    """
    if isinstance(which, str):
        which = (which,)
    which = tuple(which)
    if not which:
        raise ValueError("which names no map")
    for name in which:
        if name not in maps.names:
            raise ValueError("%r is not a map of these maps; they are %s"
                             % (name, ", ".join(maps.names)))
    header = header if header is not None else getattr(maps, "header", None)
    panels = []
    for name in which:
        image, unit = _displayed(_plain(maps[name]), maps.unit(name))
        words = maps.describe(name)
        if name in maps.total_names:
            title = "%s\n%s" % (words, _total_text("total x dx dy", maps.rates[name]))
        else:
            title = words
        cmap = "gray" if name == "bz" else "RdBu_r"
        panels.append((image, title, "%s (%s)%s" % (_quantity_words(maps.kind, name), name,
                                                    " [%s]" % _typeset(unit) if unit else ""),
                       cmap))
    return _draw(panels, shape=maps.shape, spacing=maps.spacing, header=header,
                 bz=_plain(maps["bz"]), path=path, dpi=dpi, ax=ax, percentile=percentile,
                 columns=columns, contour=contour, panel_width=panel_width,
                 note="the programs' maps (%s)" % maps.kind)


def _quantity_words(kind, name):
    """What a map column measures, in words, by its dimension (L, B, V)."""
    from .columns import COLUMNS
    dimension = next(c.dimension for c in COLUMNS[kind] if c.name == name)
    words = {(1, 0, 0): "position", (0, 1, 0): "vertical field B$_z$",
             (0, 0, 1): "vertical velocity v$_z$", (1, 0, 1): "winding flux density",
             (1, 2, 1): "helicity flux density"}
    return words.get(tuple(dimension), "value")


#: The helicity flux's panels: attribute, title, rate attribute.
_FLUX_PANELS = {
    "density": ("helicity flux density G$_\\theta$", "G$_\\theta$", "rate", "dH/dt"),
    "density_shear": ("shear term of G$_\\theta$ (m = b$_z$ v$_h$)", "G$_{\\theta,shear}$",
                      "rate_shear", "shear"),
    "density_emergence": ("emergence term of G$_\\theta$ (m = $-$v$_z$ b$_h$)",
                          "G$_{\\theta,emergence}$", "rate_emergence", "emergence"),
}


def plot_flux(flux, *, which=("bz", "density"), bz=None, path=None, dpi=200, ax=None,
              header=None, percentile=99.0, columns=None, contour=None, panel_width=6.0):
    """Draws a helicity flux (``twistmap.helicity_flux``): its density G_theta and its shear and
    emergence terms in Mx2 cm-2 s-1, each with its rate, and the field bz when given.

    Parameters
    ----------
    flux : HelicityFlux
    which : sequence of str
        Panels among ``"bz"``, ``"density"``, ``"density_shear"``, ``"density_emergence"``.
        ``"bz"`` needs ``bz=``; the default draws it when ``bz`` is given.
    bz : (ny, nx) array or Quantity, optional
        The vertical field (G when plain): its panel and the polarity contours.
    path : str or path-like, optional
        Writes the picture there: PDF or SVG by the extension, else PNG.
    dpi : float
        Resolution (default 200).
    ax : matplotlib Axes, optional
        Draws the one panel ``which`` names into these axes of a caller's figure.
    header : astropy.io.fits.Header, optional
        The record's header (default ``flux.header``): longitude and latitude axes from its WCS,
        the HARP number and T_REC in the title; without one the axes are in Mm.
    percentile, columns, contour, panel_width
        As ``twistmap.plot``.

    Returns
    -------
    matplotlib.figure.Figure
        The figure (never shown).
    """
    if isinstance(which, str):
        which = (which,)
    which = tuple(which)
    if which == ("bz", "density") and bz is None:
        which = ("density",)
    if not which:
        raise ValueError("which names no panel")
    for name in which:
        if name != "bz" and name not in _FLUX_PANELS:
            raise ValueError("%r is not a panel of a helicity flux; they are bz, %s"
                             % (name, ", ".join(_FLUX_PANELS)))
    if "bz" in which and bz is None:
        raise ValueError("the bz panel needs the field: give bz=")
    field = None
    if bz is not None:
        field = _plain(bz.to_value("G") if hasattr(bz, "to_value") else bz)
        if field.shape != tuple(flux.shape):
            raise ValueError("bz has shape %s, the flux %s" % (field.shape, tuple(flux.shape)))
    header = header if header is not None else getattr(flux, "header", None)
    panels = []
    for name in which:
        if name == "bz":
            panels.append((field, "vertical field B$_z$", "B$_z$ [G]", "gray"))
            continue
        title, symbol, rate, term = _FLUX_PANELS[name]
        image = getattr(flux, name)
        unit = image.unit
        panels.append((np.asarray(image.value), "%s\n%s" % (
            title, _total_text(term, getattr(flux, rate))),
            "%s [%s]" % (symbol, _typeset(unit)), "RdBu_r"))
    note = "the literature's G$_\\theta$: projection %s, sources left out: %s" % (
        flux.projection, flux.exclude)
    return _draw(panels, shape=flux.shape, spacing=flux.spacing, header=header, bz=field,
                 path=path, dpi=dpi, ax=ax, percentile=percentile, columns=columns,
                 contour=contour, panel_width=panel_width, note=note)


#: Picture formats chosen by the path's extension; any other path (a device, a FIFO, another
#: extension) gets PNG.
FORMATS = ("png", "pdf", "svg")


def _save(figure, path, dpi):
    """Writes the figure as PDF or SVG when its path ends so, as PNG otherwise."""
    import os
    extension = os.path.splitext(os.fspath(path))[1].lower().lstrip(".")
    with atomic_path(path) as temporary:
        figure.savefig(temporary, format=extension if extension in FORMATS else "png", dpi=dpi)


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
        if name + "_std" in ds:  # the noise's error bar, about the noiseless value
            value, spread = ds[name].values, ds[name + "_std"].values
            ax.fill_between(ds["time"].values, (value - spread) / 10.0 ** decade,
                            (value + spread) / 10.0 ** decade, alpha=0.2,
                            color=style.get("color"), linewidth=0,
                            label="±1 std, field noise" if name == names[0][0] else None)
    if not accumulated and "helicity_rate_window_min" in ds and "helicity_rate" in ds:
        ax.fill_between(ds["time"].values, ds["helicity_rate_window_min"].values / 10.0 ** decade,
                        ds["helicity_rate_window_max"].values / 10.0 ** decade, facecolor="none",
                        edgecolor="0.4", hatch="//", linewidth=0, label="window range")
    import astropy.units as u
    unit = _typeset(u.Unit(ds[names[0][0]].attrs.get("units", "")))
    what = "accumulated helicity" if accumulated else "helicity injection rate"
    ax.set_ylabel("%s [10$^{%d}$ %s]" % (what, decade, unit))
    ax.axhline(0.0, color="0.5", linewidth=0.8)
    ax.grid(alpha=0.3)
    return True


def plot_series(ds, path=None, *, dpi=200, ax=None):
    """The helicity injection of a series against time: the literature's rate dH/dt with its
    shear and emergence terms, and their accumulations; with the programs' maps in the dataset
    (``winding=True``), their helicity totals in a second column (the potential-referenced
    footpoint parts with the reference; the ``_total`` columns, which are twice the footpoint
    plus the plasma sums, are left out). A series with noise realisations shows each rate's and
    accumulation's standard deviation as a band about it, one with ``windows`` the rate's range
    over the windows hatched.

    Parameters
    ----------
    ds : xarray.Dataset
        A dataset of ``twistmap.series``.
    path : str or path-like, optional
        Writes the picture there: PDF or SVG by the extension, else PNG.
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
