"""A gallery scraper for the figures the package returns.

``twistmap.plot`` and its siblings build a ``matplotlib.figure.Figure`` without pyplot, so that
they never open a window; the gallery's own scraper sees only pyplot's figures. This one saves
every Figure a script's namespace holds after each code block, once, in the order met.
"""

from sphinx_gallery.scrapers import figure_rst


def package_figures(block, block_vars, gallery_conf):
    from matplotlib.figure import Figure
    saved = block_vars.setdefault("twistmap_saved_figures", set())
    paths = []
    figures = [value for value in block_vars["example_globals"].values()
               if isinstance(value, Figure) and id(value) not in saved]
    for figure, path in zip(figures, block_vars["image_path_iterator"]):
        figure.savefig(path, dpi=100)
        saved.add(id(figure))
        paths.append(path)
    return figure_rst(paths, gallery_conf["src_dir"]) if paths else ""
