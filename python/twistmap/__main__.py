"""The twistmap command: ``python3 -m twistmap map ...``, ``series ...`` and ``merge ...``.

Exit status as the programs': 0 on success, 2 for a bad command line (usage on standard error,
as argparse gives it), 1 when an input cannot be read or an output cannot be written (one line
on standard error).
"""

import argparse
import math
import sys
import warnings

from ._output import check_outputs

DESCRIPTION = """\
Winding and helicity-flux maps of a SHARP CEA record (hmi.sharp_cea_720s): the field from the
record's Br, Bp, Bt segments (bx = Bp, by = -Bt, bz = Br, in G, pixel size from CDELT and
RSUN_REF in Mm), the plasma velocity from three FITS images or text tables (km/s). Prints the
helicity injection rate as the literature defines it (G_theta of Pariat et al. 2005 with the
velocity perpendicular to the field, the target alone left out, the shear/emergence split of
Liu & Schuck 2012), then the totals of the programs' maps and their rates (sum x dx dy), and
writes the programs' maps as PNG, FITS and/or their text map."""


def _parser():
    parser = argparse.ArgumentParser(prog="python3 -m twistmap",
                                     description="Maps of field-line winding and helicity flux.")
    commands = parser.add_subparsers(dest="command", metavar="command")
    commands.required = True
    run = commands.add_parser("map", help="map a SHARP record", description=DESCRIPTION,
                              formatter_class=argparse.RawDescriptionHelpFormatter)
    run.add_argument("--sharp", nargs="+", required=True, metavar="PATH",
                     help="one segment file or the record's prefix, or the three segment files")
    run.add_argument("--velocity", nargs=3, required=True, metavar=("VX", "VY", "VZ"),
                     help="velocity components: FITS images or the programs' text tables")
    run.add_argument("--velocity-unit", default="km/s",
                     help="unit of velocity tables and of FITS images without BUNIT (km/s)")
    run.add_argument("--reference", choices=["potential"],
                     help="maps against the potential field of bz (the twistMapRef maps)")
    run.add_argument("--pad", type=int, default=4,
                     help="zero padding of the potential field's transform (default 4)")
    run.add_argument("--threshold", type=float, default=0.0,
                     help="footpoints with |b| not above it are left out, in G (default 0)")
    run.add_argument("--method", choices=["literal", "exact", "fft"], default="exact",
                     help="how the sums are evaluated (default exact)")
    run.add_argument("--exclude", choices=["rowcol", "target"], default="rowcol",
                     help="sources left out of the programs' maps besides the threshold: the "
                          "target's row and column (rowcol, default) or the target alone")
    run.add_argument("--projection", choices=["scaled", "perpendicular", "none"],
                     default="scaled",
                     help="what is done to the velocity before the programs' maps are built "
                          "(default scaled, the programs' scaling step)")
    run.add_argument("--threads", type=int, help="sweep threads (default: all, OMP_NUM_THREADS)")
    run.add_argument("--scheduler", metavar="ADDRESS",
                     help="spread the sweeps over a running dask.distributed cluster "
                          "(tcp://host:8786), in bands of target rows: the same numbers")
    run.add_argument("--png", metavar="PATH", help="write a picture")
    run.add_argument("--which", nargs="+", metavar="NAME",
                     help="maps in the picture (default bz and helicity_footpoint, or with "
                          "--reference bz and the non-potential, potential and mixed parts "
                          "helicity_footpoint_nonpot, _pot, _mixed)")
    run.add_argument("--fits", metavar="PATH", help="write the maps as FITS, with the WCS")
    run.add_argument("--text", metavar="PATH", help="write the programs' map file")
    run.add_argument("--precision", type=int, default=6,
                     help="significant digits of the text map, 1 to 17 (default 6)")
    from .seriescommand import add_command
    add_command(commands)
    from .bands import add_merge_command
    add_merge_command(commands)
    from .harps import add_catalog_command
    add_catalog_command(commands)
    return parser, run


def _map(args, parser):
    import twistmap
    if args.threads is not None and args.threads < 1:
        parser.error("--threads takes a whole number from 1")
    if not 1 <= args.precision <= 17:
        parser.error("--precision takes a whole number from 1 to 17")
    if args.pad < 1:
        parser.error("--pad takes a whole number from 1")
    if not math.isfinite(args.threshold):
        parser.error("--threshold takes a finite number, not %r" % args.threshold)
    sharp = args.sharp[0] if len(args.sharp) == 1 else args.sharp
    try:
        segments = twistmap.sharp.segment_paths(sharp)
    except ValueError as problem:
        parser.error("--sharp: %s" % problem)
    # Every output against every input and the others, and whether it can be written at all,
    # before anything is read or computed.
    inputs = [("%s segment" % name, path) for name, path in segments.items()]
    inputs += [("--velocity %s" % name, path)
               for name, path in zip(("vx", "vy", "vz"), args.velocity)]
    try:
        check_outputs([("--text", args.text), ("--fits", args.fits), ("--png", args.png)],
                      inputs)
    except ValueError as problem:
        parser.error(str(problem))
    kind = twistmap.columns.POT_COLUMNS if args.reference else twistmap.columns.OBS_COLUMNS
    names = [c.name for c in kind]
    # The reference's _total columns are nonpot + pot + mixed, not the observed footpoint map:
    # its picture shows the three parts.
    which = args.which or (["bz", "helicity_footpoint_nonpot", "helicity_footpoint_pot",
                            "helicity_footpoint_mixed"] if args.reference
                           else ["bz", "helicity_footpoint"])
    for name in which:
        if name not in names:
            parser.error("--which: %r is not a map of this kind; the maps are %s"
                         % (name, " ".join(names)))
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        record = twistmap.sharp.load(sharp, velocity=args.velocity,
                                     velocity_unit=args.velocity_unit)
    for warning in caught:
        print("twistmap: %s" % warning.message, file=sys.stderr)
    reference = {}
    if args.reference == "potential":
        bxpot, bypot = twistmap.potential_field(record.bz, pad=args.pad)
        reference = dict(bxpot=bxpot, bypot=bypot)
    client = None
    if args.scheduler:
        from distributed import Client
        client = Client(args.scheduler)
    try:
        flux = twistmap.helicity_flux(record, threshold=args.threshold, method=args.method,
                                      threads=args.threads, client=client)
        maps = twistmap.winding_maps(*record.velocity, record.bx, record.by, record.bz,
                                     spacing=record.spacing, threshold=args.threshold,
                                     method=args.method, threads=args.threads,
                                     exclude=args.exclude, projection=args.projection,
                                     client=client, **reference)
    finally:
        if client is not None:
            client.close()
    ny, nx = maps.shape
    print("record %s (T_OBS %s), %d x %d pixels of %.9g Mm, method %s"
          % (record.header.get("T_REC"), record.header.get("T_OBS"), nx, ny,
             record.spacing[0].value, args.method))
    print("helicity injection rate dH/dt (G_theta, v perpendicular, target rule): %.6g Mx2 s-1"
          % flux.rate.value)
    print("  shear %.6g Mx2 s-1, emergence %.6g Mx2 s-1, over %d of %d footpoints"
          % (flux.rate_shear.value, flux.rate_emergence.value, int(flux.admitted.sum()), nx * ny))
    print("the programs' maps (projection %s, exclude %s):" % (args.projection, args.exclude))
    rates = maps.rates
    width = max(len(n) for n in maps.total_names)
    for name, total in maps.totals.items():
        rate = rates[name]
        print("%-*s  total %.6g %s   rate %s" % (width, name, total.value, total.unit.to_string(),
                                                 _rate_text(rate)))
    if args.text:
        maps.write(args.text, precision=args.precision)
        print("map written to %s" % args.text)
    if args.fits:
        maps.write_fits(args.fits, header=record.header)
        print("FITS written to %s" % args.fits)
    if args.png:
        twistmap.plot(maps, which=which, path=args.png, header=record.header)
        print("picture written to %s" % args.png)
    return 0


def _rate_text(rate):
    import astropy.units as u
    for unit in (u.Mx ** 2 / u.s, u.Mx * u.Mm * u.km / u.s):
        if rate.unit.is_equivalent(unit):
            rate = rate.to(unit)
            break
    return "%.6g %s" % (rate.value, rate.unit.to_string())


def main(argv=None):
    """Runs the command; returns the exit status."""
    parser, run = _parser()
    args = parser.parse_args(argv)
    try:
        if args.command == "series":
            from .seriescommand import run_command
            return run_command(args)
        if args.command == "merge":
            from .bands import run_merge
            return run_merge(args)
        if args.command == "catalog":
            from .harps import run_catalog
            return run_catalog(args)
        return _map(args, run)
    except (OSError, ValueError) as problem:
        print("twistmap: %s" % problem, file=sys.stderr)
        return 1
    except KeyboardInterrupt:
        # As the programs: one line and the shell's status of a run ended by SIGINT.
        print("twistmap: interrupted", file=sys.stderr)
        return 130


if __name__ == "__main__":
    sys.exit(main())
