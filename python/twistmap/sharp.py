"""SDO/HMI SHARP vector magnetograms on the CEA grid (``hmi.sharp_cea_720s``) as map inputs.

A record is three FITS files, one per segment: ``<prefix>.Br.fits``, ``.Bp.fits``, ``.Bt.fits``,
each a RICE-compressed image in HDU 1, of shape (NAXIS2, NAXIS1) = (ny, nx). The CEA x axis runs
along Carrington longitude, westward, the y axis along latitude, northward; the segments are the
local components B_r (outward), B_phi (westward) and B_theta (southward). In the right-handed
frame x west, y north, z out of the Sun:

    bx = Bp,   by = -Bt,   bz = Br.

The pixel is CDELT1 x CDELT2 degrees of heliographic arc, RSUN_REF * CDELT * pi / 180 on the
surface: 0.03 degree is 0.364424748 Mm.
"""

import os
import re
import warnings

import numpy as np

SEGMENTS = ("Br", "Bp", "Bt")
#: The record's mask segments, read when they sit beside the field segments.
MASK_SEGMENTS = ("bitmap", "conf_disambig")
#: The error segments (one standard deviation per pixel, in G) of bx, by and bz, in that order.
ERROR_SEGMENTS = ("Bp_err", "Bt_err", "Br_err")
_SEGMENT_FILE = re.compile(r"^(?P<prefix>.*)\.(?P<segment>Br|Bp|Bt)\.fits(\.gz)?$")


class SharpRecord:
    """One SHARP record, in the frame x west, y north, z out.

    Attributes
    ----------
    bx, by, bz : astropy.units.Quantity, shape (ny, nx)
        Bp, -Bt and Br in G, indexed [j, i].
    spacing : (Quantity, Quantity)
        Pixel size (dx, dy) in Mm on the surface.
    time : astropy.time.Time
        T_REC, the record's nominal time (TAI).
    t_obs : astropy.time.Time
        T_OBS, the observation's mid time, beside it.
    header : astropy.io.fits.Header
        The Br segment's image header (CEA WCS, observer keywords); give it to
        ``WindingMaps.write_fits`` to place the maps on the Sun.
    paths : dict
        File of each segment.
    nan_count : int
        Pixels without a field value (NaN or infinite in any segment): NaN in bx, by, bz, left
        out of the sums.
    vx, vy, vz : astropy.units.Quantity or None
        Velocity components when the record was loaded with ``velocity=``.
    bitmap, conf_disambig : ndarray of int or None
        The record's ``bitmap`` and ``conf_disambig`` segments when their files sit beside the
        field segments (``<prefix>.bitmap.fits``, ``<prefix>.conf_disambig.fits``), else None.
        ``helicity_flux(record, mask="confident")`` keeps conf_disambig >= 60.
    errors : (Quantity, Quantity, Quantity) or None
        (sigma_x, sigma_y, sigma_z) = (Bp_err, Bt_err, Br_err), the standard deviations of bx, by
        and bz per pixel in G, when the three error segments sit beside the field segments (NaN
        where a segment has no value); None otherwise.
    """

    def __init__(self, bx, by, bz, spacing, time, t_obs, header, paths, nan_count,
                 velocity=None):
        self.bx, self.by, self.bz = bx, by, bz
        self.spacing = spacing
        self.time, self.t_obs = time, t_obs
        self.header = header
        self.paths = paths
        self.nan_count = nan_count
        self.vx, self.vy, self.vz = velocity if velocity is not None else (None, None, None)
        self.bitmap = None
        self.conf_disambig = None
        self.errors = None

    @property
    def shape(self):
        """(ny, nx)."""
        return self.bz.shape

    @property
    def velocity(self):
        """(vx, vy, vz), or None when no velocity was loaded."""
        return None if self.vx is None else (self.vx, self.vy, self.vz)

    def __repr__(self):
        ny, nx = self.shape
        return "<SharpRecord %s, %d x %d pixels of %.9g x %.9g Mm%s>" % (
            self.header.get("T_REC", "?"), nx, ny, self.spacing[0].value,
            self.spacing[1].value, ", with velocity" if self.vx is not None else "")


def segment_paths(path):
    """The files of a record's three segments, by segment name.

    ``path`` is one segment file (``...TAI.Br.fits``), the record's common prefix
    (``...TAI``), or a sequence of the three files, recognised by their names.
    """
    if isinstance(path, (list, tuple)):
        if len(path) != 3:
            raise ValueError("a SHARP record is three files (Br, Bp, Bt), not %d" % len(path))
        paths = {}
        for p in path:
            match = _SEGMENT_FILE.match(os.path.basename(os.fspath(p)))
            if match is None:
                raise ValueError("%s is not named as a SHARP segment file (<prefix>.Br.fits, "
                                 ".Bp.fits or .Bt.fits)" % p)
            paths[match.group("segment")] = os.fspath(p)
        if sorted(paths) != sorted(SEGMENTS):
            raise ValueError("the three files must be the segments Br, Bp and Bt, not %s"
                             % ", ".join(sorted(paths)))
        return paths
    path = os.fspath(path)
    match = _SEGMENT_FILE.match(path)
    prefix = match.group("prefix") if match else path.rstrip(".")
    # Each segment as it is on disk, compressed (.fits.gz) or not; the given file's ending first.
    endings = [".fits", ".fits.gz"]
    if match and path.endswith(".gz"):
        endings.reverse()
    paths = {}
    for segment in SEGMENTS:
        names = ["%s.%s%s" % (prefix, segment, ending) for ending in endings]
        paths[segment] = next((name for name in names if os.path.exists(name)), names[0])
    return paths


def _read_image(path):
    """The first image of a FITS file (HDU 1 for the compressed segments) and its header."""
    from astropy.io import fits
    with warnings.catch_warnings():
        # SHARP headers hold cards astropy repairs as it reads them ('nan', '3.03e+21').
        warnings.simplefilter("ignore", fits.verify.VerifyWarning)
        # Read, not memory-mapped: closing a mapped compressed image runs a full garbage
        # collection, which costs more than the read in a process holding many objects.
        try:
            with fits.open(path, memmap=False) as hdus:
                for hdu in hdus:
                    if hdu.is_image and hdu.data is not None and hdu.data.ndim == 2:
                        header = hdu.header.copy()
                        if "MAPKIND" in hdus[0].header:
                            # A map file of this package (maps.write_fits) says so.
                            header["MAPKIND"] = hdus[0].header["MAPKIND"]
                        return np.array(hdu.data, dtype=np.float64), header
        except (OSError, ValueError, TypeError, EOFError) as problem:
            # A truncated or damaged file: astropy's message does not name it.
            raise OSError("cannot read %s: %s" % (path, problem)) from None
    raise ValueError("%s holds no two-dimensional image" % path)


def _time(header, key):
    """A DRMS time keyword ('2015.10.30_00:00:00_TAI') as an astropy Time, or None."""
    from astropy.time import Time
    text = header.get(key)
    if not text:
        return None
    match = re.match(r"^(\d{4})\.(\d\d)\.(\d\d)_(\d\d:\d\d:\d\d(?:\.\d*)?)(?:_(\w+))?$",
                     str(text).strip())
    if match is None:
        return None
    year, month, day, clock, scale = match.groups()
    scale = (scale or "TAI").lower()
    return Time("%s-%s-%sT%s" % (year, month, day, clock),
                scale=scale if scale in ("tai", "utc", "tt") else "tai")


def pixel_size(header):
    """(dx, dy) in Mm: RSUN_REF times the pixel's CDELT1, CDELT2 in radians. ValueError naming
    the keyword when one is missing or is not a positive finite number (or CUNIT not an
    angle)."""
    import astropy.units as u

    def positive(key):
        if key not in header:
            raise ValueError("the header lacks %s, needed for the pixel size" % key)
        value = header[key]
        if isinstance(value, bool) or not isinstance(value, (int, float, np.integer,
                                                             np.floating)) \
                or not np.isfinite(value) or not value > 0:
            raise ValueError("the header's %s is %r, not a positive number: no pixel size"
                             % (key, value))
        return float(value)

    radius = positive("RSUN_REF") * u.m
    steps = []
    for axis in (1, 2):
        text = header.get("CUNIT%d" % axis, "deg")
        try:
            unit = u.Unit(str(text).strip() or "deg")
        except ValueError:
            unit = None
        if unit is None or not unit.is_equivalent(u.rad):
            raise ValueError("the header's CUNIT%d is %r, not an angle: no pixel size"
                             % (axis, text))
        steps.append(positive("CDELT%d" % axis) * unit)
    size = tuple((radius * step.to_value(u.rad)).to(u.Mm) for step in steps)
    if not all(np.isfinite(d.value) and d.value > 0 for d in size):
        raise ValueError("RSUN_REF %r and CDELT1, CDELT2 %r, %r give no usable pixel size"
                         % (header["RSUN_REF"], header["CDELT1"], header["CDELT2"]))
    return size


def read_component(path, shape, unit="km/s", label=None):
    """One component image for a record of the given (ny, nx) shape, from a FITS file (its first
    image; BUNIT, when set, gives the unit) or from one of the programs' text tables.

    Returns an astropy Quantity of shape (ny, nx), indexed [j, i]. ValueError when a FITS image
    has another shape.
    """
    import astropy.units as u
    path = os.fspath(path)
    if re.search(r"\.(fits|fit|fts)(\.gz)?$", path, re.IGNORECASE):
        image, header = _read_image(path)
        if image.shape != tuple(shape):
            raise ValueError("%s has shape %s, the record %s" % (path, image.shape, tuple(shape)))
        given = header.get("BUNIT")
        try:
            unit = u.Unit(given) if given else u.Unit(unit)
        except ValueError:
            unit = u.Unit(unit)
        return image * unit
    from .maps import read_table
    return read_table(path, shape, label) * u.Unit(unit)


def load(path, velocity=None, velocity_unit="km/s"):
    """Reads a SHARP CEA record: the three field segments and, optionally, a velocity.

    Parameters
    ----------
    path : str, path-like or sequence of three
        Any one segment file of the record (``...TAI.Br.fits``), the record's common prefix
        (``...TAI``), or the three segment files.
    velocity : sequence of three, optional
        vx, vy, vz, each a FITS image or one of the programs' text tables, on the record's grid
        and in the frame x west, y north, z out.
    velocity_unit : str
        Unit of velocity tables (and of FITS images without BUNIT), km/s by default.

    Returns
    -------
    SharpRecord
        ``bx = Bp``, ``by = -Bt``, ``bz = Br`` in G, the pixel size in Mm, T_REC and T_OBS, the Br
        header, the bitmap and conf_disambig segments and the error segments (``read_errors``)
        when they are there. Pixels that are
        not finite stay missing (NaN), are counted and reported in one warning.

    Raises
    ------
    OSError
        A segment file that cannot be read.
    ValueError
        Segments of different shapes, a header without the pixel size.
    """
    import astropy.units as u
    from ._output import check_path
    paths = {segment: check_path(file, "the %s segment" % segment)
             for segment, file in segment_paths(path).items()}
    if velocity is not None:
        velocity = [check_path(file, "velocity") for file in velocity]
    images, headers = {}, {}
    for segment, file in paths.items():
        if not os.path.isfile(file):
            raise OSError("cannot read SHARP segment %s: no such file %s" % (segment, file))
        images[segment], headers[segment] = _read_image(file)
    check_segments(paths, images, headers)
    shape = images["Br"].shape
    missing = _missing_pixels(images)
    header = headers["Br"]
    gauss = u.G
    record_velocity = None
    if velocity is not None:
        if len(velocity) != 3:
            raise ValueError("velocity is three components vx, vy, vz, not %d" % len(velocity))
        record_velocity = tuple(read_component(p, shape, velocity_unit, label)
                                for p, label in zip(velocity, ("vx", "vy", "vz")))
    record = SharpRecord(bx=images["Bp"] * gauss, by=-images["Bt"] * gauss,
                         bz=images["Br"] * gauss, spacing=pixel_size(header),
                         time=_time(header, "T_REC"), t_obs=_time(header, "T_OBS"),
                         header=header, paths=paths, nan_count=missing, velocity=record_velocity)
    record.bitmap, record.conf_disambig = (_mask_segment(paths, name, shape)
                                           for name in MASK_SEGMENTS)
    record.errors = read_errors(paths, shape)
    return record


#: Keywords the three segments of one record share.
RECORD_KEYWORDS = ("T_REC", "HARPNUM")


def check_segments(paths, images, headers):
    """ValueError unless the three segment images are one record's: three different files,
    none of them a map file of this package, of one shape, with the same T_REC and HARPNUM
    (where any of them has the keyword)."""
    for segment, header in headers.items():
        if "MAPKIND" in header:
            raise ValueError("%s (the %s segment) is a map file of twistmap, not a SHARP "
                             "segment" % (paths[segment], segment))
    segments = list(paths)
    for k, first in enumerate(segments):
        for second in segments[k + 1:]:
            if os.path.samefile(paths[first], paths[second]):
                raise ValueError("the %s and %s segments are the same file, %s"
                                 % (first, second, paths[first]))
    shape = images["Br"].shape
    for segment, image in images.items():
        if image.shape != shape:
            raise ValueError("segment %s has shape %s, Br has %s" % (segment, image.shape, shape))
    for key in RECORD_KEYWORDS:
        values = {segment: header.get(key) for segment, header in headers.items()}
        if any(v is not None for v in values.values()) and len(
                {str(v).strip() for v in values.values()}) > 1:
            raise ValueError("the segments are not of one record: %s is %s" % (
                key, ", ".join("%r in %s" % (v, segment) for segment, v in values.items())))


def _missing_pixels(images):
    """Counts the pixels of the segments that are not finite, makes the infinite ones NaN (a
    value that is missing, as NaN is), and reports them in one warning; returns the count of
    pixels missing in any segment."""
    counts = {}
    for segment, image in images.items():
        bad = ~np.isfinite(image)
        counts[segment] = int(np.count_nonzero(bad))
        image[bad] = np.nan
    missing = int(np.count_nonzero(np.logical_or.reduce(
        [np.isnan(image) for image in images.values()])))
    if missing:
        warnings.warn("%d pixels have no field value (not finite in %s): they stay missing "
                      "(NaN) and are left out of the sums" % (
                          missing, ", ".join("%s %d" % kv for kv in counts.items() if kv[1])),
                      stacklevel=3)
    return missing


def _beside(paths, name):
    """The file of the record's segment ``name`` beside its field segments
    (``<prefix>.<name>.fits`` or ``.fits.gz``), or None when there is none."""
    match = _SEGMENT_FILE.match(os.path.basename(paths["Br"]))
    folder = os.path.dirname(paths["Br"])
    if match is None:
        return None
    for suffix in (".fits", ".fits.gz"):
        file = os.path.join(folder, "%s.%s%s" % (match.group("prefix"), name, suffix))
        if os.path.isfile(file):
            return file
    return None


def _segment_image(file, name, shape):
    image, _ = _read_image(file)
    if image.shape != tuple(shape):
        raise ValueError("segment %s (%s) has shape %s, Br has %s"
                         % (name, file, image.shape, tuple(shape)))
    return image


def _mask_segment(paths, name, shape):
    """The record's ``bitmap`` or ``conf_disambig`` segment beside its field segments, as an
    integer image, or None when the file is not there."""
    file = _beside(paths, name)
    if file is None:
        return None
    image = _segment_image(file, name, shape)
    return np.where(np.isfinite(image), image, -1).astype(np.int32)


def read_errors(paths, shape):
    """The record's error segments beside its field segments, (sigma_x, sigma_y, sigma_z) =
    (Bp_err, Bt_err, Br_err) as G Quantities of shape (ny, nx); None when none is there, and a
    warning when only some are. ValueError when one has another shape than the record."""
    import astropy.units as u
    files = {name: _beside(paths, name) for name in ERROR_SEGMENTS}
    missing = [name for name in ERROR_SEGMENTS if files[name] is None]
    if len(missing) == len(files):
        return None
    if missing:
        warnings.warn("error segments %s missing beside %s: the record has no errors" % (
            ", ".join(missing), paths["Br"]), stacklevel=3)
        return None
    return tuple(_segment_image(files[name], name, shape) * u.G for name in ERROR_SEGMENTS)
