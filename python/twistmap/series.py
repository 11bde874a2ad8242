"""Time series of SHARP records: helicity and winding rates per pair of consecutive records, and
their accumulation, on one machine or on a dask.distributed cluster.

For each pair of consecutive records (t1, t2): the DAVE4VM velocity between them (dt from their
T_OBS), the time-centred field (B(t1) + B(t2)) / 2, the potential field of its bz when asked, the
maps, and their totals times the cell area as physical rates at the pair's midpoint time. A pair
is one task; a task receives the records' file paths and returns a few numbers, so the result does
not depend on where or in which order the tasks run. Unsolved velocity pixels (the fit's border,
weak or singular windows) are 0 in the maps; their share is reported.

The output is an xarray Dataset along ``time`` (seconds since 1970-01-01, UTC, the mean of the
two records' T_OBS), written as netCDF: one variable per map total, named as the maps name it
(``helicity_footpoint`` in Mx2 s-1), its accumulation (``helicity_footpoint_accumulated`` in
Mx2), the unsigned flux, the solved share of the velocity, the records of each pair and the
message of a pair that failed.
"""

import math
import os
import re
import sys
import tempfile
import time as clock
import warnings
from collections import Counter, namedtuple

import numpy as np

from .columns import COLUMNS, TRAILERS
from .sharp import _SEGMENT_FILE, SEGMENTS, segment_paths

#: A step between records longer than this many cadences is a gap: the pair across it is skipped.
GAP_CADENCES = 1.5

_NAME_TIME = re.compile(r"(\d{8})_(\d{6})(?:_TAI)?$")

#: One record of a series: its segment files, T_REC as written and as seconds, T_OBS in seconds
#: (UTC, since 1970), HARP number and image shape from the Br header; problem is the reason its
#: header could not be read (then the times come from the file name).
SeriesRecord = namedtuple("SeriesRecord", "name paths t_rec rec_seconds obs_seconds harp shape "
                                          "problem")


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
    unique = list(dict.fromkeys(os.path.normpath(p) for p in prefixes))
    return unique


def _unix(t):
    """Seconds since 1970-01-01 in UTC (the CF standard calendar) of an astropy Time."""
    from astropy.utils.iers import IERSStaleWarning
    with warnings.catch_warnings():
        # The bundled leap-second table may be past its expiry date; its entries still hold.
        warnings.simplefilter("ignore", IERSStaleWarning)
        return float(t.utc.unix)


def _describe_record(prefix):
    from .sharp import _time
    paths = segment_paths(prefix)
    name = os.path.basename(prefix)
    try:
        from astropy.io import fits
        with warnings.catch_warnings():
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
                            None)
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
        return SeriesRecord(name, paths, t_rec, seconds, seconds, None, None,
                            "cannot read %s: %s" % (name, problem))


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

    ``inputs`` are segment files, record prefixes (``...TAI``) or folders of segment files; the
    three segments of a record are grouped. ValueError when the records are not all of one HARP
    and one image shape (naming the odd ones), or when two share a T_REC.
    """
    records = [_describe_record(p) for p in _prefixes(inputs)]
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
    in s (by default the smallest step between T_RECs: the series' own step, which a gap only
    lengthens)."""
    if len(records) < 2:
        raise ValueError("a series needs at least two records, not %d" % len(records))
    steps = [b.rec_seconds - a.rec_seconds for a, b in zip(records, records[1:])]
    cadence = cadence or min(steps)
    pairs, gaps = [], []
    for (a, b), step in zip(zip(records, records[1:]), steps):
        if step > GAP_CADENCES * cadence:
            gaps.append((a, b, step))
        else:
            pairs.append((a, b))
    return pairs, gaps, cadence


# ---- one pair --------------------------------------------------------------------------------
def _rate_unit(dimension):
    """The output unit of a total's rate: powers (L, B, V) of the maps' inputs times the cell
    area are L^4 B^b / T, written as Mx^b Mm^(4 - 2b) s-1."""
    b = dimension[1]
    parts = (["Mx%s" % (b if b > 1 else "")] if b else []) + (
        ["Mm%d" % (4 - 2 * b)] if 4 - 2 * b else [])
    return " ".join(parts)


def total_names(reference):
    """The totals of a run, in order: the observed-field maps', then with the potential
    reference the potential-referenced maps' that the observed ones lack."""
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
    size = record.bz.size
    if record.nan_count >= size:
        raise ValueError("%s holds no finite field (every pixel is NaN)" % name)
    if not (np.any(record.bz.value) or np.any(record.bx.value) or np.any(record.by.value)):
        raise ValueError("%s holds no field (every pixel is 0 or NaN)" % name)


def compute_pair(first, second, settings):
    """The totals of one pair of records, as plain floats in the output units.

    ``first`` and ``second`` are the records' segment paths (dicts by segment, or prefixes);
    ``settings`` a dict with window, method, reference, exclude, threshold, pad, threads and
    maps (a FITS path prefix or None). Returns a dict of floats by variable name, or
    ``{"error": message}`` when the pair cannot be computed: a task never raises, so that one
    bad record fails only its own pairs.
    """
    try:
        return _compute_pair(first, second, settings)
    except Exception as problem:  # reported in the output, the run goes on
        text = str(problem) or type(problem).__name__
        if not isinstance(problem, (OSError, ValueError)):
            text = "%s: %s" % (type(problem).__name__, text)
        return {"error": text}


#: The last record this process loaded, (key, record): the second record of one pair is the first
#: of the next, and a process that runs consecutive pairs reads it once. The key holds each
#: segment's path, size and modification time.
_last_record = [None, None]


def _load(paths):
    from .sharp import load
    paths = segment_paths(list(paths.values()) if isinstance(paths, dict) else paths)
    try:
        key = tuple((p, os.stat(p).st_size, os.stat(p).st_mtime_ns) for p in sorted(paths.values()))
    except OSError:
        key = None
    if key is not None and _last_record[0] == key:
        return _last_record[1]
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")  # NaN pixels: counted in nan_count, checked below
        record = load([paths[s] for s in SEGMENTS])
    _check_frame(record, os.path.basename(paths["Br"])[:-len(".Br.fits")])
    _last_record[:] = [key, record]
    return record


def _compute_pair(first, second, settings):
    import astropy.units as u

    from .flow import dave4vm, record_interval
    from .maps import winding_maps
    from .potential import potential_field
    r1, r2 = _load(first), _load(second)
    if r1.shape != r2.shape:
        raise ValueError("the records have shapes %s and %s" % (r1.shape, r2.shape))
    threads = settings.get("threads")
    dt = record_interval(r1, r2)
    flow = dave4vm(r1, r2, window=settings["window"], dt=dt * u.s, threads=threads)
    solved = np.isfinite(flow.vx.value) & np.isfinite(flow.vy.value) & np.isfinite(flow.vz.value)
    velocity = [np.where(solved, v.value, 0.0) * (u.km / u.s) for v in flow]
    bx, by, bz = ((a + b) / 2 for a, b in ((r1.bx, r2.bx), (r1.by, r2.by), (r1.bz, r2.bz)))
    common = dict(spacing=r1.spacing, threshold=settings["threshold"] * u.G,
                  method=settings["method"], threads=threads)
    if settings.get("exclude"):
        common["exclude"] = settings["exclude"]
    maps = {"obs": winding_maps(*velocity, bx, by, bz, **common)}
    if settings.get("reference") == "potential":
        bxpot, bypot = potential_field(bz, pad=settings["pad"])
        maps["pot"] = winding_maps(*velocity, bx, by, bz, bxpot=bxpot, bypot=bypot, **common)
    values = {}
    for name in total_names(settings.get("reference")):
        column, kind, _ = _total(name)
        kind = "obs" if name in maps["obs"].total_names else kind
        rate = maps[kind].rates[name]
        values[name] = float(rate.to_value(u.Unit(_rate_unit(column.dimension) + " s-1")))
    dx, dy = r1.spacing
    values["unsigned_flux"] = float((np.sum(np.abs(bz)) * dx * dy).to_value(u.Mx))
    values["solved_fraction"] = float(np.count_nonzero(solved)) / solved.size
    values["dt"] = dt
    if settings.get("maps"):
        for kind, suffix in (("obs", ".maps.fits"), ("pot", ".maps-ref.fits")):
            if kind in maps:
                maps[kind].write_fits(settings["maps"] + suffix, header=r1.header)
    return values


# ---- the whole series ------------------------------------------------------------------------
def _stamp(t_rec):
    """20151030_000000 of 2015.10.30_00:00:00_TAI."""
    digits = re.sub(r"\D", "", t_rec.split("_TAI")[0])
    return "%s_%s" % (digits[:8], digits[8:14])


def _variables(reference):
    """(name, units, long_name) of every numeric variable, in output order."""
    out = []
    for name in total_names(reference):
        column, _, meaning = _total(name)
        unit = _rate_unit(column.dimension)
        if name == "abs_bz_winding_footpoint":
            what = "|bz|-weighted footpoint winding (|bz| times winding_footpoint)"
        else:
            what = "%s of the %s" % ("helicity" if column.dimension[1] == 2 else "winding",
                                     meaning)
        out.append((name, unit + " s-1", "rate of %s: the map's sum times dx dy" % what))
        out.append((name + "_accumulated", unit, "accumulated %s: the rate integrated by the "
                    "trapezoidal rule over the pair midpoints" % what))
    out += [("unsigned_flux", "Mx", "unsigned flux sum |bz| dx dy of the time-centred field"),
            ("solved_fraction", "1", "share of the pixels where the DAVE4VM velocity is solved"),
            ("dt", "s", "time from the first record's T_OBS to the second's")]
    return out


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


def _dataset(pairs, results, settings, gaps, cadence, records):
    import xarray as xr

    from . import __version__
    n = len(pairs)
    times = np.array([(a.obs_seconds + b.obs_seconds) / 2.0 for a, b in pairs])
    errors = [results[k].get("error", "") for k in range(n)]
    ok = np.array([not e for e in errors])
    adjacent = [k > 0 and pairs[k - 1][1].name == pairs[k][0].name for k in range(n)]
    data = {}
    for name, unit, long_name in _variables(settings.get("reference")):
        if name.endswith("_accumulated"):
            base = name[:-len("_accumulated")]
            values = _accumulate(times, data[base][1], ok, adjacent)
        else:
            values = np.array([results[k].get(name, np.nan) if ok[k] else np.nan
                               for k in range(n)], dtype=np.float64)
        data[name] = ("time", values, {"units": unit, "long_name": long_name})
    data["record_first"] = ("time", np.array([a.t_rec for a, _ in pairs], dtype=object),
                            {"long_name": "T_REC of the pair's first record"})
    data["record_second"] = ("time", np.array([b.t_rec for _, b in pairs], dtype=object),
                             {"long_name": "T_REC of the pair's second record"})
    data["error"] = ("time", np.array(errors, dtype=object),
                     {"long_name": "why the pair failed (empty when it was computed)"})
    attrs = {
        "title": "helicity and winding rates of SHARP %s" % (records[0].harp
                                                             if records[0].harp is not None
                                                             else "records"),
        "Conventions": "CF-1.8",
        "source": "twistmap %s: DAVE4VM velocities, winding maps of the time-centred field"
                  % __version__,
        "twistmap_version": __version__,
        "harpnum": int(records[0].harp) if records[0].harp is not None else -1,
        "records": len(records),
        "cadence_s": float(cadence),
        "first_record": records[0].t_rec,
        "last_record": records[-1].t_rec,
        "window": int(settings["window"]),
        "method": settings["method"],
        "reference": settings.get("reference") or "none",
        "exclude": settings.get("exclude") or "rowcol",
        "threshold_G": float(settings["threshold"]),
        "pad": int(settings["pad"]),
        "velocity": "DAVE4VM between the two records, dt from their T_OBS; unsolved pixels 0 "
                    "in the maps",
        "field": "time-centred, (B(t1) + B(t2)) / 2, bx = Bp, by = -Bt, bz = Br",
        "time_note": "time is the mean of the two records' T_OBS, in UTC",
        "accumulation": "trapezoidal rule over the pair midpoints, from 0 at the first pair; an "
                        "interval next to a failed pair or across a gap is not integrated (the "
                        "accumulation holds its value)",
        "gap_rule": "a step longer than %g cadences is a gap: the pair across it is skipped"
                    % GAP_CADENCES,
        "gaps": "; ".join("%s to %s (%g s)" % (a.t_rec, b.t_rec, s) for a, b, s in gaps)
                or "none",
        "failed_pairs": int(np.count_nonzero(~ok)),
    }
    ds = xr.Dataset(data, coords={"time": ("time", times, {
        "units": "seconds since 1970-01-01 00:00:00", "calendar": "standard",
        "standard_name": "time", "long_name": "pair midpoint time (UTC)"})}, attrs=attrs)
    return ds


def _settings(window, method, reference, exclude, threshold, pad):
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
    if not math.isfinite(threshold):
        raise ValueError("threshold must be a finite number of G, not %r" % threshold)
    return dict(window=int(window), method=method, reference=reference, exclude=exclude,
                threshold=threshold, pad=int(pad))


def _previous_results(path, settings):
    """Computed pairs of an existing output, by (record_first, record_second)."""
    import xarray as xr
    with xr.open_dataset(path, decode_times=False) as old:
        old.load()
    mine = {"window": settings["window"], "method": settings["method"],
            "reference": settings["reference"] or "none",
            "exclude": settings["exclude"] or "rowcol", "threshold_G": settings["threshold"],
            "pad": settings["pad"]}
    for key, value in mine.items():
        if old.attrs.get(key) != value:
            raise ValueError("%s was made with %s = %r, this run has %r: resume only with the "
                             "same settings" % (path, key, old.attrs.get(key), value))
    names = [n for n, _, _ in _variables(settings["reference"]) if not n.endswith("_accumulated")]
    found = {}
    for k in range(old.sizes["time"]):
        if str(old["error"].values[k]):
            continue
        found[(str(old["record_first"].values[k]), str(old["record_second"].values[k]))] = {
            n: float(old[n].values[k]) for n in names}
    return found


def write_dataset(ds, path):
    """Writes the dataset as netCDF: to a temporary file beside ``path``, then renamed over it, so
    that ``path`` is always a complete file."""
    path = os.fspath(path)
    folder = os.path.dirname(os.path.abspath(path))
    handle, temporary = tempfile.mkstemp(prefix=".%s." % os.path.basename(path), suffix=".tmp",
                                         dir=folder)
    os.close(handle)
    try:
        encoding = {n: {"dtype": str} for n in ("record_first", "record_second", "error")}
        ds.to_netcdf(temporary, engine="netcdf4", encoding=encoding)
        os.replace(temporary, path)
    except BaseException:
        if os.path.exists(temporary):
            os.unlink(temporary)
        raise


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


def series(records, *, window, method="exact", reference=None, exclude=None, threshold=0.0,
           client=None, maps_dir=None, threads=None, pad=4, out=None, resume=False,
           checkpoint=10.0, progress=None):
    """Helicity and winding rates of a SHARP series and their accumulation over time.

    Parameters
    ----------
    records : path or sequence of paths
        SHARP CEA records: segment files, record prefixes or folders of segment files, grouped
        by record and sorted by T_REC; all of one HARP and one shape.
    window : int
        DAVE4VM window width in pixels.
    method : {"exact", "literal", "fft"}
        How the maps' sums are evaluated.
    reference : None or "potential"
        With "potential", also the potential-referenced maps: the potential, non-potential and
        mixed parts.
    exclude : None, "rowcol" or "target"
        The maps' exclusion rule (None: the maps' default).
    threshold : float or Quantity
        Footpoints with |b| not above it are left out of the maps (G).
    client : dask.distributed.Client, optional
        Runs each pair as one task on its cluster; None runs them here, one after the other.
        The result is the same, bit for bit.
    maps_dir : path, optional
        Writes each pair's maps there as FITS (``sharp<HARP>.<T_REC1>-<T_REC2>.maps.fits``, and
        ``.maps-ref.fits`` with the reference).
    threads : int, optional
        Threads per task for the velocity and the sweeps (None: the OpenMP default).
    pad : int
        Zero padding of the potential field's transform.
    out : path, optional
        Writes the netCDF there, atomically, every ``checkpoint`` seconds while pairs complete
        and at the end.
    resume : bool
        Reuses the computed pairs of an existing ``out`` (same settings required) and computes
        only the rest.
    progress : bool, optional
        Draws a progress bar on standard error (default: when it is a terminal).

    Returns
    -------
    xarray.Dataset
        The rates and their accumulations along ``time``. Pairs that failed hold NaN and their
        message in ``error``; gaps longer than 1.5 cadences are skipped and listed in the
        ``gaps`` attribute (and warned about).
    """
    settings = _settings(window, method, reference, exclude, threshold, pad)
    from .maps import _threads
    settings["threads"] = _threads(threads) or None
    found = find_records(records)
    pairs, gaps, cadence = plan_pairs(found)
    for a, b, step in gaps:
        warnings.warn("gap of %g s (%.3g cadences) between %s and %s: the pair across it is "
                      "skipped" % (step, step / cadence, a.t_rec, b.t_rec), stacklevel=2)
    if not pairs:
        raise ValueError("no two consecutive records lie within %g cadences of each other"
                         % GAP_CADENCES)
    results = {}
    if resume and out is not None and os.path.exists(out):
        previous = _previous_results(out, settings)
        for k, (a, b) in enumerate(pairs):
            if (a.t_rec, b.t_rec) in previous:
                results[k] = previous[(a.t_rec, b.t_rec)]
    if maps_dir is not None:
        os.makedirs(maps_dir, exist_ok=True)
    todo = [k for k in range(len(pairs)) if k not in results]
    bar = _Progress(len(pairs), done=len(pairs) - len(todo), enabled=progress)
    last_write = [clock.monotonic()]

    def arguments(k):
        a, b = pairs[k]
        task = dict(settings)
        task["maps"] = None if maps_dir is None else os.path.join(
            os.fspath(maps_dir), "sharp%s.%s-%s" % (a.harp if a.harp is not None else "",
                                                    _stamp(a.t_rec), _stamp(b.t_rec)))
        problems = [r.problem for r in (a, b) if r.problem]
        return a.paths, b.paths, task, problems

    def finished(k, result):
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


# ---- output besides netCDF -------------------------------------------------------------------
def write_csv(ds, path):
    """One line per pair: the midpoint time as ISO 8601 UTC, then every variable; units in the
    header (``helicity_footpoint [Mx2 s-1]``)."""
    import csv
    from datetime import datetime, timezone
    names = [n for n in ds.data_vars]
    with open(path, "w", newline="") as stream:
        writer = csv.writer(stream)
        writer.writerow(["time [UTC]"] + ["%s [%s]" % (n, ds[n].attrs["units"])
                                          if "units" in ds[n].attrs else n for n in names])
        for k, t in enumerate(ds["time"].values):
            stamp = datetime.fromtimestamp(float(t), tz=timezone.utc).strftime(
                "%Y-%m-%dT%H:%M:%S.%f")[:-3]
            row = [stamp]
            for n in names:
                v = ds[n].values[k]
                row.append(repr(float(v)) if isinstance(v, (float, np.floating)) else str(v))
            writer.writerow(row)


def plot_series(ds, path=None):
    """Rates and accumulated values against time: helicity on the left, winding on the right,
    with units and a zero line. Returns the matplotlib figure; writes a PNG when ``path`` is
    given."""
    from datetime import datetime, timezone

    import matplotlib.dates as mdates
    from matplotlib.backends.backend_agg import FigureCanvasAgg
    from matplotlib.figure import Figure
    times = [datetime.fromtimestamp(float(t), tz=timezone.utc) for t in ds["time"].values]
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


__all__ = ["GAP_CADENCES", "compute_pair", "find_records", "plan_pairs",
           "plot_series", "series", "write_csv", "write_dataset"]


# ---- the command -----------------------------------------------------------------------------
COMMAND_DESCRIPTION = """\
Helicity and winding rates of a series of SHARP CEA records (hmi.sharp_cea_720s), one pair of
consecutive records at a time: the DAVE4VM velocity between them (dt from T_OBS), the maps of the
time-centred field and their totals times the cell area (dH/dt in Mx2 s-1, winding rates in
Mm4 s-1) at the pair's midpoint, and their accumulation by the trapezoidal rule. Records are
segment files, record prefixes or folders; gaps longer than 1.5 cadences are skipped and
reported. Pairs run one after the other here, on N local worker processes (--workers) or on a
running dask.distributed cluster (--scheduler), with the same result. Exit status 1 when a pair
failed (its message is in the output's error variable) or the run could not start."""


def add_command(commands):
    """Adds ``series`` to the command's subparsers; returns its parser."""
    import argparse
    run = commands.add_parser("series", help="rates and accumulated helicity of a SHARP series",
                              description=COMMAND_DESCRIPTION,
                              formatter_class=argparse.RawDescriptionHelpFormatter)
    run.add_argument("records", nargs="+", metavar="RECORD",
                     help="segment files, record prefixes or folders of SHARP records")
    run.add_argument("--window", type=int, required=True, metavar="W",
                     help="DAVE4VM window width in pixels (15 for HMI at 0.36 Mm)")
    run.add_argument("--out", required=True, metavar="PATH", help="the netCDF file to write")
    run.add_argument("--csv", metavar="PATH", help="also write the table as CSV")
    run.add_argument("--png", metavar="PATH", help="draw the rates and accumulations")
    run.add_argument("--maps-dir", metavar="DIR", help="write each pair's maps there as FITS")
    run.add_argument("--method", choices=["literal", "exact", "fft"], default="exact",
                     help="how the maps' sums are evaluated (default exact)")
    run.add_argument("--reference", choices=["potential"],
                     help="also the potential-referenced maps (potential, non-potential and "
                          "mixed parts)")
    run.add_argument("--exclude", choices=["rowcol", "target"],
                     help="sources left out of each footpoint's sums (default rowcol)")
    run.add_argument("--threshold", type=float, default=0.0,
                     help="footpoints with |b| not above it are left out, in G (default 0)")
    run.add_argument("--pad", type=int, default=4,
                     help="zero padding of the potential field's transform (default 4)")
    where = run.add_mutually_exclusive_group()
    where.add_argument("--workers", type=int, metavar="N",
                       help="start a local cluster of N worker processes")
    where.add_argument("--scheduler", metavar="ADDRESS",
                       help="use a running dask.distributed scheduler (tcp://host:8786)")
    run.add_argument("--threads", type=int,
                     help="threads per pair (default: the cores, split among local workers)")
    run.add_argument("--resume", action="store_true",
                     help="reuse the computed pairs of an existing --out file")
    run.add_argument("--checkpoint", type=float, default=10.0, metavar="SECONDS",
                     help="rewrite --out with the pairs done so far at most this often "
                          "(default 10)")
    run.set_defaults(command_parser=run)
    return run


def run_command(args):
    """Runs ``series`` from parsed arguments; returns the exit status."""
    parser = args.command_parser
    for name in ("workers", "threads", "window", "pad"):
        value = getattr(args, name)
        if value is not None and value < 1:
            parser.error("--%s takes a whole number from 1" % name)
    if args.checkpoint < 0:
        parser.error("--checkpoint takes a number of seconds from 0")
    threads = args.threads
    client = cluster = None
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always", UserWarning)
        try:
            if args.workers or args.scheduler:
                from distributed import Client, LocalCluster
                if args.workers:
                    cores = len(os.sched_getaffinity(0))
                    threads = threads or max(1, cores // args.workers)
                    # The scheduler's HTTP endpoints on a free local port: a fixed one may be
                    # taken by another cluster.
                    cluster = LocalCluster(n_workers=args.workers, threads_per_worker=1,
                                           processes=True, host="127.0.0.1",
                                           dashboard_address="127.0.0.1:0", silence_logs=40)
                    client = Client(cluster)
                else:
                    client = Client(args.scheduler)
            ds = series(args.records, window=args.window, method=args.method,
                        reference=args.reference, exclude=args.exclude,
                        threshold=args.threshold, client=client, maps_dir=args.maps_dir,
                        threads=threads, pad=args.pad, out=args.out, resume=args.resume,
                        checkpoint=args.checkpoint)
        finally:
            for warning in caught:
                print("twistmap: %s" % warning.message, file=sys.stderr)
            if client is not None:
                client.close()
            if cluster is not None:
                cluster.close()
    print("%d pairs of %d records written to %s" % (ds.sizes["time"], ds.attrs["records"],
                                                    args.out))
    for k in range(ds.sizes["time"]):
        if ds["error"].values[k]:
            print("pair %s - %s failed: %s" % (ds["record_first"].values[k],
                                               ds["record_second"].values[k],
                                               ds["error"].values[k]), file=sys.stderr)
    if args.csv:
        write_csv(ds, args.csv)
        print("table written to %s" % args.csv)
    if args.png:
        plot_series(ds, args.png)
        print("picture written to %s" % args.png)
    return 1 if ds.attrs["failed_pairs"] else 0
