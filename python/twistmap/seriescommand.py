"""The ``series`` subcommand of ``python3 -m twistmap``: options, checks before any work, the
run on a cluster or here, and the files it writes."""

import contextlib
import math
import os
import sys
import warnings

from .seriesfiles import write_csv
from .timeseries import MAX_UNSOLVED, UsageError, input_files, series

COMMAND_DESCRIPTION = """\
The helicity injection rate of a series of SHARP CEA records (hmi.sharp_cea_720s), one pair of
consecutive records at a time: the DAVE4VM velocity between them (dt from T_OBS), the helicity
flux of the time-centred field as the literature defines it (G_theta of Pariat et al. 2005, the
velocity perpendicular to the field, the shear and emergence terms of Liu & Schuck 2012), its sum
dH/dt in Mx2 s-1 at the pair's midpoint, and its accumulation by the trapezoidal rule; with
--winding also the totals of the programs' winding maps. Records are segment files, record
prefixes or folders; gaps longer than 1.5 cadences are skipped and reported. Pairs run one after
the other here, on N local worker processes (--workers) or on a running dask.distributed cluster
(--scheduler), with the same result. Exit status 1 when a pair failed (its message is in the
output's error variable) or the run could not start, 2 for a bad command line, 130 when
interrupted."""


def add_series_options(run, out):
    """Adds the options that the series and the catalogue share to the parser ``run``; ``out``
    names the output that a resumed run reads and the checkpoints rewrite."""
    run.add_argument("--window", type=int, required=True, metavar="W",
                     help="DAVE4VM window width in pixels (15 for HMI at 0.36 Mm)")
    run.add_argument("--method", choices=["literal", "exact", "fft"], default="exact",
                     help="how the sums are evaluated (default exact)")
    run.add_argument("--projection", choices=["perpendicular", "none", "scaled"],
                     default="perpendicular",
                     help="the velocity in the helicity flux: its part perpendicular to the "
                          "field (default), as given, or the programs' scaling step")
    run.add_argument("--winding", action="store_true",
                     help="also the totals of the programs' winding maps (helicity_footpoint, "
                          "winding_footpoint, ...)")
    run.add_argument("--reference", choices=["potential"],
                     help="also the programs' potential-referenced maps (potential, "
                          "non-potential and mixed parts; implies --winding)")
    run.add_argument("--exclude", choices=["rowcol", "target"],
                     help="sources left out of each footpoint's sums (default: target for the "
                          "helicity flux, rowcol for the programs' maps)")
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
                     help="reuse the computed pairs of an existing %s" % out)
    run.add_argument("--checkpoint", type=float, default=10.0, metavar="SECONDS",
                     help="rewrite %s with the pairs done so far at most this often "
                          "(default 10)" % out)
    run.add_argument("--max-unsolved", type=float, default=MAX_UNSOLVED, metavar="SHARE",
                     help="a pair whose velocity is unsolved at more than this share of the "
                          "pixels with a field above the threshold inside the fit's border "
                          "fails (default %g)" % MAX_UNSOLVED)
    errors = run.add_argument_group("error bars")
    errors.add_argument("--realisations", type=int, default=0, metavar="N",
                        help="noise realisations per pair for the rates' error bars (default 0: "
                             "none)")
    errors.add_argument("--noise", type=float, nargs="+", metavar="SIGMA",
                        help="field noise in G, one level or three (x, y, z) (default: the "
                             "records' error segments)")
    errors.add_argument("--windows", type=int, nargs="+", metavar="W",
                        help="also the rate's range over these DAVE4VM windows")
    errors.add_argument("--seed", type=int, default=0, help="seed of the noise (default 0)")


def add_command(commands):
    """Adds ``series`` to the command's subparsers; returns its parser."""
    import argparse
    run = commands.add_parser("series", help="rates and accumulated helicity of a SHARP series",
                              description=COMMAND_DESCRIPTION,
                              formatter_class=argparse.RawDescriptionHelpFormatter)
    run.add_argument("records", nargs="+", metavar="RECORD",
                     help="segment files, record prefixes or folders of SHARP records")
    run.add_argument("--out", required=True, metavar="PATH", help="the netCDF file to write")
    run.add_argument("--csv", metavar="PATH", help="also write the table as CSV")
    run.add_argument("--png", metavar="PATH", help="draw the rates and accumulations")
    run.add_argument("--maps-dir", metavar="DIR", help="write each pair's maps there as FITS")
    add_series_options(run, "--out")
    run.set_defaults(command_parser=run)
    return run


def check_series_options(args):
    """Refuses, as usage errors, values of the shared options that cannot work."""
    parser = args.command_parser
    for name in ("workers", "threads", "window", "pad"):
        value = getattr(args, name)
        if value is not None and value < 1:
            parser.error("--%s takes a whole number from 1" % name)
    if not (math.isfinite(args.checkpoint) and args.checkpoint >= 0):
        parser.error("--checkpoint takes a number of seconds from 0")
    if not 0 <= args.max_unsolved <= 1:
        parser.error("--max-unsolved takes a share from 0 to 1")
    if not (math.isfinite(args.threshold) and args.threshold >= 0):
        parser.error("--threshold takes a finite number of G from 0")
    from .errorbars import series_settings
    try:
        series_settings(args.realisations, args.noise, args.windows, args.seed)
    except ValueError as problem:
        parser.error(str(problem))


@contextlib.contextmanager
def series_client(args):
    """Yields (client, threads per pair) for --workers (a local cluster of worker processes on
    127.0.0.1), --scheduler (a running cluster) or neither (client None: the pairs run here);
    prints the warnings raised in the body on standard error, makes a UsageError the parser's
    usage error, and closes the cluster on the way out."""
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
            yield client, threads
        except UsageError as problem:
            args.command_parser.error(str(problem))
        finally:
            for warning in caught:
                print("twistmap: %s" % warning.message, file=sys.stderr)
            if client is not None:
                client.close()
            if cluster is not None:
                cluster.close()


def run_command(args):
    """Runs ``series`` from parsed arguments; returns the exit status."""
    parser = args.command_parser
    check_series_options(args)
    from ._output import check_outputs
    try:
        check_outputs([("--out", args.out), ("--csv", args.csv), ("--png", args.png)],
                      [("a segment", p) for p in input_files(args.records)])
    except ValueError as problem:
        parser.error(str(problem))
    with series_client(args) as (client, threads):
        ds = series(args.records, window=args.window, method=args.method,
                    reference=args.reference, exclude=args.exclude,
                    threshold=args.threshold, client=client, maps_dir=args.maps_dir,
                    threads=threads, pad=args.pad, out=args.out, resume=args.resume,
                    checkpoint=args.checkpoint, max_unsolved=args.max_unsolved,
                    winding=args.winding, projection=args.projection,
                    realisations=args.realisations, noise=args.noise,
                    windows=args.windows, seed=args.seed)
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
        from .plotting import plot_series
        plot_series(ds, path=args.png)
        print("picture written to %s" % args.png)
    return 1 if ds.attrs["failed_pairs"] else 0
