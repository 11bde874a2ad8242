"""Checks that every public name of twistmap is in the built API reference, with a docstring.

usage: checkReference.py <html folder>   (the Sphinx HTML build; reads its objects.inv)

Public names are read from the package as imported now: its ``__all__``, and the functions and
classes defined in each public submodule (no leading underscore). A name counts as documented
when the reference's inventory holds it under its package name (``twistmap.winding_maps``) or
its module's (``twistmap.maps.winding_maps``), and, for functions, classes and modules, when it
has a docstring of its own (not one inherited from a base class). Exit status 1 with one line
per missing name.
"""

import importlib
import inspect
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "_ext"))
from apipages import defined_here, public_modules  # noqa: E402


def documented_names(inventory_path):
    """Every Python object name of a Sphinx inventory (objects.inv)."""
    from sphinx.util.inventory import InventoryFile
    with open(inventory_path, "rb") as stream:
        inventory = InventoryFile.load(stream, "", lambda base, name: name)
    return {name for kind, entries in inventory.items() if kind.startswith("py:")
            for name in entries}


def _names_of(value, package, public_name):
    """Names under which a reference may hold ``value``."""
    names = {public_name}
    if inspect.ismodule(value):
        names.add(value.__name__)
    elif hasattr(value, "__module__") and hasattr(value, "__qualname__"):
        names.add("%s.%s" % (value.__module__, value.__qualname__))
    for name in getattr(package, "__all__", []):
        if getattr(package, name, None) is value:
            names.add("%s.%s" % (package.__name__, name))
    return names


def missing_names(package, documented):
    """(public name, reason) of every public name of ``package`` the reference lacks."""
    wanted = []
    for name in getattr(package, "__all__", []):
        if not hasattr(package, name):
            wanted.append(("%s.%s" % (package.__name__, name), None, "listed in __all__ but "
                           "not defined"))
            continue
        wanted.append(("%s.%s" % (package.__name__, name), getattr(package, name), None))
    for module_name in public_modules(package):
        module = importlib.import_module("%s.%s" % (package.__name__, module_name))
        wanted.append((module.__name__, module, None))
        for name in defined_here(module):
            wanted.append(("%s.%s" % (module.__name__, name), getattr(module, name), None))

    missing, seen = [], set()
    for public_name, value, reason in wanted:
        if public_name in seen:
            continue
        seen.add(public_name)
        if reason:
            missing.append((public_name, reason))
        elif not _names_of(value, package, public_name) & documented:
            missing.append((public_name, "not in the API reference"))
        elif (inspect.ismodule(value) or inspect.isfunction(value) or inspect.isclass(value)) \
                and not (value.__doc__ or "").strip():
            missing.append((public_name, "in the reference without a docstring"))
    return missing


def main(argv):
    if len(argv) != 2:
        print(__doc__.strip().splitlines()[2], file=sys.stderr)
        return 2
    inventory = os.path.join(argv[1], "objects.inv")
    if not os.path.isfile(inventory):
        print("checkReference: no %s: build the HTML manual first" % inventory, file=sys.stderr)
        return 2
    package = importlib.import_module("twistmap")
    missing = missing_names(package, documented_names(inventory))
    for name, reason in missing:
        print("%s: %s" % (name, reason))
    if missing:
        print("checkReference: %d public names undocumented; give each a docstring (the "
              "reference is made from the docstrings, docs/_ext/apipages.py)" % len(missing))
        return 1
    print("checkReference: every public name of twistmap is in the reference")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
