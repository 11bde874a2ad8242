"""The API reference check, on a small package written for each case."""
import importlib
import os
import sys
import textwrap

import pytest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir))
from checkReference import missing_names  # noqa: E402

PACKAGE_INIT = '''
"""A package."""
from .core import run, Plan
from . import extra
__version__ = "1.0"
__all__ = ["run", "Plan", "extra", "__version__"]
'''
CORE = '''
"""Core."""
import os.path
from os.path import join


def run():
    """Runs."""


class Plan:
    """A plan."""


def helper():
    """Helps."""


def _private():
    pass
'''
EXTRA = '''
"""Extra."""


def bare():
    pass


class Inherits(dict):
    pass
'''


@pytest.fixture
def package(tmp_path, monkeypatch):
    root = tmp_path / "fakepkg"
    root.mkdir()
    for name, text in (("__init__", PACKAGE_INIT), ("core", CORE), ("extra", EXTRA),
                       ("_hidden", '"""Hidden."""\ndef secret():\n    pass\n')):
        (root / (name + ".py")).write_text(textwrap.dedent(text))
    monkeypatch.syspath_prepend(str(tmp_path))
    yield importlib.import_module("fakepkg")
    for name in [n for n in sys.modules if n == "fakepkg" or n.startswith("fakepkg.")]:
        del sys.modules[name]


EVERYTHING = {"fakepkg.run", "fakepkg.Plan", "fakepkg.__version__", "fakepkg.core",
              "fakepkg.core.helper", "fakepkg.extra", "fakepkg.extra.bare",
              "fakepkg.extra.Inherits"}


@pytest.mark.parametrize("documented, expected", [
    # Names documented under the package's name or the module's both count; re-exported and
    # imported names, private modules and private names are not asked for.
    (EVERYTHING, ["fakepkg.extra.bare", "fakepkg.extra.Inherits"]),
    (EVERYTHING - {"fakepkg.run"} | {"fakepkg.core.run"},
     ["fakepkg.extra.bare", "fakepkg.extra.Inherits"]),
    (EVERYTHING - {"fakepkg.core.helper", "fakepkg.__version__", "fakepkg.extra"},
     ["fakepkg.extra", "fakepkg.__version__", "fakepkg.core.helper", "fakepkg.extra.bare",
      "fakepkg.extra.Inherits"]),
])
def test_reports_names_missing_or_without_docstring(package, documented, expected):
    missing = missing_names(package, documented)
    assert [name for name, _ in missing] == expected
    reasons = dict(missing)
    # In the inventory but without a docstring of their own (a class inheriting dict's does not
    # count).
    for name in ("fakepkg.extra.bare", "fakepkg.extra.Inherits"):
        assert reasons[name] == "in the reference without a docstring"


def test_a_name_listed_in_all_but_absent_is_reported(package):
    package.__all__ = package.__all__ + ["gone"]
    assert ("fakepkg.gone", "listed in __all__ but not defined") in missing_names(
        package, EVERYTHING)


def test_a_module_with_all_is_asked_for_its_all_only(package):
    extra = sys.modules["fakepkg.extra"]
    extra.__all__ = ["Inherits"]
    missing = [name for name, _ in missing_names(package, EVERYTHING - {"fakepkg.extra.bare"})]
    assert missing == ["fakepkg.extra.Inherits"]
