"""twistmap: maps of field-line winding and helicity flux from photospheric magnetograms.

Five lines from a SHARP record to a map, its totals and a picture::

    import twistmap
    record = twistmap.sharp.load("hmi.sharp_cea_720s.6060.20151030_000000_TAI.Br.fits",
                                 velocity=["vx.txt", "vy.txt", "vz.txt"])
    maps = twistmap.winding_maps(*record.velocity, record.bx, record.by, record.bz,
                                 spacing=record.spacing, threshold=50)
    print(maps.rates["helicity_footpoint"].to("Mx2 / s"))
    twistmap.plot(maps, which=["bz", "helicity_footpoint"], path="map.png")

Arrays are (ny, nx) images indexed [j, i], as FITS and numpy hold them. The sweeps are the
programs' engines (``twistmap._core``); ``maps.write`` writes the programs' map file.
"""

import os
import pkgutil

# Threads that wait between parallel steps sleep at once instead of spinning on a core (the
# programs do the same, host/waitPolicy.cpp). The OpenMP runtime reads this when the compiled
# module loads it, so it is set first; a wait policy the user chose is kept.
if not any(name in os.environ for name in ("OMP_WAIT_POLICY", "GOMP_SPINCOUNT", "KMP_BLOCKTIME")):
    os.environ["OMP_WAIT_POLICY"] = "passive"

# A build tree keeps the compiled module in a folder of its own (<build>/python/twistmap):
# every twistmap folder on the path belongs to this package.
__path__ = pkgutil.extend_path(__path__, __name__)

from . import columns, sharp  # noqa: E402
from .maps import WindingMaps, read_map, read_table, winding_maps  # noqa: E402
from .helicity import HelicityFlux, helicity_flux  # noqa: E402
from . import field3d  # noqa: E402
from .field3d import helicity_flux_connectivity  # noqa: E402
from .potential import potential_field  # noqa: E402
from .flow import dave4vm  # noqa: E402
# The modules are plotting and timeseries, so that the functions twistmap.plot and
# twistmap.series hide no module of their name.
from .plotting import plot, plot_flux, plot_series  # noqa: E402
from .timeseries import series  # noqa: E402
# The catalogue of many HARPs lives in the module harps, so that the function twistmap.catalog
# hides no module of its name.
from .harps import catalog  # noqa: E402

# The name the documentation has always given the series picture.
series.plot_series = plot_series


def _version():
    try:
        from ._core import __version__ as built
    except ImportError:
        built = ""
    return built or "unknown"


__version__ = _version()

__all__ = ["HelicityFlux", "WindingMaps", "catalog", "columns", "dave4vm", "field3d",
           "helicity_flux",
           "helicity_flux_connectivity", "plot", "plot_flux", "plot_series",
           "potential_field", "read_map", "read_table", "series", "sharp", "winding_maps",
           "__version__"]

# The velocity's induction score and the error bars of the helicity flux.
from .induction import induction_check  # noqa: E402
from .errorbars import Uncertainty, plot_sensitivity, sensitivity, uncertainty  # noqa: E402

__all__ += ["Uncertainty", "induction_check", "plot_sensitivity", "sensitivity", "uncertainty"]
