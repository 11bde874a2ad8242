"""The files of a series: the lock a run holds on its output, the netCDF dataset, the CSV table
(both through the package's atomic writer), and what a resumed run reads back."""

import contextlib
import os

import numpy as np

from ._output import atomic_path


def _identity(path):
    try:
        status = os.stat(path)
    except OSError:
        return None
    return status.st_dev, status.st_ino


@contextlib.contextmanager
def output_lock(path):
    """Holds an advisory lock on ``<path>.lock`` (beside the file links lead to) for the body;
    OSError naming the holder when another run holds it. The lock file is removed on the way
    out, while still locked; a run that finds its locked file removed locks the new one."""
    import fcntl
    lock = os.path.realpath(os.fspath(path)) + ".lock"
    while True:
        fd = os.open(lock, os.O_RDWR | os.O_CREAT | os.O_CLOEXEC, 0o666)
        try:
            fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except OSError:
            holder = os.read(fd, 64).decode("ascii", "replace").strip()
            os.close(fd)
            raise OSError("another run is writing %s (process %s holds %s): wait for it to end "
                          "or choose another output" % (path, holder or "?", lock)) from None
        try:
            same = os.path.samestat(os.fstat(fd), os.stat(lock))
        except FileNotFoundError:
            same = False
        if same:
            break
        os.close(fd)  # the holder removed it after we opened it: lock the file now there
    try:
        os.ftruncate(fd, 0)
        os.write(fd, b"%d\n" % os.getpid())
        yield lock
    finally:
        try:
            os.unlink(lock)
        except OSError:
            pass
        os.close(fd)


def write_dataset(ds, path):
    """Writes the dataset as netCDF through the package's atomic writer: ``path`` is always a
    complete file (a link stays a link, a replaced file keeps its mode)."""
    with atomic_path(path) as temporary:
        ds.to_netcdf(temporary, engine="netcdf4")


def previous_results(path, settings, names, harp):
    """The computed pairs of an existing output, by (record_first, record_second): their
    records' digests and their variables ``names``.

    ValueError when the file was made with other settings or another HARP, or lacks what a
    resumed run needs (naming it).
    """
    import xarray as xr
    try:
        with xr.open_dataset(path, decode_times=False) as old:
            old.load()
    except (OSError, ValueError) as problem:
        raise ValueError("cannot resume from %s: %s" % (path, problem)) from None
    from .timeseries import file_settings
    mine = file_settings(settings)
    wanted = ["record_first", "record_second", "digest_first", "digest_second", "error"] + names
    missing = ["attribute " + n for n in list(mine) + ["harpnum"] if n not in old.attrs]
    for key, value in mine.items():
        if key in old.attrs and old.attrs[key] != value:
            raise ValueError("%s was made with %s = %r, this run has %r: resume only with the "
                             "same settings" % (path, key, old.attrs[key], value))
    missing += [n for n in wanted if n not in old.variables]
    if missing:
        raise ValueError("cannot resume from %s: it lacks %s (it was made by another version or "
                         "with other settings); run without --resume or choose another output"
                         % (path, ", ".join(missing)))
    if int(old.attrs["harpnum"]) != harp:
        raise ValueError("%s holds HARP %d, these records are HARP %d: resume only the same "
                         "region" % (path, int(old.attrs["harpnum"]), harp))
    found = {}
    for k in range(old.sizes["time"]):
        if str(old["error"].values[k]):
            continue
        key = (str(old["record_first"].values[k]), str(old["record_second"].values[k]))
        found[key] = {"digests": (str(old["digest_first"].values[k]),
                                  str(old["digest_second"].values[k])),
                      "values": {n: float(old[n].values[k]) for n in names}}
        if "helicity_rate_samples" in old.variables:
            from .errorbars import SERIES_RATES
            found[key]["values"]["samples"] = np.stack(
                [old[n + "_samples"].values[k] for n in SERIES_RATES], axis=1).tolist()
    return found


def write_csv(ds, path):
    """One line per pair: the midpoint time as ISO 8601 UTC, then every variable; units in the
    header (``helicity_rate [Mx2 s-1]``)."""
    import csv
    names = [n for n in ds.data_vars if ds[n].dims == ("time",)]
    with atomic_path(path) as temporary, open(temporary, "w", newline="") as stream:
        writer = csv.writer(stream)
        writer.writerow(["time [UTC]"] + ["%s [%s]" % (n, ds[n].attrs["units"])
                                          if "units" in ds[n].attrs else n for n in names])
        stamps = np.datetime_as_string(ds["time"].values.astype("datetime64[ms]"), unit="ms")
        for k, stamp in enumerate(stamps):
            row = [str(stamp)]
            for n in names:
                v = ds[n].values[k]
                row.append(repr(float(v)) if isinstance(v, (float, np.floating)) else str(v))
            writer.writerow(row)
