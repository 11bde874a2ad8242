"""
The helicity flux of a SHARP pair, with its shear and emergence terms
=====================================================================

The literature's road: the helicity flux density G_θ of Pariat et al. (2005), with the velocity
perpendicular to the field and the split of Liu & Schuck (2012) into a shear term
(m = bz v_h) and an emergence term (m = -v_z b_h). The velocities are DAVE4VM's
(Schuck 2008) between two records of active region 6060 bundled in ``examples/sharp-6060/``,
720 s apart; the field is the mean of the two records.
"""
import os

import numpy as np

import twistmap

folder = os.path.join(os.getcwd(), os.pardir, os.pardir, "examples", "sharp-6060")
name = os.path.join(folder, "hmi.sharp_cea_720s.6060.20151030_%s_TAI")
first, second = (twistmap.sharp.load(name % t) for t in ("000000", "001200"))
v = twistmap.dave4vm(first, second, window=15)
b = [(p + q) / 2 for p, q in zip((first.bx, first.by, first.bz),
                                 (second.bx, second.by, second.bz))]
flux = twistmap.helicity_flux(*v, *b, spacing=first.spacing)
print(flux)
print(flux.describe())

# %%
# Footpoints with a missing field or an unsolved velocity (the fit's border, weak and singular
# windows) are left out of every sum, and their densities are NaN; nothing enters as zero. The
# rate is the sum of the densities times the cell area, and the sum of its two terms.
print("admitted: %d of %d footpoints" % (flux.admitted.sum(), flux.admitted.size))
area = (flux.spacing[0] * flux.spacing[1]).to("cm2")
print("sum of G dA:", (np.nansum(flux.density) * area).to("Mx2 / s"))
print("dH/dt:", flux.rate, "= shear", flux.rate_shear, "+ emergence", flux.rate_emergence)
assert abs((flux.rate_shear + flux.rate_emergence - flux.rate) / flux.rate) < 1e-12

# %%
# The field and the three maps, drawn by ``twistmap.plot_flux``: a diverging colour scale centred
# on zero, limits at the 99th percentile of each map's magnitude, contours of both polarities of
# bz, longitude and latitude from the record's WCS (``header=``).
figure = twistmap.plot_flux(flux, which=("bz", "density", "density_shear", "density_emergence"),
                            bz=b[2], header=first.header, dpi=100)
