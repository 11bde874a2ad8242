"""Time series of SHARP records: helicity and winding rates per pair of consecutive records, and
their accumulation, on one machine or on a dask.distributed cluster.

For each pair of consecutive records (t1, t2): the DAVE4VM velocity between them (dt from their
T_OBS), the time-centred field (B(t1) + B(t2)) / 2, the potential field of its bz when asked, the
maps, and their totals times the cell area as physical rates at the pair's midpoint time. A pair
is one task; a task receives the records' file paths and returns a few numbers, so the result does
not depend on where or in which order the tasks run.

Missing data stays missing: a footpoint whose field is not finite or whose velocity the fit left
unsolved enters no sum. A pair whose velocity is unsolved over more than ``max_unsolved`` of the
region the fit can reach (the pixels with a finite field above the threshold, less the fit's
border) fails, with that reason, as does a pair with no solved window at all.

The output is an xarray Dataset along ``time`` (datetime64, UTC, the mean of the two records'
T_OBS, with the two T_OBS as its bounds), written as netCDF with CF time units: one variable per
total, its accumulation, the unsigned flux, the solved share of the velocity, the records of each
pair with their contents' digests, and the message of a pair that failed.
"""

import hashlib
import math
import os
import re
import sys
import time as clock
import warnings
from collections import Counter, namedtuple

import numpy as np

from .columns import COLUMNS, TRAILERS
from .sharp import _SEGMENT_FILE, SEGMENTS

#: A step between records longer than this many cadences is a gap: the pair across it is skipped.
GAP_CADENCES = 1.5

#: Default bound on the share of unsolved velocities inside the fit's region: a pair above it
#: fails.
MAX_UNSOLVED = 0.5

#: CF units of the time coordinate and its bounds in the files.
TIME_UNITS = "seconds since 1970-01-01 00:00:00"

_NAME_TIME = re.compile(r"(\d{8})_(\d{6})(?:_TAI)?$")

#: One record of a series: its segment files, T_REC as written and as seconds, T_OBS in seconds
#: (UTC, since 1970), HARP number and image shape from the Br header, the digest of the three
#: segment files' bytes; problem is the reason its header could not be read (then the times come
#: from the file name).
SeriesRecord = namedtuple("SeriesRecord", "name paths t_rec rec_seconds obs_seconds harp shape "
                                          "digest problem")


class UsageError(ValueError):
    """A setting that cannot work with these records (the command's usage error)."""


# ---- records ---------------------------------------------------------------------------------
def _prefixes(inputs):
    """Record prefixes of the inputs: segment files, record prefixes, folders of segment files."""
    if isinstance(inputs, (str, os.PathLike)):
        inputs = [inputs]
    prefixes = []
    for item in inputs:
        item = os.fspath(item)
        if os.path.isdir(item):
            found = sorted({m.group("prefix") for m in map(_SEGMENT_FILE.match, os.listdir(item))
                            if m})
            if not found:
                raise ValueError("%s holds no SHARP segment files (<prefix>.Br.fits, ...)" % item)
            prefixes += [os.path.join(item, p) for p in found]
        else:
            match = _SEGMENT_FILE.match(item)
            prefixes.append(match.group("prefix") if match else item.rstrip("."))
    return list(dict.fromkeys(os.path.normpath(p) for p in prefixes))


def input_files(inputs):
    """Every segment file the records ``inputs`` name (as ``find_records`` groups them), without
    reading any."""
    return [p for prefix in _prefixes(inputs) for p in record_paths(prefix).values()]


def record_paths(prefix):
    """The segment files of the record ``prefix``, by segment: ``<prefix>.<segment>.fits``, or
    ``.fits.gz`` where only that one exists."""
    paths = {}
    for segment in SEGMENTS:
        plain = "%s.%s.fits" % (prefix, segment)
        packed = plain + ".gz"
        paths[segment] = packed if not os.path.exists(plain) and os.path.exists(packed) else plain
    return paths


def _unix(t):
    """Seconds since 1970-01-01 in UTC (the CF standard calendar) of an astropy Time."""
    from astropy.utils.iers import IERSStaleWarning
    with warnings.catch_warnings():
        # The bundled leap-second table may be past its expiry date; its entries still hold.
        warnings.simplefilter("ignore", IERSStaleWarning)
        return float(t.utc.unix)


def _digest(paths):
    """SHA-256 of the three segment files' bytes, in segment order: the record's identity."""
    digest = hashlib.sha256()
    for segment in SEGMENTS:
        with open(paths[segment], "rb") as stream:
            for block in iter(lambda: stream.read(1 << 20), b""):
                digest.update(block)
    return digest.hexdigest()


def _describe_record(prefix):
    from .sharp import _time
    paths = record_paths(prefix)
    name = os.path.basename(prefix)
    try:
        from astropy.io import fits
        with warnings.catch_warnings():
            # SHARP headers hold cards astropy repairs as it reads them; load() reads the same
            # header and reports what matters.
            warnings.simplefilter("ignore", fits.verify.VerifyWarning)
            with fits.open(paths["Br"]) as hdus:
                header = next((h.header for h in hdus if h.is_image and h.header.get("NAXIS") == 2),
                              None)
                if header is None:
                    raise ValueError("%s holds no two-dimensional image" % paths["Br"])
                header = header.copy()
        rec, obs = _time(header, "T_REC"), _time(header, "T_OBS")
        if rec is None:
            raise ValueError("%s has no readable T_REC" % paths["Br"])
        shape = (int(header["NAXIS2"]), int(header["NAXIS1"]))
        return SeriesRecord(name, paths, str(header["T_REC"]).strip(), _unix(rec),
                            _unix(obs if obs is not None else rec), header.get("HARPNUM"), shape,
                            _digest(paths), None)
    except Exception as problem:  # any unreadable file: the record's pairs fail, not the run
        match = _NAME_TIME.search(name)
        if match is None:
            raise ValueError("cannot read record %s (%s), and its name gives no T_REC"
                             % (name, problem)) from None
        from astropy.time import Time
        day, hms = match.groups()
        parts = (day[:4], day[4:6], day[6:], hms[:2], hms[2:4], hms[4:])
        t_rec = "%s.%s.%s_%s:%s:%s_TAI" % parts
        seconds = _unix(Time("%s-%s-%sT%s:%s:%s" % parts, scale="tai"))
        return SeriesRecord(name, paths, t_rec, seconds, seconds, None, None, "",
                            "cannot read %s: %s" % (name, problem))


def _harp(records):
    """The HARP number of a series: its readable records' (None when none says)."""
    return next((r.harp for r in records if r.harp is not None), None)


def _odd_ones(records, field, what):
    values = [getattr(r, field) for r in records if r.problem is None]
    if not values:
        return
    common, _ = Counter(values).most_common(1)[0]
    odd = [r for r in records if r.problem is None and getattr(r, field) != common]
    if odd:
        raise ValueError("the records of a series must share one %s: %s, the other %d %s"
                         % (what, ", ".join("%s has %s" % (r.name, getattr(r, field))
                                            for r in odd), len(values) - len(odd), common))


def find_records(inputs):
    """The records of a series, sorted by T_REC.

    ``inputs`` are segment files (``.fits`` or ``.fits.gz``), record prefixes (``...TAI``) or
    folders of segment files; the three segments of a record are grouped. ValueError when the
    records are not all of one HARP and one image shape (naming the odd ones), or when two share
    a T_REC.
    """
    return order_records([_describe_record(p) for p in _prefixes(inputs)])


def order_records(records):
    """The described records of one series sorted by T_REC; ValueError as ``find_records``."""
    _odd_ones(records, "harp", "HARP number")
    _odd_ones(records, "shape", "image shape (ny, nx)")
    records.sort(key=lambda r: r.rec_seconds)
    for a, b in zip(records, records[1:]):
        if a.rec_seconds == b.rec_seconds:
            raise ValueError("records %s and %s have the same T_REC %s" % (a.name, b.name,
                                                                            a.t_rec))
    return records


def plan_pairs(records, cadence=None):
    """(pairs, gaps, cadence): consecutive records as (first, second), the steps longer than
    GAP_CADENCES cadences as (first, second, seconds), whose pairs are skipped, and the cadence
    in s (by default the median step between T_RECs, which neither a stray record nor a few gaps
    move).

    ValueError when fewer than two records are given, or when most steps would be gaps: such a
    series has no cadence to speak of.
    """
    if len(records) < 2:
        raise ValueError("a series needs at least two records, not %d" % len(records))
    steps = [b.rec_seconds - a.rec_seconds for a, b in zip(records, records[1:])]
    cadence = cadence or float(np.median(steps))
    pairs, gaps = [], []
    for (a, b), step in zip(zip(records, records[1:]), steps):
        if step > GAP_CADENCES * cadence:
            gaps.append((a, b, step))
        else:
            pairs.append((a, b))
    if 2 * len(gaps) > len(steps):
        raise ValueError("%d of the %d steps between records are longer than %g cadences of %g s:"
                         " the records are no series of one cadence"
                         % (len(gaps), len(steps), GAP_CADENCES, cadence))
    return pairs, gaps, cadence


def check_window(window, shape):
    """UsageError when a DAVE4VM window of this width leaves no pixel of a (ny, nx) grid that the
    fit can solve (its border is window // 2 + 2 pixels wide)."""
    border = window // 2 + 2
    if shape is not None and 2 * border >= min(shape):
        largest = max(1, 2 * ((min(shape) - 1) // 2 - 2) + 1)
        raise UsageError("window %d is too large for records of %d x %d pixels: its unsolved "
                         "border of %d pixels covers the whole grid (the largest usable window "
                         "is %d)" % (window, shape[1], shape[0], border, largest))


# ---- one pair --------------------------------------------------------------------------------
def _rate_unit(dimension):
    """The output unit of a total's rate: powers (L, B, V) of the maps' inputs times the cell
    area are L^4 B^b / T, written as Mx^b Mm^(4 - 2b) s-1."""
    b = dimension[1]
    parts = (["Mx%s" % (b if b > 1 else "")] if b else []) + (
        ["Mm%d" % (4 - 2 * b)] if 4 - 2 * b else [])
    return " ".join(parts)


def total_names(reference):
    """The winding maps' totals of a run, in order: the observed-field maps', then with the
    potential reference the potential-referenced maps' that the observed ones lack."""
    names = [c.name for c in TRAILERS["obs"]]
    if reference:
        names += [c.name for c in TRAILERS["pot"] if c.name not in names]
    return names


def _total(name):
    for kind in ("obs", "pot"):
        for column in TRAILERS[kind]:
            if column.name == name:
                meaning = next((c.meaning for c in COLUMNS[kind] if c.name == name),
                               column.meaning)
                return column, kind, meaning
    raise KeyError(name)


def _check_frame(record, name):
    fields = [np.asarray(c.value) for c in (record.bx, record.by, record.bz)]
    if not any(np.isfinite(f).any() for f in fields):
        raise ValueError("%s holds no finite field (every pixel is NaN)" % name)
    if not any(np.any(np.nan_to_num(f, nan=0.0)) for f in fields):
        raise ValueError("%s holds no field (every pixel is 0 or NaN)" % name)


def compute_pair(first, second, settings):
    """The variables of one pair of records, as plain floats in the output units.

    ``first`` and ``second`` are the records' segment paths (dicts by segment); ``settings`` a
    dict with window, method, reference, exclude, threshold, pad, threads, max_unsolved and maps
    (a FITS path prefix or None). Returns a dict of floats by variable name, with the messages
    of the warnings raised on the way under ``"warnings"``, or ``{"error": message}`` when the
    pair cannot be computed: a task never raises, so that one bad record fails only its own
    pairs.
    """
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        try:
            result = pair_variables(_load(first), _load(second), settings)
        except Exception as problem:  # reported in the output, the run goes on
            text = str(problem) or type(problem).__name__
            if not isinstance(problem, (OSError, ValueError)):
                text = "%s: %s" % (type(problem).__name__, text)
            result = {"error": text}
    result["warnings"] = list(dict.fromkeys(str(w.message) for w in caught))
    return result


#: The last record this process loaded, as its one entry (key, record): the second record of one
#: pair is the first of the next, and a process that runs consecutive pairs reads it once. The key
#: holds each segment's path, size and modification time. The entry is read and replaced as one
#: value, so that threads running pairs at once (a worker of several threads) never take the
#: record of one key with another's.
_last_record = [(None, None)]


def _load(paths):
    from .sharp import load
    try:
        key = tuple((p, os.stat(p).st_size, os.stat(p).st_mtime_ns) for p in sorted(paths.values()))
    except OSError:
        key = None
    cached_key, cached = _last_record[0]
    if key is not None and cached_key == key:
        return cached
    record = load([paths[s] for s in SEGMENTS])
    _check_frame(record, os.path.basename(paths["Br"]).split(".Br.fits")[0])
    _last_record[0] = (key, record)
    return record


def _region(bx, by, bz, threshold, window):
    """The pixels whose velocity the fit should give: a finite field above the threshold,
    outside the fit's border of window // 2 + 2 pixels."""
    magnitude = np.sqrt(bx * bx + by * by + bz * bz)
    inside = np.zeros(bz.shape, dtype=bool)
    border = window // 2 + 2
    inside[border:bz.shape[0] - border, border:bz.shape[1] - border] = True
    return inside & np.isfinite(magnitude) & (magnitude > threshold)


def _potential(bz, pad):
    """The potential field of bz; the transform needs every pixel, so a pixel where bz is not
    finite counts as 0 in it (that footpoint itself enters no sum)."""
    from .potential import potential_field
    value = np.asarray(bz.value)
    return potential_field(np.where(np.isfinite(value), value, 0.0) * bz.unit, pad=pad)


def pair_variables(r1, r2, settings):
    """The variables of one pair of loaded SHARP records (see ``compute_pair``): the velocity
    between them, the helicity flux of the time-centred field and, with ``winding``, the
    programs' maps; their rates. Raises ValueError when the pair cannot give them."""
    import astropy.units as u

    from .flow import dave4vm, record_interval
    if r1.shape != r2.shape:
        raise ValueError("the records have shapes %s and %s" % (r1.shape, r2.shape))
    dt = record_interval(r1, r2)
    flow = dave4vm(r1, r2, window=settings["window"], dt=dt * u.s,
                   threads=settings.get("threads"))
    solved = np.isfinite(flow.vx.value) & np.isfinite(flow.vy.value) & np.isfinite(flow.vz.value)
    field = [(a + b) / 2 for a, b in ((r1.bx, r2.bx), (r1.by, r2.by), (r1.bz, r2.bz))]
    region = _region(*(b.value for b in field), settings["threshold"], settings["window"])
    if not np.any(solved):
        raise ValueError("no window of %d pixels was solved: the velocity is unknown everywhere"
                         % settings["window"])
    bound = settings.get("max_unsolved", MAX_UNSOLVED)
    unsolved = float(np.count_nonzero(region & ~solved)) / max(np.count_nonzero(region), 1)
    if unsolved > bound:
        raise ValueError("the velocity is unsolved at %.1f %% of the %d pixels with a field above "
                         "the threshold inside the fit's border (at most %g %% allowed)"
                         % (100 * unsolved, np.count_nonzero(region), 100 * bound))
    values = _literature_rates(flow, field, r1, settings)
    from .errorbars import pair_errors
    values.update(pair_errors(r1, r2, flow, settings))
    if settings.get("winding"):
        values.update(_winding_rates(flow, field, solved, r1, settings))
    values["solved_fraction"] = float(np.count_nonzero(solved)) / solved.size
    values["dt"] = dt
    return values


def _literature_rates(flow, field, record, settings):
    """dH/dt and its shear and emergence terms by ``helicity_flux`` (the footpoints without a
    field or a velocity left out), and the unsigned flux of the footpoints it admitted."""
    from .helicity import helicity_flux
    flux = helicity_flux(*flow, *field, spacing=record.spacing,
                         projection=settings.get("projection") or "perpendicular",
                         exclude=settings.get("exclude") or "target",
                         threshold=settings["threshold"], method=settings["method"],
                         threads=settings.get("threads"))
    flux.header = record.header
    if settings.get("maps"):
        flux.write_fits(settings["maps"] + ".helicity.fits")
    rate = "Mx2 / s"
    return {"helicity_rate": float(flux.rate.to_value(rate)),
            "helicity_rate_shear": float(flux.rate_shear.to_value(rate)),
            "helicity_rate_emergence": float(flux.rate_emergence.to_value(rate)),
            "unsigned_flux": float(flux.unsigned_flux.to_value("Mx"))}


def _winding_rates(flow, field, solved, record, settings):
    """The totals of the programs' maps of the time-centred field, times dx dy."""
    import astropy.units as u

    from .maps import winding_maps
    bx, by, bz = field
    # A footpoint without a field or a velocity must enter no sum. It enters the maps as a null
    # footpoint, b = 0 and v = 0: every term it takes part in carries bz_t bz_s or the sign of
    # its bz (0 for 0), and its motions are 0, so each of its terms is exactly 0, whatever the
    # threshold. (With NaN the threshold rule would leave it out too, but the trailer's
    # |bz| x winding sum would turn NaN.)
    entered = solved & np.isfinite(bx.value) & np.isfinite(by.value) & np.isfinite(bz.value)
    null = [np.where(entered, b.value, 0.0) * u.G for b in field]
    velocity = [np.where(entered, v.value, 0.0) * (u.km / u.s) for v in flow]
    common = dict(spacing=record.spacing, threshold=settings["threshold"] * u.G,
                  method=settings["method"], threads=settings.get("threads"))
    if settings.get("exclude"):
        common["exclude"] = settings["exclude"]
    maps = {"obs": winding_maps(*velocity, *null, **common)}
    if settings.get("reference") == "potential":
        bxpot, bypot = _potential(bz, settings["pad"])
        maps["pot"] = winding_maps(*velocity, *null, bxpot=bxpot, bypot=bypot, **common)
    values = {}
    for name in total_names(settings.get("reference")):
        column, kind, _ = _total(name)
        kind = "obs" if name in maps["obs"].total_names else kind
        rate = maps[kind].rates[name]
        values[name] = float(rate.to_value(u.Unit(_rate_unit(column.dimension) + " s-1")))
    if settings.get("maps"):
        for kind, suffix in (("obs", ".maps.fits"), ("pot", ".maps-ref.fits")):
            if kind in maps:
                maps[kind].write_fits(settings["maps"] + suffix, header=record.header)
    return values


# ---- the whole series ------------------------------------------------------------------------
def _stamp(t_rec):
    """20151030_000000 of 2015.10.30_00:00:00_TAI."""
    digits = re.sub(r"\D", "", t_rec.split("_TAI")[0])
    return "%s_%s" % (digits[:8], digits[8:14])


#: What the ``quantity`` attribute of a variable says of its road.
LITERATURE = ("literature: the helicity flux G_theta of Pariat et al. (2005) summed over the "
              "footpoints (only the target left out of its sum, velocity perpendicular to the "
              "field by default), split into shear and emergence as Liu & Schuck (2012)")
PROGRAMS = ("programs: a total of the twistMap / twistMapRef map of the time-centred field "
            "(their exclusion rule and velocity scaling step), times dx dy")


def _variables(settings):
    """(name, units, long_name, rate, quantity) of every numeric variable of a pair, in output
    order; ``rate`` names the rate an accumulation integrates (None for a rate itself), each
    rate being followed by its accumulation."""
    out = []
    for term, what in (("", "helicity injection rate dH/dt"),
                       ("_shear", "shear term of dH/dt (m = bz v_h)"),
                       ("_emergence", "emergence term of dH/dt (m = -v_z b_h)")):
        out.append(("helicity_rate" + term, "Mx2 s-1", what, None, LITERATURE))
        out.append(("helicity_accumulated" + term, "Mx2", "accumulated %s: the rate integrated "
                    "by the trapezoidal rule over the pair midpoints" % what,
                    "helicity_rate" + term, LITERATURE))
    if settings.get("winding"):
        for name in total_names(settings.get("reference")):
            column, _, meaning = _total(name)
            unit = _rate_unit(column.dimension)
            if name == "abs_bz_winding_footpoint":
                what = "|bz|-weighted footpoint winding (|bz| times winding_footpoint)"
            else:
                what = "%s of the %s" % ("helicity" if column.dimension[1] == 2 else "winding",
                                         meaning)
            out.append((name, unit + " s-1", "rate of %s: the map's sum times dx dy" % what, None,
                        PROGRAMS))
            out.append((name + "_accumulated", unit, "accumulated %s: the rate integrated by the "
                        "trapezoidal rule over the pair midpoints" % what, name, PROGRAMS))
    out += [("unsigned_flux", "Mx", "unsigned flux sum |bz| dA of the time-centred field over "
                                    "the footpoints that entered the helicity flux", None, None),
            ("solved_fraction", "1", "share of the pixels where the DAVE4VM velocity is solved",
             None, None),
            ("dt", "s", "time from the first record's T_OBS to the second's", None, None)]
    from .errorbars import series_variables
    out += [(name, unit, long_name, None, None)
            for name, unit, long_name in series_variables(settings)]
    return out


def rate_names(settings):
    """The variables a pair's computation gives (the accumulations are the series')."""
    return [n for n, _, _, rate, _ in _variables(settings) if rate is None]


def _accumulate(times, rates, ok, adjacent):
    """Trapezoidal accumulation over the midpoints, from 0 at the first computed pair. An
    interval that ends at a failed pair, or joins pairs that share no record, is not integrated:
    the accumulation holds its value across it. NaN at failed pairs."""
    out = np.full(len(times), np.nan)
    total, last = 0.0, None
    for k in range(len(times)):
        if not ok[k]:
            continue
        if last is not None and last == k - 1 and adjacent[k]:
            total = total + (times[k] - times[last]) * (rates[k] + rates[last]) / 2.0
        out[k] = total
        last = k
    return out


def _datetimes(seconds):
    """datetime64[ns] of seconds since 1970-01-01 (UTC), to the nanosecond."""
    nanoseconds = np.round(np.asarray(seconds, dtype=np.float64) * 1e9).astype(np.int64)
    return nanoseconds.astype("datetime64[ns]")


def _dataset(pairs, results, settings, gaps, cadence, records):
    import xarray as xr

    from . import __version__
    n = len(pairs)
    seconds = np.array([(a.obs_seconds + b.obs_seconds) / 2.0 for a, b in pairs])
    errors = [results[k].get("error", "") for k in range(n)]
    ok = np.array([not e for e in errors])
    adjacent = [k > 0 and pairs[k - 1][1].name == pairs[k][0].name for k in range(n)]
    data = {}
    for name, unit, long_name, rate, quantity in _variables(settings):
        if rate is not None:
            values = _accumulate(seconds, data[rate][1], ok, adjacent)
        else:
            values = np.array([results[k].get(name, np.nan) if ok[k] else np.nan
                               for k in range(n)], dtype=np.float64)
        attrs = {"units": unit, "long_name": long_name}
        if quantity:
            attrs["quantity"] = quantity
        data[name] = ("time", values, attrs)
    texts = {
        "record_first": ([a.t_rec for a, _ in pairs], "T_REC of the pair's first record"),
        "record_second": ([b.t_rec for _, b in pairs], "T_REC of the pair's second record"),
        "digest_first": ([a.digest for a, _ in pairs],
                         "SHA-256 of the first record's Br, Bp and Bt files"),
        "digest_second": ([b.digest for _, b in pairs],
                          "SHA-256 of the second record's Br, Bp and Bt files"),
        "error": (errors, "why the pair failed (empty when it was computed)"),
    }
    for name, (values, long_name) in texts.items():
        data[name] = ("time", np.array(values, dtype=object), {"long_name": long_name})
    if settings.get("realisations"):
        from .errorbars import accumulated_spread
        data.update(accumulated_spread(seconds, results, ok, adjacent, _accumulate,
                                       settings["realisations"]))
    bounds = np.array([[a.obs_seconds, b.obs_seconds] for a, b in pairs]).reshape(n, 2)
    harp = _harp(records)
    attrs = {
        "title": "helicity %srates of SHARP %s" % ("and winding " if settings.get("winding")
                                                   else "", harp if harp is not None
                                                   else "records"),
        "Conventions": "CF-1.8",
        "source": "twistmap %s: DAVE4VM velocities, the helicity flux of the time-centred field%s"
                  % (__version__, ", the programs' winding maps" if settings.get("winding")
                     else ""),
        "references": "Pariat, Demoulin & Berger 2005, A&A 439, 1191 (G_theta); Liu & Schuck "
                      "2012, ApJ 761, 105 (shear and emergence terms); Schuck 2008, ApJ 683, "
                      "1134 (DAVE4VM)",
        "twistmap_version": __version__,
        "harpnum": int(harp) if harp is not None else -1,
        "records": len(records),
        "cadence_s": float(cadence),
        "first_record": records[0].t_rec,
        "last_record": records[-1].t_rec,
        **file_settings(settings),
        "velocity": "DAVE4VM between the two records, dt from their T_OBS; a footpoint whose "
                    "velocity is unsolved or whose field is not finite enters no sum; a pair "
                    "with more than max_unsolved of its velocities unsolved fails",
        "field": "time-centred, (B(t1) + B(t2)) / 2, bx = Bp, by = -Bt, bz = Br",
        "time_note": "time is the mean of the two records' T_OBS, in UTC; time_bnds the two "
                     "T_OBS",
        "accumulation": "trapezoidal rule over the pair midpoints, from 0 at the first pair; an "
                        "interval next to a failed pair or across a gap is not integrated (the "
                        "accumulation holds its value)",
        "gap_rule": "a step longer than %g cadences (the median step) is a gap: the pair across "
                    "it is skipped" % GAP_CADENCES,
        "gaps": "; ".join("%s to %s (%g s)" % (a.t_rec, b.t_rec, s) for a, b, s in gaps)
                or "none",
        "failed_pairs": int(np.count_nonzero(~ok)),
    }
    data["time_bnds"] = (("time", "nv"), _datetimes(bounds),
                         {"long_name": "T_OBS of the pair's two records (UTC)"})
    ds = xr.Dataset(data, coords={"time": ("time", _datetimes(seconds), {
        "standard_name": "time", "long_name": "pair midpoint time (UTC)", "axis": "T",
        "bounds": "time_bnds"})}, attrs=attrs)
    for name in ("time", "time_bnds"):
        ds[name].encoding.update(units=TIME_UNITS, calendar="standard", dtype="float64",
                                 _FillValue=None)
    for name in texts:
        ds[name].encoding.update(dtype=str)
    return ds


def _settings(window, method, reference, exclude, threshold, pad, max_unsolved, winding,
              projection):
    if isinstance(window, bool) or not isinstance(window, (int, np.integer)) or window < 1:
        raise ValueError("window must be a whole number from 1, not %r" % (window,))
    if reference not in (None, "potential"):
        raise ValueError("reference must be None or 'potential', not %r" % (reference,))
    from .maps import EXCLUSION_RULES, METHODS
    if method not in METHODS:
        raise ValueError("method must be one of %s, not %r" % (", ".join(METHODS), method))
    if exclude is not None and exclude not in EXCLUSION_RULES:
        raise ValueError("exclude must be one of %s, not %r" % (", ".join(EXCLUSION_RULES),
                                                                exclude))
    from .units import is_quantity
    threshold = float(threshold.to_value("G") if is_quantity(threshold) else threshold)
    if not (math.isfinite(threshold) and threshold >= 0):
        raise ValueError("threshold must be a finite number of G from 0, not %r" % threshold)
    from .helicity import PROJECTIONS
    if projection not in PROJECTIONS:
        raise ValueError("projection must be one of %s, not %r" % (", ".join(PROJECTIONS),
                                                                   projection))
    max_unsolved = float(max_unsolved)
    if not 0.0 <= max_unsolved <= 1.0:
        raise ValueError("max_unsolved must be a share from 0 to 1, not %r" % max_unsolved)
    return dict(window=int(window), method=method, reference=reference, exclude=exclude,
                threshold=threshold, pad=int(pad), max_unsolved=max_unsolved,
                winding=bool(winding or reference), projection=projection)


def file_settings(settings):
    """The settings as the file's global attributes hold them (a resumed run must match)."""
    from .errorbars import series_attributes
    return {"window": int(settings["window"]), "method": settings["method"],
            "winding": int(bool(settings.get("winding"))),
            "projection": settings["projection"],
            "reference": settings.get("reference") or "none",
            "exclude": settings.get("exclude") or "each road's own",
            "threshold_G": float(settings["threshold"]), "pad": int(settings["pad"]),
            "max_unsolved": float(settings["max_unsolved"]), **series_attributes(settings)}


class _Progress:
    """A bar of pairs done with the time left, redrawn on standard error when it is a terminal."""

    def __init__(self, total, done=0, stream=None, enabled=None):
        # Pairs reused from an earlier run count as done, not in the pace of this one.
        self.total, self.done, self.reused, self.start = total, done, done, clock.monotonic()
        self.stream = stream or sys.stderr
        self.enabled = self.stream.isatty() if enabled is None else enabled

    def step(self, count=1):
        self.done += count
        if not self.enabled:
            return
        elapsed = clock.monotonic() - self.start
        pace = elapsed / (self.done - self.reused) if self.done > self.reused else 0.0
        left = pace * (self.total - self.done)
        width = 30
        filled = int(width * self.done / max(self.total, 1))
        self.stream.write("\r[%s%s] %d/%d pairs, %d:%02d left " % (
            "#" * filled, "." * (width - filled), self.done, self.total, left // 60, left % 60))
        if self.done >= self.total:
            self.stream.write("\n")
        self.stream.flush()


def _maps_prefix(maps_dir, a, b):
    return os.path.join(os.fspath(maps_dir), "sharp%s.%s-%s" % (
        a.harp if a.harp is not None else "", _stamp(a.t_rec), _stamp(b.t_rec)))


def _maps_written(prefix, settings):
    suffixes = [".helicity.fits"] + ([".maps.fits"] if settings.get("winding") else []) + (
        [".maps-ref.fits"] if settings.get("reference") else [])
    return all(os.path.isfile(prefix + s) for s in suffixes)


def series(records, *, window, method="exact", reference=None, exclude=None, threshold=0.0,
           client=None, maps_dir=None, threads=None, pad=4, out=None, resume=False,
           checkpoint=10.0, progress=None, max_unsolved=MAX_UNSOLVED, winding=False,
           projection="perpendicular", realisations=0, noise=None, windows=None, seed=0):
    """The helicity injection rate of a SHARP series, its shear and emergence terms and their
    accumulation over time; with ``winding``, the programs' winding-map totals beside them.

    Parameters
    ----------
    records : path or sequence of paths
        SHARP CEA records: segment files, record prefixes or folders of segment files, grouped
        by record and sorted by T_REC; all of one HARP and one shape.
    window : int
        DAVE4VM window width in pixels; a window whose border covers the grid is refused.
    method : {"exact", "literal", "fft"}
        How the sums are evaluated.
    reference : None or "potential"
        With "potential", also the programs' potential-referenced maps (implies ``winding``):
        the potential, non-potential and mixed parts.
    exclude : None, "rowcol" or "target"
        The sources left out of each footpoint's sum (None: each road's own, ``target`` for the
        helicity flux, ``rowcol`` for the programs' maps).
    threshold : float or Quantity
        Footpoints with |b| not above it are left out of the sums (G, from 0).
    client : dask.distributed.Client, optional
        Runs each pair as one task on its cluster; None runs them here, one after the other.
        The result is the same, bit for bit.
    maps_dir : path, optional
        Writes each pair's maps there as FITS: the helicity flux densities
        (``sharp<HARP>.<T_REC1>-<T_REC2>.helicity.fits``), with ``winding`` the programs' maps
        (``.maps.fits``, and ``.maps-ref.fits`` with the reference).
    threads : int, optional
        Threads per task for the velocity and the sweeps (None: the OpenMP default).
    pad : int
        Zero padding of the potential field's transform.
    out : path, optional
        Writes the netCDF there, atomically, every ``checkpoint`` seconds while pairs complete
        and at the end. The run holds an advisory lock on ``<out>.lock`` meanwhile: a second
        run on the same output is refused.
    resume : bool
        Reuses the computed pairs of an existing ``out`` (same settings and HARP required; a
        pair is reused only when both records' files are the ones it was computed from and,
        with ``maps_dir``, its maps are there) and computes only the rest.
    checkpoint : float
        Seconds between rewrites of ``out`` while the run goes on.
    progress : bool, optional
        Draws a progress bar on standard error (default: when it is a terminal).
    max_unsolved : float
        A pair whose velocity is unsolved at more than this share of the pixels with a field
        above the threshold inside the fit's border fails (default 0.5).
    winding : bool
        Also the totals of the programs' winding maps (``helicity_footpoint``, ...).
    projection : {"perpendicular", "none", "scaled"}
        The velocity projection of the helicity flux (see ``helicity_flux``).
    realisations, noise, seed : optional
        With realisations > 0, the Monte Carlo error bars of the helicity rates
        (``twistmap.uncertainty``): the records' field noise (their error segments, or
        ``noise`` in G, one level or three) drawn per frame from ``seed``, so that consecutive
        pairs share their common frame's noise; each realisation is accumulated on its own.
        Gives ``helicity_rate[_shear, _emergence]_std``, ``_lower`` and ``_upper`` (the central
        68 %), the same for the accumulations, and the samples (``..._samples``, along
        ``realisation``). The realisations of a pair run in its task.
    windows : sequence of int, optional
        Also ``helicity_rate_window_min`` and ``_max``: the rate's range over these DAVE4VM
        windows. Every pair also gives its induction score (``twistmap.induction_check``):
        ``induction_correlation`` and ``induction_residual``.

    Returns
    -------
    xarray.Dataset
        The rates and their accumulations along ``time`` (datetime64, UTC). Pairs that failed
        hold NaN and their message in ``error``; gaps longer than 1.5 cadences are skipped and
        listed in the ``gaps`` attribute (and warned about). Warnings raised while computing a
        pair are warned again here, with the pair's records.
    """
    from ._output import check_outputs
    from .seriesfiles import output_lock, previous_results
    settings = _settings(window, method, reference, exclude, threshold, pad, max_unsolved,
                         winding, projection)
    from .errorbars import series_settings
    settings.update(series_settings(realisations, noise, windows, seed))
    checkpoint = float(checkpoint)
    if not checkpoint >= 0.0:
        raise ValueError("checkpoint must be a number of seconds from 0, not %r" % checkpoint)
    from .maps import _threads
    settings["threads"] = _threads(threads) or None
    found = find_records(records)
    check_outputs([("out", out)], [("the %s segment of %s" % (segment, r.name), p)
                                   for r in found for segment, p in r.paths.items()])
    pairs, gaps, cadence = plan_pairs(found)
    check_window(settings["window"], next((r.shape for r in found if r.shape), None))
    for a, b, step in gaps:
        warnings.warn("gap of %g s (%.3g cadences) between %s and %s: the pair across it is "
                      "skipped" % (step, step / cadence, a.t_rec, b.t_rec), stacklevel=2)
    if out is None:
        return _run(pairs, gaps, cadence, found, settings, client, maps_dir, None, {},
                    checkpoint, progress)
    with output_lock(out):
        previous = {}
        if resume and os.path.exists(out):
            harp = _harp(found)
            previous = previous_results(out, settings, rate_names(settings),
                                        int(harp) if harp is not None else -1)
        return _run(pairs, gaps, cadence, found, settings, client, maps_dir, out, previous,
                    checkpoint, progress)


def reused_results(pairs, previous, settings, maps_dir=None):
    """The results of an earlier run (``previous_results``) that a resumed run keeps, by pair
    index: a pair is kept when both records' files are the ones it was computed from and, with
    ``maps_dir``, its maps are there; a pair whose records changed is warned about."""
    results = {}
    for k, (a, b) in enumerate(pairs):
        old = previous.get((a.t_rec, b.t_rec))
        if old is None:
            continue
        if old["digests"] != (a.digest, b.digest):
            warnings.warn("the records of pair %s - %s are not the files it was computed from: "
                          "it is computed again" % (a.t_rec, b.t_rec), stacklevel=4)
        elif maps_dir is not None and not _maps_written(_maps_prefix(maps_dir, a, b), settings):
            continue  # its maps are wanted: computed again
        else:
            results[k] = old["values"]
    return results


def _run(pairs, gaps, cadence, found, settings, client, maps_dir, out, previous, checkpoint,
         progress):
    from .seriesfiles import write_dataset
    results = reused_results(pairs, previous, settings, maps_dir)
    if maps_dir is not None:
        os.makedirs(maps_dir, exist_ok=True)
    todo = [k for k in range(len(pairs)) if k not in results]
    bar = _Progress(len(pairs), done=len(pairs) - len(todo), enabled=progress)
    last_write = [clock.monotonic()]

    def arguments(k):
        a, b = pairs[k]
        task = dict(settings)
        task["maps"] = None if maps_dir is None else _maps_prefix(maps_dir, a, b)
        problems = [r.problem for r in (a, b) if r.problem]
        return a.paths, b.paths, task, problems

    def finished(k, result):
        a, b = pairs[k]
        for text in result.pop("warnings", ()):
            warnings.warn("pair %s - %s: %s" % (a.t_rec, b.t_rec, text), stacklevel=4)
        results[k] = result
        bar.step()
        if out is not None and clock.monotonic() - last_write[0] >= checkpoint and \
                len(results) < len(pairs):
            write_dataset(_partial(pairs, results, settings, gaps, cadence, found), out)
            last_write[0] = clock.monotonic()

    if client is None:
        for k in todo:
            first, second, task, problems = arguments(k)
            finished(k, {"error": problems[0]} if problems else
                     compute_pair(first, second, task))
    else:
        from distributed import as_completed
        futures = {}
        for k in todo:
            first, second, task, problems = arguments(k)
            if problems:
                finished(k, {"error": problems[0]})
                continue
            future = client.submit(compute_pair, first, second, task, pure=False)
            futures[future] = k
        for future in as_completed(list(futures)):
            try:
                result = future.result()
            except Exception as problem:  # a worker lost or a result that did not come back
                result = {"error": "task failed: %s" % (str(problem) or type(problem).__name__)}
            finished(futures[future], result)
            future.release()
    ds = _dataset(pairs, results, settings, gaps, cadence, found)
    if out is not None:
        write_dataset(ds, out)
    return ds


def _partial(pairs, results, settings, gaps, cadence, records):
    """The dataset of the pairs done so far (a checkpoint: the others are left out)."""
    done = sorted(results)
    return _dataset([pairs[k] for k in done], {i: results[k] for i, k in enumerate(done)},
                    settings, gaps, cadence, records)


__all__ = ["GAP_CADENCES", "MAX_UNSOLVED", "UsageError", "compute_pair", "find_records",
           "pair_variables", "plan_pairs", "series"]
