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

Methods: DAVE4VM, Schuck (2008, ApJ 683, 1134); the helicity flux density and its shear and
emergence terms, Liu & Schuck (2012, ApJ 761, 105); the Monte Carlo over the field errors as
Liu & Schuck (2012) and Kazachenko et al. (2014, ApJ 795, 17) apply it to HMI data.
"""

import hashlib
import os

import numpy as np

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
                         threshold=settings.get("threshold", 0), threads=1)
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


def pair_payload(frame1, frame2, *, window=15, noise=None, seed=0, method="fft", threshold=0):
    """What every realisation of a pair needs, (first, second, settings), checked: the frames'
    fields and noise, the interval from their T_OBS, the spacing, the sums' settings."""
    from .flow import record_interval
    from .maps import METHODS
    _check_pair(frame1, frame2, "the noise is keyed by their T_REC")
    if method not in METHODS:
        raise ValueError("method must be one of %s, not %r" % (", ".join(METHODS), method))
    sigma1, sigma2 = _sigmas(frame1, noise, "frame1"), _sigmas(frame2, noise, "frame2")
    settings = dict(window=_whole(window, "window", 1), seed=_whole(seed, "seed", 0),
                    method=method, dt=record_interval(frame1, frame2),
                    spacing=tuple(frame1.spacing), threshold=threshold)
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
            figure.savefig(temporary, format="png", dpi=110)
    return figure
