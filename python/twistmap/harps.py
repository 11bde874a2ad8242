"""The catalogue of many HARPs (``twistmap.catalog``): the series of every region among the
records, one file per HARP and one summary table, on one machine or on a dask.distributed
cluster.

The records (segment files, prefixes or folders, as the series takes them) are described and
grouped by HARPNUM; each group is a series as ``twistmap.series`` makes it, computed pair by pair
by the series' own per-pair function, so a HARP's file is the file the series command writes for
those records, variable for variable. On a cluster the descriptions of the records and then the
pairs of every HARP are tasks of one run: all pairs are submitted at once, so the workers stay busy
across regions of different lengths; a HARP's file is written as soon as its last pair is in.

A HARP that cannot be a series (fewer than two records, mixed image shapes, a window too large for
its images, most steps gaps) is recorded with its reason in the summary; a pair that fails holds
its message in its HARP's file; the others go on. ``resume`` keeps what an earlier run of the same
settings computed (pair by pair, by the records' digests, as the series' resume). Every file is the
same, bit for bit, serially and on a cluster.

Outputs in the folder: ``sharp<HARP>.nc`` per HARP, ``summary.nc`` and ``summary.csv``.
"""

import os
import re
import time as clock
import warnings

import numpy as np

from .timeseries import MAX_UNSOLVED

#: The file names in the output folder.
SUMMARY_NC = "summary.nc"
SUMMARY_CSV = "summary.csv"

_HARP_IN_NAME = re.compile(r"\.(\d+)\.\d{8}_\d{6}(?:_TAI)?$")

#: The rate whose peak the summary gives and the accumulation it ends with, by preference: the
#: literature's helicity flux when the series has it, else the programs' footpoint map's.
_RATES = ("helicity_rate", "helicity_footpoint")


def series_file(harp):
    """The name of a HARP's series file in the catalogue's folder."""
    return "sharp%d.nc" % harp


def _describe(prefix):
    """(record, NOAA numbers): the series' description of a record and the NOAA_ARS card of its
    Br header ("" when it has none or cannot be read). A task: it never raises for a bad file."""
    from .timeseries import _describe_record
    record = _describe_record(prefix)
    noaa = ""
    if record.problem is None:
        try:
            from astropy.io import fits
            with warnings.catch_warnings():
                warnings.simplefilter("ignore")
                with fits.open(record.paths["Br"]) as hdus:
                    for hdu in hdus:
                        if "NOAA_ARS" in hdu.header:
                            noaa = str(hdu.header["NOAA_ARS"]).strip()
                            break
        except Exception:  # the record's own reading reports what matters
            noaa = ""
    return record, noaa


def _harp_of(record):
    """The HARP number of a record: its header's, else the one its file name gives."""
    if record.harp is not None:
        return int(record.harp)
    match = _HARP_IN_NAME.search(record.name)
    if match is None:
        raise ValueError("record %s has no HARPNUM and its name gives none" % record.name)
    return int(match.group(1))


class _Region:
    """One HARP of the catalogue: its records, its planned pairs and what became of them."""

    def __init__(self, harp, records, noaa):
        self.harp, self.records, self.noaa = harp, records, noaa
        self.pairs, self.gaps, self.cadence = [], [], None
        self.problem = None
        self.results = {}

    def plan(self, settings):
        from .timeseries import check_window, order_records, plan_pairs
        try:
            # Records without a readable header carry no shape and no HARP of their own.
            self.records = order_records(self.records)
            self.pairs, self.gaps, self.cadence = plan_pairs(self.records)
            check_window(settings["window"], next((r.shape for r in self.records if r.shape),
                                                  None))
        except ValueError as problem:  # UsageError included: this region only
            self.problem = str(problem)
            self.pairs = []

    def dataset(self, settings):
        from .timeseries import _dataset
        return _dataset(self.pairs, self.results, settings, self.gaps, self.cadence,
                        self.records)


def catalog(records, out, *, window, method="exact", reference=None, exclude=None, threshold=0.0,
            client=None, threads=None, pad=4, resume=False, checkpoint=10.0, progress=None,
            max_unsolved=MAX_UNSOLVED, winding=False, projection="perpendicular", realisations=0,
            noise=None, windows=None, seed=0):
    """Series of every HARP among the records, a file each, and a summary table.

    Parameters
    ----------
    records : path or sequence of paths
        SHARP CEA records of any number of HARPs: segment files, record prefixes or folders.
    out : path
        The folder of the outputs (made when missing): ``sharp<HARP>.nc`` per HARP and
        ``summary.nc``, ``summary.csv``.
    window, method, reference, exclude, threshold, threads, pad, max_unsolved, winding, projection
        As for ``twistmap.series``, the same for every HARP: the literature's helicity flux by
        default, the programs' winding totals beside it with ``winding``.
    realisations, noise, windows, seed
        The series' error bars (``twistmap.series``): with realisations, the summary gives the
        spread of the accumulated helicity.
    client : dask.distributed.Client, optional
        Runs the records' descriptions and the pairs as tasks on its cluster; None runs them
        here. The files are the same, bit for bit.
    resume : bool
        Keeps the pairs the HARP files of an earlier run hold (same settings; a pair is kept
        when its records are the files it was computed from) and computes only the rest.
    checkpoint : float
        Seconds between rewrites of the HARP files still being computed.
    progress : bool, optional
        A bar of the pairs of the whole catalogue on standard error (default: when a terminal).

    Returns
    -------
    xarray.Dataset
        The summary along ``harp``: NOAA numbers, first and last T_REC, pairs done, failed and
        skipped, the peak |dH/dt| and its time, the accumulated helicity at the end (with its
        spread when the series has one), the peak unsigned flux, and why a HARP failed.
    """
    from ._output import check_outputs
    from .seriesfiles import output_lock
    from .timeseries import _prefixes, _settings, input_files
    from .maps import _threads
    settings = _settings(window, method, reference, exclude, threshold, pad, max_unsolved,
                         winding, projection)
    from .errorbars import series_settings
    settings.update(series_settings(realisations, noise, windows, seed))
    settings["threads"] = _threads(threads) or None
    checkpoint = float(checkpoint)
    if not checkpoint >= 0.0:
        raise ValueError("checkpoint must be a number of seconds from 0, not %r" % checkpoint)
    out = os.fspath(out)
    if os.path.exists(out) and not os.path.isdir(out):
        raise OSError("%s is not a folder" % out)
    os.makedirs(out, exist_ok=True)
    prefixes = _prefixes(records)
    if not prefixes:
        raise ValueError("no records given")
    inputs = [("a segment", p) for p in input_files(prefixes)]
    check_outputs([("the summary", os.path.join(out, SUMMARY_NC)),
                   ("the summary table", os.path.join(out, SUMMARY_CSV))], inputs)
    with output_lock(os.path.join(out, SUMMARY_NC)):
        regions = _regions(prefixes, client, settings)
        check_outputs([("the series of HARP %d" % r.harp, os.path.join(out, series_file(r.harp)))
                       for r in regions], inputs)
        _reuse(regions, out, settings, resume)
        _run(regions, out, settings, client, checkpoint, progress)
        summary = _summary(regions, settings)
        from .seriesfiles import write_dataset
        write_dataset(summary, os.path.join(out, SUMMARY_NC))
        write_summary_csv(summary, os.path.join(out, SUMMARY_CSV))
    return summary


def _regions(prefixes, client, settings):
    """The HARPs of the records, by number, each with its planned pairs."""
    if client is None:
        described = [_describe(p) for p in prefixes]
    else:
        described = client.gather(client.map(_describe, prefixes, pure=False))
    groups = {}
    for record, noaa in described:
        harp = _harp_of(record)
        region = groups.setdefault(harp, _Region(harp, [], []))
        region.records.append(record)
        for number in filter(None, (n.strip() for n in noaa.split(","))):
            if number not in region.noaa:
                region.noaa.append(number)
    regions = [groups[h] for h in sorted(groups)]
    for region in regions:
        region.plan(settings)
        for a, b, step in region.gaps:
            warnings.warn("HARP %d: gap of %g s (%.3g cadences) between %s and %s: the pair "
                          "across it is skipped" % (region.harp, step, step / region.cadence,
                                                    a.t_rec, b.t_rec), stacklevel=3)
    return regions


def _reuse(regions, out, settings, resume):
    if not resume:
        return
    from .seriesfiles import previous_results
    from .timeseries import rate_names, reused_results
    names = rate_names(settings)
    for region in regions:
        path = os.path.join(out, series_file(region.harp))
        if region.problem is None and os.path.exists(path):
            previous = previous_results(path, settings, names, region.harp)
            region.results = reused_results(region.pairs, previous, settings)


def _task(region, k, settings):
    """(first, second, task settings, problems) of pair k of a region."""
    a, b = region.pairs[k]
    task = dict(settings)
    task["maps"] = None
    return a.paths, b.paths, task, [r.problem for r in (a, b) if r.problem]


def _run(regions, out, settings, client, checkpoint, progress):
    from .seriesfiles import write_dataset
    from .timeseries import _Progress, _partial, compute_pair
    todo = [(region, k) for region in regions for k in range(len(region.pairs))
            if k not in region.results]
    total = sum(len(region.pairs) for region in regions)
    bar = _Progress(total, done=total - len(todo), enabled=progress)
    left = {id(region): 0 for region in regions}
    for region, _ in todo:
        left[id(region)] += 1
    last_write = [clock.monotonic()]
    dirty = set()

    def write(region):
        write_dataset(region.dataset(settings), os.path.join(out, series_file(region.harp)))

    for region in regions:
        if region.problem is None and left[id(region)] == 0:
            write(region)  # every pair reused: the file as this version writes it

    def finished(region, k, result):
        a, b = region.pairs[k]
        for text in result.pop("warnings", ()):
            warnings.warn("HARP %d, pair %s - %s: %s" % (region.harp, a.t_rec, b.t_rec, text),
                          stacklevel=4)
        region.results[k] = result
        left[id(region)] -= 1
        bar.step()
        if left[id(region)] == 0:
            write(region)
            dirty.discard(id(region))
        else:
            dirty.add(id(region))
        if dirty and clock.monotonic() - last_write[0] >= checkpoint:
            for other in regions:
                if id(other) in dirty:
                    done = other.results
                    write_dataset(_partial(other.pairs, done, settings, other.gaps,
                                           other.cadence, other.records),
                                  os.path.join(out, series_file(other.harp)))
            dirty.clear()
            last_write[0] = clock.monotonic()

    if client is None:
        for region, k in todo:
            first, second, task, problems = _task(region, k, settings)
            finished(region, k, {"error": problems[0]} if problems
                     else compute_pair(first, second, task))
        return
    from distributed import as_completed
    futures = {}
    for region, k in todo:
        first, second, task, problems = _task(region, k, settings)
        if problems:
            finished(region, k, {"error": problems[0]})
            continue
        futures[client.submit(compute_pair, first, second, task, pure=False)] = (region, k)
    for future in as_completed(list(futures)):
        try:
            result = future.result()
        except Exception as problem:  # a worker lost or a result that did not come back
            result = {"error": "task failed: %s" % (str(problem) or type(problem).__name__)}
        region, k = futures.pop(future)
        finished(region, k, result)
        future.release()


def _rate_names(ds):
    """(rate, accumulation) of a HARP's series: the literature's when it has it."""
    for name in _RATES:
        if name in ds.data_vars:
            accumulated = ("helicity_accumulated" if name == "helicity_rate"
                           and "helicity_accumulated" in ds.data_vars
                           else name + "_accumulated")
            return name, accumulated
    raise KeyError("the series holds no helicity rate")


def _summary(regions, settings):
    """The summary Dataset along ``harp``, from the regions' results."""
    import xarray as xr

    from . import __version__
    from .timeseries import _datetimes
    n = len(regions)
    columns = {name: [] for name in (
        "noaa_ars", "first_record", "last_record", "records", "pairs", "pairs_done",
        "pairs_failed", "pairs_skipped", "peak_rate", "peak_time", "accumulated_end",
        "accumulated_spread", "peak_unsigned_flux", "error")}
    road = None
    for region in regions:
        recs = region.records
        columns["noaa_ars"].append(",".join(region.noaa))
        columns["first_record"].append(recs[0].t_rec if recs else "")
        columns["last_record"].append(recs[-1].t_rec if recs else "")
        columns["records"].append(len(recs))
        columns["pairs"].append(len(region.pairs))
        columns["pairs_skipped"].append(len(region.gaps))
        peak, when, end, spread, flux = np.nan, np.nan, np.nan, np.nan, np.nan
        done = failed = 0
        if region.problem is None:
            ds = region.dataset(settings)
            ok = np.array([not e for e in ds["error"].values], dtype=bool)
            done, failed = int(ok.sum()), int((~ok).sum())
            rate, accumulated = _rate_names(ds)
            road = rate
            if ok.any():
                values = ds[rate].values
                k = int(np.nanargmax(np.where(ok, np.abs(values), -np.inf)))
                peak = float(values[k])
                when = (ds["time"].values[k].astype("datetime64[ns]").astype(np.int64) / 1e9)
                last = int(np.flatnonzero(ok)[-1])
                end = float(ds[accumulated].values[last])
                if accumulated + "_std" in ds.data_vars:
                    spread = float(ds[accumulated + "_std"].values[last])
                flux = float(np.nanmax(np.where(ok, ds["unsigned_flux"].values, np.nan)))
        columns["pairs_done"].append(done)
        columns["pairs_failed"].append(failed)
        columns["peak_rate"].append(peak)
        columns["peak_time"].append(when)
        columns["accumulated_end"].append(end)
        columns["accumulated_spread"].append(spread)
        columns["peak_unsigned_flux"].append(flux)
        columns["error"].append(region.problem or "")
    road = road or _RATES[-1]
    literature = road == "helicity_rate"
    rate_unit = "Mx2 s-1"
    described = {
        "noaa_ars": (None, "NOAA active region numbers of the HARP's headers (NOAA_ARS)"),
        "first_record": (None, "T_REC of the HARP's first record"),
        "last_record": (None, "T_REC of the HARP's last record"),
        "records": ("1", "records of the HARP"),
        "pairs": ("1", "pairs of consecutive records, gaps left out"),
        "pairs_done": ("1", "pairs computed"),
        "pairs_failed": ("1", "pairs that failed (their messages are in the HARP's file)"),
        "pairs_skipped": ("1", "steps longer than 1.5 cadences, whose pairs are skipped"),
        "peak_rate": (rate_unit, "the %s of largest magnitude, with its sign" % road),
        "peak_time": ("time", "midpoint time (UTC) of the pair of the peak rate (NaT when none "
                              "was computed)"),
        "accumulated_end": ("Mx2", "the accumulated helicity at the last computed pair"),
        "accumulated_spread": ("Mx2", "standard deviation of the accumulated helicity at the "
                                      "last computed pair over the noise realisations (NaN "
                                      "without realisations)"),
        "peak_unsigned_flux": ("Mx", "the largest unsigned flux of the computed pairs"),
        "error": (None, "why the HARP could not be a series (empty when it was)"),
    }
    seconds = np.array(columns["peak_time"], dtype=np.float64)
    known = np.isfinite(seconds)
    times = np.full(n, np.datetime64("NaT"), dtype="datetime64[ns]")
    times[known] = _datetimes(seconds[known])
    data = {}
    for name, (unit, long_name) in described.items():
        values = columns[name]
        if unit == "time":
            data[name] = ("harp", times, {"long_name": long_name})
            continue
        if unit is None:
            array = np.array(values, dtype=object)
        elif unit == "1":
            array = np.array(values, dtype=np.int64)
        else:
            array = np.array(values, dtype=np.float64)
        attrs = {"long_name": long_name}
        if unit is not None:
            attrs["units"] = unit
        data[name] = ("harp", array, attrs)
    harps = np.array([r.harp for r in regions], dtype=np.int64).reshape(n)
    from .timeseries import file_settings
    attrs = {"title": "catalogue of helicity rates of %d SHARP regions" % n,
             "Conventions": "CF-1.8", "twistmap_version": __version__, "rate": road,
             "quantity": "literature" if literature else "programs",
             "series_files": "sharp<HARP>.nc beside this file"}
    attrs.update(file_settings(settings))
    ds = xr.Dataset(data, coords={"harp": ("harp", harps, {"long_name": "HARP number"})},
                    attrs=attrs)
    from .timeseries import TIME_UNITS
    ds["peak_time"].encoding.update(units=TIME_UNITS, calendar="standard", dtype="float64")
    for name, (unit, _) in described.items():
        if unit is None:
            ds[name].encoding.update(dtype=str)
    return ds


def write_summary_csv(ds, path):
    """One line per HARP: the summary's columns, units in the header, times in ISO 8601 UTC."""
    import csv
    from ._output import atomic_path
    names = [n for n in ds.data_vars if ds[n].dims == ("harp",)]
    with atomic_path(path) as temporary:
        with open(temporary, "w", newline="") as stream:
            writer = csv.writer(stream)
            writer.writerow(["harp"] + ["%s [%s]" % (n, ds[n].attrs["units"])
                                        if "units" in ds[n].attrs else n for n in names])
            for k, harp in enumerate(ds["harp"].values):
                row = [str(int(harp))]
                for n in names:
                    v = ds[n].values[k]
                    if isinstance(v, np.datetime64):
                        row.append("" if np.isnat(v) else str(np.datetime_as_string(
                            v.astype("datetime64[ms]"), unit="ms")))
                    elif isinstance(v, (float, np.floating)):
                        row.append(repr(float(v)))
                    else:
                        row.append(str(v))
                writer.writerow(row)


# ---- the command --------------------------------------------------------------------------------
COMMAND_DESCRIPTION = """\
The series of every HARP among the records (SHARP CEA records of any number of regions: segment
files, record prefixes or folders), one netCDF file per HARP (sharp<HARP>.nc) and a summary table
(summary.nc and summary.csv: NOAA numbers, first and last T_REC, pairs done, failed and skipped,
the peak |dH/dt| and when, the accumulated helicity at the end, the peak unsigned flux). Pairs run
here, on N local worker processes (--workers) or on a running dask.distributed cluster
(--scheduler), with the same files. Exit status 1 when a HARP or a pair failed (the summary and
the HARP's file say why) or the run could not start."""


def add_catalog_command(commands):
    """Adds ``catalog`` to the command's subparsers; returns its parser."""
    import argparse

    from .seriescommand import add_series_options
    run = commands.add_parser("catalog", help="series and a summary of many HARPs",
                              description=COMMAND_DESCRIPTION,
                              formatter_class=argparse.RawDescriptionHelpFormatter)
    run.add_argument("records", nargs="+", metavar="RECORD",
                     help="segment files, record prefixes or folders of SHARP records")
    run.add_argument("--out", required=True, metavar="FOLDER", help="the folder to write")
    add_series_options(run, "--out folder's HARP files")
    run.set_defaults(command_parser=run)
    return run


def run_catalog(args):
    """Runs ``catalog`` from parsed arguments; returns the exit status."""
    import sys

    from .seriescommand import check_series_options, series_client
    check_series_options(args)
    with series_client(args) as (client, threads):
        summary = catalog(args.records, args.out, window=args.window, method=args.method,
                          reference=args.reference, exclude=args.exclude,
                          threshold=args.threshold, client=client, threads=threads,
                          pad=args.pad, resume=args.resume, checkpoint=args.checkpoint,
                          max_unsolved=args.max_unsolved, winding=args.winding,
                          projection=args.projection, realisations=args.realisations,
                          noise=args.noise, windows=args.windows, seed=args.seed)
    failed = 0
    for k, harp in enumerate(summary["harp"].values):
        error = str(summary["error"].values[k])
        if error:
            print("HARP %d failed: %s" % (harp, error), file=sys.stderr)
            failed += 1
        elif summary["pairs_failed"].values[k]:
            print("HARP %d: %d of %d pairs failed (see %s)"
                  % (harp, summary["pairs_failed"].values[k], summary["pairs"].values[k],
                     series_file(harp)), file=sys.stderr)
            failed += 1
    print("%d HARPs, %d pairs written to %s" % (summary.sizes["harp"],
                                                int(summary["pairs_done"].values.sum()),
                                                args.out))
    return 1 if failed else 0
