"""Maps as a FITS file: an empty primary HDU holding the totals, then one named image extension
per map column, with its unit and, from an input header, its celestial WCS and observer."""

import warnings

import numpy as np

from ._output import atomic_path, check_path

# What astropy's WCS and sunpy need to place a CEA map on the Sun: the axes, the time and the
# observer. Copied as they are from the input header.
WCS_KEYWORDS = (
    "WCSNAME", "CTYPE1", "CTYPE2", "CUNIT1", "CUNIT2", "CRPIX1", "CRPIX2", "CRVAL1", "CRVAL2",
    "CDELT1", "CDELT2", "CROTA2", "PC1_1", "PC1_2", "PC2_1", "PC2_2", "LONPOLE", "LATPOLE",
    "DATE-OBS", "T_OBS", "T_REC", "DSUN_OBS", "DSUN_REF", "RSUN_REF", "RSUN_OBS", "CRLN_OBS",
    "CRLT_OBS", "HGLN_OBS", "HGLT_OBS", "CAR_ROT", "TELESCOP", "INSTRUME", "WAVELNTH",
    "HARPNUM", "NOAA_AR",
)


def _image_size(header):
    for axes in (("ZNAXIS1", "ZNAXIS2"), ("NAXIS1", "NAXIS2")):
        if axes[0] in header and axes[1] in header:
            return header[axes[1]], header[axes[0]]
    return None


def celestial_cards(header, shape):
    """The WCS and observer cards of ``header`` for maps of ``shape`` (ny, nx)."""
    size = _image_size(header)
    if size is not None and tuple(size) != tuple(shape):
        raise ValueError("the header describes a %d x %d image, the maps are %d x %d"
                         % (size[1], size[0], shape[1], shape[0]))
    from astropy.io import fits
    cards = []
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", fits.verify.VerifyWarning)
        for key in WCS_KEYWORDS:
            if key in header:
                cards.append((key, header[key], header.comments[key]))
    return cards


def _unit_text(unit):
    return None if unit is None else unit.to_string("fits")


def write_maps_fits(maps, path, header=None):
    """Writes ``maps`` (a WindingMaps) to ``path``; see ``WindingMaps.write_fits``."""
    from astropy.io import fits
    path = check_path(path)
    cards = celestial_cards(header, maps.shape) if header is not None else []
    primary = fits.PrimaryHDU()
    primary.header["MAPKIND"] = (maps.kind, "obs: observed field, pot: potential reference")
    if maps.method:
        primary.header["METHOD"] = (maps.method, "sweep method")
    if maps.threshold is not None:
        primary.header["THRESHLD"] = (maps.threshold, "field threshold")
    dx, dy = (getattr(d, "value", d) for d in maps.spacing)
    primary.header["MAPDX"] = (dx, "footpoint spacing along x")
    primary.header["MAPDY"] = (dy, "footpoint spacing along y")
    for key, value, comment in cards:
        primary.header[key] = (value, comment)
    # Totals and rates by the trailer line's position: keywords are eight characters at most.
    totals, rates = maps.totals, maps.rates
    for n, name in enumerate(maps.total_names, start=1):
        total, rate = totals[name], rates[name]
        primary.header["TOTAL%d" % n] = (float(getattr(total, "value", total)),
                                         _describe(name, getattr(total, "unit", None)))
        primary.header["RATE%d" % n] = (float(getattr(rate, "value", rate)),
                                        _describe(name + " x dx dy", getattr(rate, "unit", None)))
    hdus = [primary]
    for name in maps.names:
        column = maps[name]
        image = fits.ImageHDU(np.asarray(getattr(column, "value", column)), name=name)
        image.header["EXTNAME"] = name
        unit = _unit_text(maps.unit(name))
        if unit:
            image.header["BUNIT"] = unit
        image.header["CONTENT"] = maps.describe(name)[:68]
        for key, value, comment in cards:
            image.header[key] = (value, comment)
        hdus.append(image)
    write_hdus(hdus, path)


def write_hdus(hdus, path):
    """Writes a list of HDUs to ``path`` through the package's one writer: complete or not at
    all (written beside it, then renamed; a device or a FIFO in place)."""
    from astropy.io import fits
    with atomic_path(check_path(path)) as temporary:
        fits.HDUList(hdus).writeto(temporary, overwrite=True, output_verify="silentfix")


def _describe(name, unit):
    text = name if unit is None else "%s [%s]" % (name, unit.to_string("fits"))
    return text[:46]
