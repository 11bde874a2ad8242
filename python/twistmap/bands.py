"""One sweep spread over a dask.distributed cluster, and band maps joined into the whole map.

A sweep's targets are cut into bands of grid rows i (image columns, x); every worker sweeps the
targets of its band against every source of the grid, so each target's sums run whole on one
worker, in the engines' order, and the assembled records are the doubles of a run on one machine,
bit for bit. The input images are scattered once to every worker; each worker gets one band,
as wide as its share of the cluster's threads, in admitted targets (a target's cost is one pass
over the admitted sources), and sweeps it on all its threads. The ``fft`` method transforms the
whole grid at once: with a cluster it runs as one task.

Band map files (``twistMap --targets F:L``, or ``write_band``) hold the band's lines with 17
significant digits, which read back to the same doubles. ``merge_bands`` reads them, checks that
they tile the grid's rows from row 0 without gap or overlap, and writes the whole map through the
programs' writer: the same lines, and the trailer summed again over every footpoint in the whole
run's order, so the merged file is the whole run's, byte for byte, at any precision.
"""

import os

import numpy as np

from .columns import COLUMNS, TRAILERS, kind_of_column_count


def sweep(function, client, images, arguments):
    """``core.<function>(*images, **arguments)`` here (``client`` None) or spread over the
    cluster of ``client``; returns (records, bound) as the core does."""
    from .maps import native
    core = native()
    if client is None:
        return getattr(core, function)(*images, **arguments)
    workers = client.scheduler_info()["workers"]
    if not workers:
        raise ValueError("the cluster has no workers")
    images = [np.ascontiguousarray(image, dtype=np.float64) for image in images]
    nx = images[0].shape[1]
    scattered = client.scatter(images, broadcast=True, hash=False)
    try:
        if arguments.get("method") == "fft":
            address = max(workers, key=lambda w: workers[w]["nthreads"])
            plan = [(address, 0, nx)]
        else:
            plan = band_plan(_row_weights(images, arguments.get("fieldThreshold", 0.0)),
                             {w: info["nthreads"] for w, info in workers.items()})
        futures = [client.submit(_band, function, arguments, first, last, *scattered,
                                 workers=[address], allow_other_workers=True, pure=False)
                   for address, first, last in plan]
        parts = client.gather(futures)
    finally:
        for future in scattered:
            future.release()
    records = parts[0][0] if len(parts) == 1 else np.concatenate([p[0] for p in parts], axis=2)
    return np.ascontiguousarray(records), parts[0][1]


def _row_weights(images, threshold):
    """The admitted targets of every grid row i: the footpoints whose field magnitude, formed as
    the engines form it, is above the threshold (a weight for the plan, nothing more)."""
    bx, by, bz = images[3], images[4], images[5]
    with np.errstate(invalid="ignore", over="ignore"):
        admitted = np.sqrt((bx * bx + by * by) + bz * bz) > threshold
    return admitted.sum(axis=0).astype(np.float64)


def band_plan(weights, threads):
    """[(worker, first, last)]: the rows cut into one band per worker, in the workers' order,
    each about as heavy as its share of the threads; a row counts weights[i] plus one (a row of
    no admitted target still costs its records). Workers that would get no row are left out."""
    names = sorted(threads)
    cost = np.cumsum(np.asarray(weights, dtype=np.float64) + 1.0)
    total = cost[-1]
    share = np.cumsum([threads[n] for n in names], dtype=np.float64)
    share /= share[-1]
    plan, first = [], 0
    for k, name in enumerate(names):
        last = len(cost) if k == len(names) - 1 else int(np.searchsorted(cost, share[k] * total,
                                                                         side="right"))
        last = min(max(last, first + 1), len(cost)) if first < len(cost) else first
        if last > first:
            plan.append((name, first, last))
        first = last
    return plan


def _band(function, arguments, first, last, *images):
    """One band's records on this worker, on its threads unless ``threads`` was given."""
    from .maps import native
    arguments = dict(arguments, firstRow=first, lastRow=last)
    if not arguments.get("threads"):
        try:
            from distributed import get_worker
            worker = get_worker()
            arguments["threads"] = int(getattr(worker, "state", worker).nthreads)
        except (ImportError, ValueError, AttributeError):
            arguments["threads"] = 0
    return getattr(native(), function)(*images, **arguments)


# ---- band maps --------------------------------------------------------------------------------
def write_band(maps, path, first, last):
    """Writes the lines of grid rows i in [first, last) of ``maps`` (a ``WindingMaps``) as a band
    map: 17 digits, the band's own trailer sums."""
    from .maps import native
    nx = maps.shape[1]
    if not (isinstance(first, (int, np.integer)) and isinstance(last, (int, np.integer))
            and 0 <= first < last <= nx):
        raise ValueError("the band %r:%r is no band of rows [first, last) of a grid of %d rows"
                         % (first, last, nx))
    records = np.ascontiguousarray(maps.records[:, :, first:last])
    native().writeMap(os.fspath(path), records, maps.kind, 17)


def _significant_digits(token):
    mantissa = token.lstrip("+-").split("e")[0].split("E")[0].replace(".", "").lstrip("0")
    return len(mantissa)


def _read_band(path):
    """(kind, values): the body of a band map as an (n, columns) array, in its line order."""
    with open(path) as stream:
        lines = [line for line in stream.read().splitlines() if line.strip()]
    trailer = 0
    while trailer < len(lines) and len(lines[-1 - trailer].split()) == 1:
        trailer += 1
    body = lines[:len(lines) - trailer]
    if not body:
        raise ValueError("%s holds no map lines" % path)
    counts = {len(line.split()) for line in body}
    kind = kind_of_column_count(next(iter(counts))) if len(counts) == 1 else None
    if kind is None:
        raise ValueError("%s is not a map: its lines hold %s numbers, not 10 or 22 each"
                         % (path, sorted(counts)))
    if trailer != len(TRAILERS[kind]):
        raise ValueError("%s ends in %d trailer lines, a %d-column map has %d: not a complete "
                         "band map" % (path, trailer, len(COLUMNS[kind]), len(TRAILERS[kind])))
    tokens = " ".join(body).split()
    sample = tokens[:4000]
    if max(_significant_digits(t) for t in sample) < 16 and \
            any(_significant_digits(t) >= 6 for t in sample):
        raise ValueError("%s was written with fewer than 17 digits: a band map must hold the "
                         "doubles (twistMap --targets writes 17)" % path)
    values = np.array(tokens, dtype=np.float64).reshape(len(body), len(COLUMNS[kind]))
    return kind, values


def merge_bands(paths, out, *, precision=6, nx=None):
    """Joins band maps into the whole map file, byte for byte the file of the whole run.

    Parameters
    ----------
    paths : sequence of paths
        Band maps of one grid (any order), written with 17 digits (``twistMap --targets F:L``
        or ``write_band``).
    out : path
        The map to write (atomically: complete or not at all).
    precision : int
        Significant digits of the merged map, 1 to 17: the whole run's ``--precision``.
    nx : int, optional
        The grid's rows (footpoints along x): with it, a band missing at the end is refused.

    Returns
    -------
    (kind, nx, ny)

    Raises
    ------
    ValueError
        Files that are no band maps, of another kind or grid, or bands that leave a gap,
        overlap, or do not start at row 0 (or stop before ``nx``).
    """
    from .maps import _records_of_columns, native
    from ._output import check_outputs
    if isinstance(precision, bool) or not isinstance(precision, (int, np.integer)) or \
            not 1 <= precision <= 17:
        raise ValueError("precision must be a whole number from 1 to 17, not %r" % (precision,))
    paths = [os.fspath(p) for p in paths]
    if not paths:
        raise ValueError("give at least one band map")
    check_outputs([("the merged map", out)], [("the band", p) for p in paths])
    bands = [(p,) + _read_band(p) for p in paths]
    kinds = {kind for _, kind, _ in bands}
    if len(kinds) != 1:
        raise ValueError("the bands mix the 10-column and the 22-column maps")
    kind = kinds.pop()
    bands.sort(key=lambda band: band[2][0, 0])
    first_values = bands[0][2]
    ny = int(np.count_nonzero(first_values[:, 0] == first_values[0, 0]))
    y = first_values[:ny, 1]
    rows = []
    for path, _, values in bands:
        if len(values) % ny:
            raise ValueError("%s holds %d lines, not whole rows of %d footpoints"
                             % (path, len(values), ny))
        grid = values.reshape(-1, ny, values.shape[1])
        if np.any(grid[:, :, 0] != grid[:, :1, 0]) or np.any(grid[:, :, 1] != y):
            raise ValueError("%s is not a band of whole rows of the grid of %s"
                             % (path, bands[0][0]))
        rows.append(grid)
    grid = np.concatenate(rows, axis=0)
    x = grid[:, 0, 0]
    total = len(x)
    # Row i lies at x = i * dx (the origin is 0): row 1 gives dx itself.
    dx = x[1] if total > 1 else 0.0
    expected = np.arange(total) * dx
    if x[0] != 0.0 or np.any(x != expected):
        where = int(np.argmax(x != expected))
        raise ValueError("the bands do not tile the rows from row 0: after x = %r comes x = %r "
                         "(a band is missing or two overlap)" % (x[where - 1] if where else None,
                                                                 x[where]))
    if nx is not None and total != nx:
        raise ValueError("the bands hold %d rows, the grid has %d: a band is missing"
                         % (total, nx))
    columns = np.ascontiguousarray(grid.transpose(2, 1, 0))
    records = np.ascontiguousarray(_records_of_columns(kind, columns))
    native().writeMap(os.fspath(out), records, kind, int(precision))
    return kind, total, ny


# ---- the command --------------------------------------------------------------------------------
MERGE_DESCRIPTION = """\
Joins band maps of the programs (twistMap or twistMapRef --targets FIRST:LAST, one band of
target rows each, written with 17 digits) into the map file of the whole run, byte for byte: the
bands' lines in row order and the trailer summed again over every footpoint in the whole run's
order. The bands must tile the rows from row 0 without gap or overlap; --nx checks that none is
missing at the end."""


def add_merge_command(commands):
    """Adds ``merge`` to the command's subparsers."""
    import argparse
    run = commands.add_parser("merge", help="join band maps into the whole map",
                              description=MERGE_DESCRIPTION,
                              formatter_class=argparse.RawDescriptionHelpFormatter)
    run.add_argument("bands", nargs="+", metavar="BAND", help="band map files")
    run.add_argument("--out", required=True, metavar="MAP", help="the map file to write")
    run.add_argument("--nx", type=int, required=True, metavar="N",
                     help="the grid's footpoints along x (rows), so that a missing band is "
                          "noticed")
    run.add_argument("--precision", type=int, default=6,
                     help="significant digits of the merged map, 1 to 17 (default 6, as the "
                          "programs)")
    run.set_defaults(command_parser=run)
    return run


def run_merge(args):
    """Runs ``merge`` from parsed arguments; returns the exit status."""
    if not 1 <= args.precision <= 17:
        args.command_parser.error("--precision takes a whole number from 1 to 17")
    if args.nx < 1:
        args.command_parser.error("--nx takes a whole number from 1")
    kind, nx, ny = merge_bands(args.bands, args.out, precision=args.precision, nx=args.nx)
    program = "twistMap" if kind == "obs" else "twistMapRef"
    print("%d bands of a %d x %d %s map merged into %s"
          % (len(args.bands), nx, ny, program, args.out))
    return 0
