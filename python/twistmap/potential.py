"""The horizontal field at z = 0 of the potential field that matches a vertical field.

The potential field above the surface is B = -grad(phi) with phi harmonic and decaying upward; in
Fourier space its horizontal part at z = 0 is  Bh^(k) = -i k Bz^(k) / |k|.  The bz image is zero
padded (``pad`` times its size on each axis) so that the periodic transform does not wrap the
field of one edge onto the other; the k = 0 mode (it carries no horizontal field) and the Nyquist
lines are set to 0. Non-finite pixels count as 0. The pixel size does not enter: k / |k| is
scale free.
"""

import os

import numpy as np

from .units import is_quantity


def potential_field(bz, pad=4):
    """(bxpot, bypot): the horizontal components at z = 0 of the potential field whose vertical
    component at z = 0 is ``bz``.

    Parameters
    ----------
    bz : array_like, shape (ny, nx)
        Vertical field indexed [j, i]; a Quantity gives Quantities in its unit.
    pad : int
        Zero padding factor per axis, at least 1 (4 by default).

    Returns
    -------
    bxpot, bypot : ndarray, shape (ny, nx)
        The inputs ``bxpot``, ``bypot`` of ``winding_maps`` for the potential-referenced maps.
    """
    unit = bz.unit if is_quantity(bz) else None
    image = np.asarray(bz.value if unit is not None else bz, dtype=np.float64)
    if image.ndim != 2 or min(image.shape) < 1:
        raise ValueError("bz must be a two-dimensional (ny, nx) array, not of shape %s"
                         % (image.shape,))
    if isinstance(pad, bool) or int(pad) != pad or pad < 1:
        raise ValueError("pad must be a whole number from 1, not %r" % (pad,))
    _check_memory(image.shape, int(pad))
    # The transform runs on the [i, j] table (x first), the layout it has always used, so that
    # its doubles do not depend on which order the caller's array is in.
    bx, by = _horizontal(image.T, int(pad))
    bx, by = np.ascontiguousarray(bx.T), np.ascontiguousarray(by.T)
    if unit is not None:
        return bx * unit, by * unit
    return bx, by


#: Bytes per cell of the padded grid at the transform's peak: the padded image, its spectrum,
#: the wave numbers' magnitude, the two horizontal spectra, a temporary of their products and
#: an inverse transform (8 + 16 + 8 + 16 + 16 + 16 + 16 = 96, counted as 112 for numpy's own).
PADDED_CELL_BYTES = 112


def _check_memory(shape, pad):
    """ValueError, as the programs' size check, when the padded transform needs more memory
    than this process may use."""
    needed = float(PADDED_CELL_BYTES) * (pad * shape[0]) * (pad * shape[1])
    try:
        from . import _core
        usable, source = _core.usableMemory()
        text = _core.formatBytes
    except ImportError:
        # Without the compiled module (tools/potentialField.py needs only numpy): physical
        # memory and the address-space limit.
        import resource
        usable = float(os.sysconf("SC_PHYS_PAGES") * os.sysconf("SC_PAGE_SIZE"))
        source = "physical memory"
        limit = resource.getrlimit(resource.RLIMIT_AS)[0]
        if limit != resource.RLIM_INFINITY and limit < usable:
            usable, source = float(limit), "address-space limit"
        text = "%.0f bytes".__mod__
    if usable > 0 and needed > usable:
        raise ValueError("pad %d on a %d x %d image needs about %s, more than the %s of the %s"
                         % (pad, shape[1], shape[0], text(needed), text(usable), source))


def _horizontal(bz, pad):
    nx, ny = bz.shape
    px, py = pad * nx, pad * ny
    padded = np.zeros((px, py))
    padded[:nx, :ny] = np.nan_to_num(bz, nan=0.0, posinf=0.0, neginf=0.0)
    spectrum = np.fft.fft2(padded)
    kx = np.fft.fftfreq(px)[:, None]
    ky = np.fft.fftfreq(py)[None, :]
    k = np.sqrt(kx * kx + ky * ky)
    k[0, 0] = 1.0
    bx_hat = -1j * kx / k * spectrum
    by_hat = -1j * ky / k * spectrum
    for hat in (bx_hat, by_hat):
        hat[0, 0] = 0.0
        if px % 2 == 0:
            hat[px // 2, :] = 0.0
        if py % 2 == 0:
            hat[:, py // 2] = 0.0
    bx = np.real(np.fft.ifft2(bx_hat))[:nx, :ny]
    by = np.real(np.fft.ifft2(by_hat))[:nx, :ny]
    return bx, by
