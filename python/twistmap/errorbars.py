"""Error bars of the helicity flux of a pair of vector magnetograms: the field noise propagated
through the DAVE4VM velocities and the helicity sums by Monte Carlo, and the spread the method's
own choices (the fitting window, the field threshold) give.

What the error bar includes: the measurement noise of the three field components, per pixel,
in both magnetograms (HMI's error segments, or a level given), carried through everything that
follows from the fields: the DAVE4VM velocities (the fit is repeated on every realisation), the
time-centred field and the helicity sums. What it does not include: the azimuth
disambiguation of the transverse field, the projection to the CEA grid and its
interpolation, the velocity method itself (DAVE4VM's windowed affine model against other
estimators; only the window's share is shown, by ``sensitivity``), the errors' correlation
between neighbouring pixels and between components (the noise drawn is independent per pixel and
component), and the unsolved velocity pixels, which are left out of the sums.

The spread is linear in the noise only while the noise is small against the field's structure.
At HMI's own noise it is not: noise in the fit's regressors (the field's gradients, the
transverse field) shrinks the fitted velocities, as noise in the regressors of any least-squares
fit does, v_z most, and the samples' mean moves toward zero. On the shipped SHARP 6060 pair
(window 15, fft sums, 200 realisations) the noiseless rate is -3.397e36 Mx2/s; with
sigma = (100, 100, 10) G the samples' mean is -2.51e36 and their spread 1.90e35, with twice
that sigma -2.35e36 and 3.34e35 (a ratio of 1.76, not 2); with sigma = (1, 1, 0.1) G and twice
that the ratio is 2.00. Read the spread as the noise's effect on this estimator, the distance
of ``mean`` from ``rate`` as the size of that shrinking; the interval is the samples' own and
need not hold the noiseless rate.

Noise is drawn from counter-based random numbers (numpy's Philox generator seeded through
SeedSequence) keyed by the seed, the frame's T_REC and the realisation's number, not by the pair
or the worker: a frame shared by two consecutive pairs gets the same noise in both, so that the
spread of the accumulated helicity, summed per realisation, is right, and the samples are the
same, to the bit, serially, at any thread count and on a dask.distributed cluster.

Methods: DAVE4VM, Schuck (2008, ApJ 683, 1134); the helicity flux density, Pariat, Demoulin &
Berger (2005, A&A 439, 1191), and its shear and emergence terms, Liu & Schuck (2012, ApJ 761,
105); the induction score, Welsch et al. (2007, ApJ 670, 1434).
"""

import hashlib
import os

import numpy as np

from .induction import RESIDUAL_LIMIT, induction_check
from .units import is_quantity

#: The rates a realisation gives, in Mx2/s: the total and the Liu & Schuck split.
PARTS = ("rate", "rate_shear", "rate_emergence")


def frame_key(frame):
    """The words that key a frame's noise: SHA-256 of its T_REC as written (the record header's,
    else its ``time`` in ISO form), as eight 32-bit words. ValueError without either."""
    header = getattr(frame, "header", None)
    text = header.get("T_REC") if header is not None else None
    if not text and getattr(frame, "time", None) is not None:
        text = frame.time.isot
    if not text:
        raise ValueError("a frame's noise is keyed by its T_REC: the frame has none")
    digest = hashlib.sha256(str(text).strip().encode("utf-8")).digest()
    return tuple(int.from_bytes(digest[k:k + 4], "little") for k in range(0, 32, 4))


def noise_generator(key, realisation, seed=0):
    """The generator of one frame's noise in one realisation: Philox, seeded by the SeedSequence
    of ``seed`` with spawn key (key words..., realisation). Every key word and the realisation
    number fit 32 bits, so no two (key, realisation) pairs share their words."""
    if isinstance(realisation, bool) or not 0 <= int(realisation) < 2 ** 32:
        raise ValueError("the realisation number must be from 0 to 2**32 - 1, not %r"
                         % (realisation,))
    sequence = np.random.SeedSequence(int(seed), spawn_key=tuple(key) + (int(realisation),))
    return np.random.Generator(np.random.Philox(sequence))


def frame_noise(frame, realisation, sigma, seed=0):
    """The noise added to a frame's (bx, by, bz) in one realisation, in G: ``sigma`` (three
    numbers or (ny, nx) images of G) times independent standard normal deviates, one per
    component and pixel, drawn in the order x, y, z and rows j, columns i. Zero where sigma is
    zero or not finite."""
    return _noise(frame_key(frame), frame.bz.shape, sigma, realisation, seed)


def _noise(key, shape, sigma, realisation, seed):
    deviates = noise_generator(key, realisation, seed).standard_normal((3,) + tuple(shape))
    return tuple(np.where(np.isfinite(s) & (s != 0), s, 0.0) * d for s, d in zip(sigma, deviates))


def _sigmas(frame, noise, name):
    """(sigma_x, sigma_y, sigma_z) of a frame in G, each a float or an (ny, nx) array."""
    import astropy.units as u
    if noise is None:
        if getattr(frame, "errors", None) is None:
            raise ValueError("%s has no error segments (Bp_err, Bt_err, Br_err): give noise=, a "
                             "level in G (one number or three)" % name)
        levels = frame.errors
    elif np.ndim(noise) == 0 or (is_quantity(noise) and noise.isscalar):
        levels = (noise,) * 3
    else:
        levels = tuple(noise)
        if len(levels) != 3:
            raise ValueError("noise is one level or three (sigma_x, sigma_y, sigma_z), not %d"
                             % len(levels))
    out = []
    for axis, level in zip("xyz", levels):
        if is_quantity(level):
            try:
                level = level.to_value(u.G)
            except u.UnitConversionError as problem:
                raise ValueError("noise sigma_%s: %s" % (axis, problem)) from None
        level = np.asarray(level, dtype=np.float64)
        if level.ndim and level.shape != frame.bz.shape:
            raise ValueError("noise sigma_%s of %s has shape %s, the frame %s"
                             % (axis, name, level.shape, frame.bz.shape))
        if np.any(level < 0):
            raise ValueError("noise sigma_%s of %s is negative" % (axis, name))
        out.append(float(level) if level.ndim == 0 else level)
    return tuple(out)


class _Frame:
    """What a realisation needs of a frame, light enough to send to a worker: the fields in G,
    the noise key, sigma."""

    def __init__(self, record, sigma):
        self.fields = tuple(np.asarray(c.to_value("G"), dtype=np.float64)
                            for c in (record.bx, record.by, record.bz))
        self.key = frame_key(record)
        self.sigma = sigma
        self.shape = self.fields[2].shape

    def noisy(self, realisation, seed):
        """The fields of one realisation (the noiseless fields for None)."""
        if realisation is None:
            return self.fields
        noise = _noise(self.key, self.shape, self.sigma, realisation, seed)
        # Unchanged where there is no noise: adding +0 would turn a -0 field into +0.
        return tuple(np.where(n != 0, b + n, b) for b, n in zip(self.fields, noise))


def _pair_rates(first, second, settings, realisation):
    """(rate, shear, emergence) in Mx2/s of one realisation (None: without noise)."""
    import astropy.units as u

    from .flow import dave4vm
    from .helicity import helicity_flux
    f1 = [c * u.G for c in first.noisy(realisation, settings["seed"])]
    f2 = [c * u.G for c in second.noisy(realisation, settings["seed"])]
    spacing = settings["spacing"]
    flow = dave4vm(f1, f2, window=settings["window"], dt=settings["dt"] * u.s,
                   spacing=spacing, threads=1)
    field = [(a + b) / 2 for a, b in zip(f1, f2)]
    flux = helicity_flux(*flow, *field, spacing=spacing, method=settings["method"],
                         threshold=settings.get("threshold", 0), threads=1,
                         **settings.get("conventions", {}))
    return tuple(float(getattr(flux, p).to_value(u.Mx ** 2 / u.s)) for p in PARTS)


def _block(payload, realisations):
    """The rates of a list of realisations; a dask task."""
    first, second, settings = payload
    return [_pair_rates(first, second, settings, k) for k in realisations]


def _threads(threads):
    if threads is None:
        return len(os.sched_getaffinity(0))
    if isinstance(threads, bool) or not isinstance(threads, (int, np.integer)) or threads < 1:
        raise ValueError("threads must be a whole number from 1, not %r" % (threads,))
    return int(threads)


def run_realisations(payload, realisations, threads=None, client=None):
    """Rates of the given realisations (None: the noiseless rate), an array (len, 3), in the order
    given: on ``client``
    (a dask.distributed Client) in blocks, else on ``threads`` threads of this process, each
    realisation computed single-threaded (the result does not depend on where it ran)."""
    realisations = list(realisations)
    if not realisations:
        return np.empty((0, len(PARTS)))
    if client is not None:
        workers = max(1, len(client.scheduler_info().get("workers", {})))
        size = max(1, -(-len(realisations) // (4 * workers)))
        blocks = [realisations[k:k + size] for k in range(0, len(realisations), size)]
        [shared] = client.scatter([payload], broadcast=True)
        futures = client.map(_block, [shared] * len(blocks), blocks, pure=False)
        rows = [row for block in client.gather(futures) for row in block]
    else:
        count = min(_threads(threads), len(realisations))
        if count == 1:
            rows = _block(payload, realisations)
        else:
            from concurrent.futures import ThreadPoolExecutor
            with ThreadPoolExecutor(max_workers=count) as pool:
                rows = list(pool.map(lambda k: _pair_rates(*payload, k), realisations))
    return np.array(rows, dtype=np.float64).reshape(len(realisations), len(PARTS))


class Uncertainty:
    """The Monte Carlo of one pair's helicity flux.

    Attributes
    ----------
    rate, rate_shear, rate_emergence : Quantity
        The noiseless rates, Mx2/s.
    samples, samples_shear, samples_emergence : Quantity, (realisations,)
        The rates of each realisation, in realisation order, Mx2/s.
    std, std_shear, std_emergence : Quantity
        Standard deviation of the samples (ddof = 1; 0 for one realisation), Mx2/s.
    mean, mean_shear, mean_emergence : Quantity
        Mean of the samples (NaN without realisations), Mx2/s: noise shrinks the fitted
        velocities, and the mean lies nearer 0 than the noiseless rate.
    realisations, seed, window, method : the settings
    noise : str
        Where sigma came from: "error segments" or the levels given.
    frames : (str, str)
        T_REC of the two frames.
    """

    def __init__(self, rates, samples, settings, frames, noise):
        import astropy.units as u
        unit = u.Mx ** 2 / u.s
        self.rate, self.rate_shear, self.rate_emergence = (r * unit for r in rates)
        self.samples, self.samples_shear, self.samples_emergence = (
            np.array(samples[:, k]) * unit for k in range(len(PARTS)))
        count = samples.shape[0]
        self.std, self.std_shear, self.std_emergence = (
            (float(np.std(samples[:, k], ddof=1)) if count > 1 else 0.0) * unit
            for k in range(len(PARTS)))
        self.mean, self.mean_shear, self.mean_emergence = (
            (float(np.mean(samples[:, k])) if count else float("nan")) * unit
            for k in range(len(PARTS)))
        self.realisations = count
        self.seed, self.window, self.method = settings["seed"], settings["window"], \
            settings["method"]
        self.frames, self.noise = frames, noise

    def interval(self, level=0.68, part="rate"):
        """The central interval holding ``level`` of the samples of ``part`` ("rate",
        "rate_shear" or "rate_emergence"), (lower, upper) Quantities: the (1 - level) / 2 and
        (1 + level) / 2 quantiles, linearly interpolated."""
        if part not in PARTS:
            raise ValueError("part must be one of %s, not %r" % (", ".join(PARTS), part))
        level = float(level)
        if not 0 < level < 1:
            raise ValueError("level must lie between 0 and 1, not %r" % level)
        samples = getattr(self, "samples" + part[len("rate"):])
        if not samples.size:
            raise ValueError("no realisations: no interval")
        lower, upper = np.quantile(samples.value, [(1 - level) / 2, (1 + level) / 2])
        return lower * samples.unit, upper * samples.unit

    def __repr__(self):
        return "<Uncertainty %s - %s: %.4g +- %.3g Mx2/s from %d realisations (%s)>" % (
            self.frames[0], self.frames[1], self.rate.value, self.std.value, self.realisations,
            self.noise)


def _check_pair(frame1, frame2, why):
    from .flow import _is_record
    if not (_is_record(frame1) and _is_record(frame2)):
        raise ValueError("frame1 and frame2 must be SHARP records (twistmap.sharp.load): %s"
                         % why)
    if frame1.bz.shape != frame2.bz.shape:
        raise ValueError("the frames have shapes %s and %s" % (frame1.bz.shape, frame2.bz.shape))


def _whole(value, name, least):
    if isinstance(value, bool) or not isinstance(value, (int, np.integer)) or value < least:
        raise ValueError("%s must be a whole number from %d, not %r" % (name, least, value))
    return int(value)


def pair_payload(frame1, frame2, *, window=15, noise=None, seed=0, method="fft", threshold=0,
                 conventions=None):
    """What every realisation of a pair needs, (first, second, settings), checked: the frames'
    fields and noise, the interval from their T_OBS, the spacing, the sums' settings
    (``conventions``: projection and exclude for ``helicity_flux``, its defaults when None)."""
    from .flow import record_interval
    from .maps import METHODS
    _check_pair(frame1, frame2, "the noise is keyed by their T_REC")
    if method not in METHODS:
        raise ValueError("method must be one of %s, not %r" % (", ".join(METHODS), method))
    sigma1, sigma2 = _sigmas(frame1, noise, "frame1"), _sigmas(frame2, noise, "frame2")
    settings = dict(window=_whole(window, "window", 1), seed=_whole(seed, "seed", 0),
                    method=method, dt=record_interval(frame1, frame2),
                    spacing=tuple(frame1.spacing), threshold=threshold,
                    conventions=dict(conventions or {}))
    return _Frame(frame1, sigma1), _Frame(frame2, sigma2), settings


def uncertainty(frame1, frame2, *, window=15, realisations=100, noise=None, seed=0,
                method="fft", threads=None, client=None):
    """The helicity flux of a pair of magnetograms with its Monte Carlo error bar.

    Each realisation adds independent Gaussian noise of the stated sigma to every pixel and
    component of both frames' fields, recomputes the DAVE4VM velocity between them, and sums the
    helicity flux of the time-centred field (``twistmap.helicity_flux`` with its default
    conventions: v perpendicular, the target rule, no threshold). The noise of a frame depends
    only on the seed, the frame's T_REC and the realisation's number (see the module's notes).

    Parameters
    ----------
    frame1, frame2 : SharpRecord
        The earlier and the later record (``twistmap.sharp.load``).
    window : int
        DAVE4VM window in pixels.
    realisations : int
        Number of noisy realisations (from 0).
    noise : float, Quantity, or three of them, optional
        sigma of (bx, by, bz) in G: one level for all three, or (sigma_x, sigma_y, sigma_z),
        each a number or an (ny, nx) image. By default the records' error segments
        (``record.errors``); ValueError when a record has none.
    seed : int
        Seed of the noise (from 0).
    method : str
        Method of the helicity sums: "fft" (approximate, its bound stated by
        ``helicity_flux``) or an exact one.
    threads : int, optional
        Realisations computed at once in this process (each single-threaded); None: one per
        core available. The samples do not depend on it.
    client : distributed.Client, optional
        Spreads the realisations over a dask cluster's workers instead.

    Returns
    -------
    Uncertainty
    """
    payload = pair_payload(frame1, frame2, window=window, noise=noise, seed=seed, method=method)
    count = _whole(realisations, "realisations", 0)
    _threads(threads)
    # The noiseless rate (realisation None) is computed the same way, among the others.
    rows = run_realisations(payload, [None] + list(range(count)), threads=threads, client=client)
    rates, samples = rows[0], rows[1:]
    if noise is None:
        described = "error segments"
    else:
        described = "sigma (x, y, z) = %s G" % (", ".join(
            "image" if np.ndim(s) else "%g" % s for s in payload[0].sigma))
    frames = tuple(str(f.header.get("T_REC", f.time)) if f.header is not None else str(f.time)
                   for f in (frame1, frame2))
    return Uncertainty(rates, samples, payload[2], frames, described)


def sensitivity(frame1, frame2, *, windows=(9, 15, 19, 25), thresholds=(0,), method="fft",
                threads=None):
    """The helicity flux of a pair for each DAVE4VM window and field threshold: the spread of
    the method's own choices, beside the noise's (``uncertainty``).

    Parameters
    ----------
    frame1, frame2 : SharpRecord
        The earlier and the later record (``twistmap.sharp.load``).
    windows : sequence of int
        DAVE4VM windows in pixels.
    thresholds : sequence of float or Quantity
        Field thresholds of the helicity sums in G (|b| above it is admitted).
    method : str
        Method of the helicity sums.
    threads : int, optional
        Threads of the fit and the sums.

    Returns
    -------
    xarray.Dataset
        Along ``window`` and ``threshold`` (G): ``rate``, ``rate_shear``, ``rate_emergence``
        (Mx2 s-1); along ``window``: ``solved_fraction``, the share of pixels with a solved
        velocity. Attributes give the frames, the method and the conventions.
    """
    import astropy.units as u
    import xarray as xr

    from .flow import dave4vm
    from .helicity import helicity_flux
    _check_pair(frame1, frame2, "they give the interval and the spacing")
    windows = [_whole(w, "window", 1) for w in windows]
    levels = [float(t.to_value(u.G)) if is_quantity(t) else float(t) for t in thresholds]
    if not windows or not levels:
        raise ValueError("give at least one window and one threshold")
    if not all(np.isfinite(levels)):
        raise ValueError("thresholds must be finite numbers of G")
    rates = np.full((len(PARTS), len(windows), len(levels)), np.nan)
    solved = np.full(len(windows), np.nan)
    field = [(a + b) / 2 for a, b in ((frame1.bx, frame2.bx), (frame1.by, frame2.by),
                                      (frame1.bz, frame2.bz))]
    flux = None
    for iw, window in enumerate(windows):
        flow = dave4vm(frame1, frame2, window=window, threads=threads)
        solved[iw] = np.count_nonzero(np.isfinite(flow.vx.value)) / flow.vx.size
        for it, level in enumerate(levels):
            flux = helicity_flux(*flow, *field, spacing=frame1.spacing, method=method,
                                 threshold=level * u.G, threads=threads)
            for ip, part in enumerate(PARTS):
                rates[ip, iw, it] = getattr(flux, part).to_value(u.Mx ** 2 / u.s)
    names = {"rate": "helicity flux dH/dt", "rate_shear": "shear term of dH/dt",
             "rate_emergence": "emergence term of dH/dt"}
    data = {part: (("window", "threshold"), rates[ip], {
        "units": "Mx2 s-1", "long_name": names[part]}) for ip, part in enumerate(PARTS)}
    data["solved_fraction"] = ("window", solved, {
        "units": "1", "long_name": "share of the pixels where the DAVE4VM velocity is solved"})
    attrs = {"method": method, "quantity": "literature: helicity flux of the time-centred field"}
    for key in ("projection", "exclude"):
        if flux is not None and getattr(flux, key, None) is not None:
            attrs[key] = str(getattr(flux, key))
    for name, frame in (("frame1", frame1), ("frame2", frame2)):
        header = getattr(frame, "header", None)
        if header is not None and header.get("T_REC"):
            attrs[name] = str(header["T_REC"])
    return xr.Dataset(data, coords={
        "window": ("window", np.array(windows), {"units": "pixel",
                                                 "long_name": "DAVE4VM window width"}),
        "threshold": ("threshold", np.array(levels), {"units": "G",
                                                      "long_name": "field threshold of the sums"})},
        attrs=attrs)


def plot_sensitivity(table, *, ax=None, path=None):
    """The rates of a ``sensitivity`` table against the window, one line per threshold: the
    total solid, shear dashed, emergence dotted. Returns the figure; writes ``path`` when
    given."""
    import matplotlib
    if ax is None:
        import matplotlib.pyplot as plt
        figure, ax = plt.subplots(figsize=(6.4, 4.2))
    else:
        figure = ax.figure
    windows = table["window"].values
    colours = matplotlib.rcParams["axes.prop_cycle"].by_key()["color"]
    for it, level in enumerate(table["threshold"].values):
        colour = colours[it % len(colours)]
        for part, style in (("rate", "-"), ("rate_shear", "--"), ("rate_emergence", ":")):
            label = "%s, |B| > %g G" % (part.replace("rate_", "") if part != "rate" else "total",
                                        level)
            ax.plot(windows, table[part].values[:, it], style, marker="o", color=colour,
                    label=label)
    ax.axhline(0.0, color="0.6", linewidth=0.8)
    ax.set_xlabel("DAVE4VM window (pixels)")
    ax.set_ylabel("dH/dt (Mx$^2$ s$^{-1}$)")
    ax.set_xticks(windows)
    ax.legend(fontsize="small")
    figure.tight_layout()
    if path is not None:
        from ._output import atomic_path
        with atomic_path(path) as temporary:
            figure.savefig(temporary, format="png", dpi=110)  # atomic: the temporary
    return figure


# ---- in a series -------------------------------------------------------------------------------
#: The series' rates whose spread a series gives, in the order of PARTS.
SERIES_RATES = ("helicity_rate", "helicity_rate_shear", "helicity_rate_emergence")

#: The central interval a series gives beside the standard deviation.
SERIES_LEVEL = 0.68


def series_settings(realisations=0, noise=None, windows=None, seed=0):
    """The error settings of a series, checked: realisations (0: none), noise (None: the
    records' error segments; else one level or three, in G), windows (DAVE4VM windows whose
    spread to give, or None), seed."""
    realisations = _whole(realisations, "realisations", 0)
    if noise is not None:
        levels = np.atleast_1d(np.asarray(
            noise.to_value("G") if is_quantity(noise) else noise, dtype=np.float64))
        if levels.ndim != 1 or len(levels) not in (1, 3) or not np.all(np.isfinite(levels)) \
                or np.any(levels < 0):
            raise ValueError("noise is one level or three (sigma_x, sigma_y, sigma_z) in G, "
                             "finite and not negative, not %r" % (noise,))
        noise = tuple(float(v) for v in (levels if len(levels) == 3 else levels.repeat(3)))
    windows = tuple(_whole(w, "window", 1) for w in windows) if windows else None
    return dict(realisations=realisations, noise=noise, windows=windows,
                seed=_whole(seed, "seed", 0))


def series_attributes(settings):
    """The error settings as a series file's global attributes hold them."""
    noise = settings.get("noise")
    return {"realisations": int(settings.get("realisations") or 0),
            "noise_G": "error segments" if noise is None else " ".join("%g" % v for v in noise),
            "seed": int(settings.get("seed") or 0),
            "windows": " ".join(str(w) for w in settings.get("windows") or ()) or "none",
            "induction_limit": float(RESIDUAL_LIMIT)}


def series_variables(settings):
    """(name, units, long_name) of the error variables a pair gives in a series."""
    out = [("induction_correlation", "1", "correlation of dBz/dt with the rate the velocity "
            "predicts, -div_h(Bz v_h - v_z B_h), over the solved pixels (Welsch et al. 2007)"),
           ("induction_residual", "1", "relative residual of the normal induction equation, "
            "||dBz/dt + div_h(Bz v_h - v_z B_h)|| / ||dBz/dt|| over the solved pixels; the pair's "
            "velocity explains no more than no velocity at induction_limit or above")]
    if settings.get("realisations"):
        for name in SERIES_RATES:
            out += [(name + "_std", "Mx2 s-1", "standard deviation of %s over the noise "
                     "realisations" % name),
                    (name + "_lower", "Mx2 s-1", "lower end of the central %g %% interval of %s "
                     "over the noise realisations" % (100 * SERIES_LEVEL, name)),
                    (name + "_upper", "Mx2 s-1", "upper end of the central %g %% interval of %s "
                     "over the noise realisations" % (100 * SERIES_LEVEL, name))]
    if settings.get("windows"):
        out += [("helicity_rate_window_min", "Mx2 s-1", "least helicity_rate over the DAVE4VM "
                 "windows %s" % ", ".join(map(str, settings["windows"]))),
                ("helicity_rate_window_max", "Mx2 s-1", "greatest helicity_rate over the DAVE4VM "
                 "windows %s" % ", ".join(map(str, settings["windows"])))]
    return out


def pair_errors(r1, r2, flow, settings):
    """The error variables of one pair of a series (``series_variables``), and with
    realisations its samples under "samples" (realisations x 3 floats, the order of
    SERIES_RATES). ``flow`` is the pair's DAVE4VM velocity; ``settings`` the series' (window,
    method, threshold, projection, exclude, threads) with the error settings."""
    import astropy.units as u

    from .flow import dave4vm
    from .helicity import helicity_flux
    score = induction_check(r1, r2, flow)
    out = {"induction_correlation": score.correlation,
           "induction_residual": score.relative_residual}
    conventions = {k: settings[k] for k in ("projection", "exclude") if settings.get(k)}
    if settings.get("realisations"):
        payload = pair_payload(r1, r2, window=settings["window"], noise=settings.get("noise"),
                               seed=settings.get("seed", 0), method=settings["method"],
                               threshold=settings.get("threshold", 0), conventions=conventions)
        rows = run_realisations(payload, range(settings["realisations"]),
                                threads=settings.get("threads"))
        for k, name in enumerate(SERIES_RATES):
            out[name + "_std"] = float(np.std(rows[:, k], ddof=1)) if len(rows) > 1 else 0.0
            lower, upper = np.quantile(rows[:, k], [(1 - SERIES_LEVEL) / 2,
                                                    (1 + SERIES_LEVEL) / 2])
            out[name + "_lower"], out[name + "_upper"] = float(lower), float(upper)
        out["samples"] = rows.tolist()
    if settings.get("windows"):
        field = [(a + b) / 2 for a, b in ((r1.bx, r2.bx), (r1.by, r2.by), (r1.bz, r2.bz))]
        rates = []
        for window in settings["windows"]:
            other = dave4vm(r1, r2, window=window, threads=settings.get("threads"))
            flux = helicity_flux(*other, *field, spacing=r1.spacing, method=settings["method"],
                                 threshold=settings.get("threshold", 0),
                                 threads=settings.get("threads"), **conventions)
            rates.append(float(flux.rate.to_value(u.Mx ** 2 / u.s)))
        out["helicity_rate_window_min"], out["helicity_rate_window_max"] = min(rates), max(rates)
    return out


def accumulated_spread(seconds, results, ok, adjacent, accumulate, realisations):
    """The spread of the accumulated helicity of a series: each realisation's rates accumulated
    as the series accumulates its rate (``accumulate(seconds, rates, ok, adjacent)``), then
    their standard deviation and central interval at each pair. Returns {name: (dims, values,
    attrs)} for helicity_accumulated[_shear, _emergence]_std, _lower and _upper, and the samples
    of the rates (time, realisation)."""
    n = len(seconds)
    samples = np.full((len(SERIES_RATES), n, realisations), np.nan)
    for k in range(n):
        rows = results[k].get("samples") if ok[k] else None
        if rows is not None:
            samples[:, k, :] = np.asarray(rows, dtype=np.float64).T
    out = {}
    for part, name in enumerate(SERIES_RATES):
        out[name + "_samples"] = (("time", "realisation"), samples[part], {
            "units": "Mx2 s-1", "long_name": "%s of each noise realisation" % name})
        paths = np.array([accumulate(seconds, samples[part, :, r], ok, adjacent)
                          for r in range(realisations)]).reshape(realisations, n)
        total = name.replace("helicity_rate", "helicity_accumulated")
        with np.errstate(invalid="ignore"):
            spread = np.std(paths, axis=0, ddof=1) if realisations > 1 else np.zeros(n)
            bounds = np.quantile(paths, [(1 - SERIES_LEVEL) / 2, (1 + SERIES_LEVEL) / 2], axis=0)
        spread = np.where(ok, spread, np.nan)
        for suffix, values, what in (
                ("_std", spread, "standard deviation"),
                ("_lower", bounds[0], "lower end of the central %g %% interval"
                 % (100 * SERIES_LEVEL)),
                ("_upper", bounds[1], "upper end of the central %g %% interval"
                 % (100 * SERIES_LEVEL))):
            out[total + suffix] = ("time", values, {
                "units": "Mx2", "long_name": "%s of %s over the noise realisations, each "
                "accumulated as the series accumulates its rate" % (what, total)})
    return out
