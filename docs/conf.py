"""Sphinx configuration of the manual.

The API reference is made from the docstrings of the package as built: the compiled module
twistmap._core must be importable (PYTHONPATH=<build>/python:python). Nothing is fetched while
the manual builds: no intersphinx, and the gallery links only to this manual.
"""

import os
import shutil
import sys

here = os.path.dirname(os.path.abspath(__file__))
top = os.path.dirname(here)
sys.path.insert(0, os.path.join(here, "_ext"))
from galleryfigures import package_figures  # noqa: E402

with open(os.path.join(top, "VERSION")) as stream:
    release = stream.read().strip()
version = release
project = "twistMap"
author = "the twistMap developers"
copyright = "the twistMap developers, MIT licence"

extensions = [
    "sphinx.ext.autodoc",
    "sphinx.ext.mathjax",
    "numpydoc",
    "myst_parser",
    "sphinx_gallery.gen_gallery",
    "apipages",
]

source_suffix = {".rst": "restructuredtext", ".md": "markdown"}
root_doc = "index"
exclude_patterns = ["_build", "**/README.md", "examples/*.py", "api/generated/*.inc"]
templates_path = []
nitpicky = False

# Markdown pages: ``(label)=`` targets and {ref}/{doc} roles, headings as link targets.
myst_heading_anchors = 3

# numpydoc formats the docstrings; the class pages list their members through autodoc, so
# numpydoc's own member tables (which need autosummary stubs) are off.
numpydoc_show_class_members = False
numpydoc_class_members_toctree = False
numpydoc_xref_param_type = False
autodoc_member_order = "bysource"
autodoc_typehints = "none"

# The gallery runs every script at every build; pages of scripts that are gone go with them.
shutil.rmtree(os.path.join(here, "auto_examples"), ignore_errors=True)
sphinx_gallery_conf = {
    "examples_dirs": "examples",
    "gallery_dirs": "auto_examples",
    "filename_pattern": r"/plot_",
    # Every script runs at every build, and a failing one fails the build.
    "abort_on_example_error": True,
    "run_stale_examples": True,
    "download_all_examples": False,
    "reference_url": {},
    "backreferences_dir": None,
    # pyplot's figures, and those the package returns (made without pyplot).
    "image_scrapers": ("matplotlib", package_figures),
    "matplotlib_animations": False,
    "remove_config_comments": True,
}

html_theme = "alabaster"
html_title = "twistMap %s" % release
html_static_path = []
html_theme_options = {"description": "field-line winding and helicity flux", "fixed_sidebar": True}
