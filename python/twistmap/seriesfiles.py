"""The files of a series: the checks on its outputs before any work, the lock a run holds on its
output, the netCDF dataset, the CSV table, and what a resumed run reads back."""

import contextlib
import os
import stat
import tempfile

import numpy as np


def _identity(path):
    try:
        status = os.stat(path)
    except OSError:
        return None
    return status.st_dev, status.st_ino


def check_outputs(outputs, inputs):
    """Refuses outputs that cannot be written or would destroy data, before any work.

    ``outputs`` maps a label (the option's name) to a path, ``inputs`` lists the files read.
    OSError for an output whose folder is missing, that is a folder, or that exists read-only;
    ValueError for an output that is one of the inputs or another output (through any link).
    """
    seen = {}
    inputs = {_identity(p): p for p in inputs if _identity(p) is not None}
    for label, path in outputs.items():
        if path is None:
            continue
        path = os.fspath(path)
        if not path or "\0" in path:
            raise ValueError("%s: %r is no file name" % (label, path))
        real = os.path.realpath(path)
        folder = os.path.dirname(real)
        if not os.path.isdir(folder):
            raise OSError("%s: cannot write %s: the folder %s does not exist" % (label, path,
                                                                                 folder))
        if os.path.isdir(real):
            raise OSError("%s: cannot write %s: it is a folder" % (label, path))
        if os.path.exists(real) and not os.access(real, os.W_OK):
            raise OSError("%s: cannot write %s: it is read-only" % (label, path))
        if not os.path.exists(real) and not os.access(folder, os.W_OK | os.X_OK):
            raise OSError("%s: cannot write %s: the folder is not writable" % (label, path))
        identity = _identity(real)
        if identity in inputs:
            raise ValueError("%s: %s is the input %s; choose another output" % (
                label, path, inputs[identity]))
        for key in (real, identity):
            if key is not None and key in seen:
                raise ValueError("%s and %s are the same file %s; give each output its own"
                                 % (seen[key], label, path))
        seen[real] = label
        if identity is not None:
            seen[identity] = label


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


def _new_file_mode(path):
    """The mode an output gets: an existing file's own, else 0666 less the umask."""
    try:
        status = os.stat(path)
        if stat.S_ISREG(status.st_mode):
            return stat.S_IMODE(status.st_mode)
    except OSError:
        pass
    mask = os.umask(0)
    os.umask(mask)
    return 0o666 & ~mask


def write_dataset(ds, path):
    """Writes the dataset as netCDF: to a temporary file beside the file ``path`` leads to, then
    renamed over it, so that ``path`` is always a complete file (a link stays a link). The file
    keeps the mode of the one it replaces; a new one gets 0666 less the umask."""
    real = os.path.realpath(os.fspath(path))
    folder = os.path.dirname(real)
    mode = _new_file_mode(real)
    handle, temporary = tempfile.mkstemp(prefix=".%s." % os.path.basename(real), suffix=".tmp",
                                         dir=folder)
    os.close(handle)
    try:
        ds.to_netcdf(temporary, engine="netcdf4")
        os.chmod(temporary, mode)
        os.replace(temporary, real)
    except BaseException:
        if os.path.exists(temporary):
            os.unlink(temporary)
        raise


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
    return found


def write_csv(ds, path):
    """One line per pair: the midpoint time as ISO 8601 UTC, then every variable; units in the
    header (``helicity_rate [Mx2 s-1]``)."""
    import csv
    names = [n for n in ds.data_vars if ds[n].dims == ("time",)]
    with open(path, "w", newline="") as stream:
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
