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

import matplotlib.pyplot as plt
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
# The three maps, on one symmetric colour scale (the 99th percentile of the magnitude of G),
# with contours of bz at -500 G (dashed) and +500 G (solid).
maps = [("G_θ", flux.density), ("shear", flux.density_shear),
        ("emergence", flux.density_emergence)]
limit = np.nanpercentile(np.abs(flux.density.value), 99)
dx, dy = (s.to_value("Mm") for s in flux.spacing)
ny, nx = flux.shape
extent = (0, nx * dx, 0, ny * dy)
figure, axes = plt.subplots(1, 3, figsize=(13, 3.4), constrained_layout=True)
for ax, (title, density) in zip(axes, maps):
    image = ax.imshow(density.value, origin="lower", extent=extent, cmap="RdBu_r",
                      vmin=-limit, vmax=limit)
    ax.contour(b[2].value, levels=[-500, 500], colors="k", linewidths=0.6,
               linestyles=["dashed", "solid"], extent=extent)
    ax.set_title("%s (%.3g Mx² s⁻¹)" % (title, np.nansum(density.value) * area.value))
    ax.set_xlabel("x (Mm)")
axes[0].set_ylabel("y (Mm)")
figure.colorbar(image, ax=axes, label="Mx² cm⁻² s⁻¹", shrink=0.9)
