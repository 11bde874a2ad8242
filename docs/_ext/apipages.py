"""Writes the API reference's pages from the package as it is imported at build time.

One page per public submodule of ``twistmap`` (``api/generated/twistmap.<name>.rst``, an
``automodule`` with its members) and ``api/generated/toplevel.inc``, which the reference's index
includes: the names of ``twistmap.__all__``, each documented once under its package name, unless
that name is also a submodule's (``twistmap.plot`` the function and ``twistmap.plot`` the module);
then it is documented on its module's page and linked from the index. A new module or a renamed
one needs no edit here; a public name without a docstring is caught by ``checkReference.py``.
"""

import importlib
import inspect
import os
import pkgutil
import re

PACKAGE = "twistmap"


def public_modules(package):
    """Names of the package's public submodules (no leading underscore, not ``__main__``)."""
    return sorted(info.name for info in pkgutil.iter_modules(package.__path__)
                  if not info.name.startswith("_"))


def defined_here(module):
    """The module's public functions and classes defined in it: those of its ``__all__`` when it
    has one (as autodoc documents it), else every name without a leading underscore."""
    names = getattr(module, "__all__", None)
    if names is None:
        names = [name for name in vars(module) if not name.startswith("_")]
    found = []
    for name in names:
        value = getattr(module, name, None)
        if not (inspect.isfunction(value) or inspect.isclass(value)):
            continue
        if getattr(value, "__module__", None) == module.__name__:
            found.append(name)
    return found


def _top_level(package, modules):
    """(documented at the top, linked to their module page, modules, data) of ``__all__``."""
    documented, linked, listed_modules, data = [], [], [], []
    module_names = {"%s.%s" % (PACKAGE, name) for name in modules}
    for name in getattr(package, "__all__", []):
        value = getattr(package, name)
        full = "%s.%s" % (PACKAGE, name)
        if inspect.ismodule(value):
            listed_modules.append(value.__name__)
        elif inspect.isfunction(value) or inspect.isclass(value):
            (linked if full in module_names else documented).append((name, value))
        else:
            data.append((name, value))
    return documented, linked, listed_modules, data


def _role(value):
    return "class" if inspect.isclass(value) else "func"


def _write_if_changed(path, text):
    old = None
    if os.path.exists(path):
        with open(path, encoding="utf-8") as stream:
            old = stream.read()
    if old != text:
        with open(path, "w", encoding="utf-8") as stream:
            stream.write(text)


def write_pages(folder):
    """Writes the generated pages into ``folder``; removes pages of modules that are gone."""
    package = importlib.import_module(PACKAGE)
    modules = public_modules(package)
    documented, linked, listed_modules, data = _top_level(package, modules)
    at_top = {id(value): name for name, value in documented}
    os.makedirs(folder, exist_ok=True)

    lines = []
    if documented:
        lines += ["Functions and classes", "---------------------", ""]
        for name, value in documented:
            if inspect.isclass(value):
                lines += [".. autoclass:: %s.%s" % (PACKAGE, name), "   :members:", ""]
            else:
                lines += [".. autofunction:: %s.%s" % (PACKAGE, name), ""]
    if linked:
        lines += ["Names that share their module's name", "------------------------------------",
                  ""]
        for name, value in linked:
            target = "%s.%s" % (value.__module__, value.__qualname__)
            lines += ["- ``%s.%s``: :%s:`%s`" % (PACKAGE, name, _role(value), target)]
        lines += [""]
    if listed_modules:
        lines += ["Modules in the package's namespace", "----------------------------------", ""]
        lines += ["- :mod:`%s`" % name for name in listed_modules] + [""]
    for name, value in data:
        lines += [".. py:data:: %s" % name, "   :module: %s" % PACKAGE, "",
                  "   A value of the package: ``%r``." % (value,), ""]
    _write_if_changed(os.path.join(folder, "toplevel.inc"), "\n".join(lines))

    wanted = set()
    for name in modules:
        full = "%s.%s" % (PACKAGE, name)
        module = importlib.import_module(full)
        elsewhere = [n for n in defined_here(module) if id(getattr(module, n)) in at_top]
        page = [full, "=" * len(full), "", ".. automodule:: %s" % full, "   :members:"]
        if elsewhere:
            page += ["   :exclude-members: %s" % ", ".join(elsewhere), "",
                     "Documented with the package: %s." % ", ".join(
                         ":%s:`%s.%s`" % (_role(getattr(module, n)), PACKAGE, at_top[
                             id(getattr(module, n))]) for n in elsewhere)]
        page += [""]
        path = os.path.join(folder, full + ".rst")
        wanted.add(os.path.basename(path))
        _write_if_changed(path, "\n".join(page))
    for stale in os.listdir(folder):
        if stale.endswith(".rst") and stale not in wanted:
            os.remove(os.path.join(folder, stale))


# Spans where a bar stays as written: inline literals, roles (``:math:`|b|```), interpreted text.
_LITERAL_SPAN = re.compile(r"(``.+?``|:[\w:.-]+:`[^`]*`|`[^`]*`)")
_BAR = re.compile(r"(?<!\\)\|")


def escape_magnitudes(lines):
    """Escapes the bars of ``|x|`` and ``||x||`` (a magnitude or a norm, as the docstrings write
    them) outside literals, in place.

    Docstrings are plain text to their readers, where ``|b|`` is the field's magnitude; to
    reStructuredText it would be a substitution. Literal blocks (after ``::``), doctest lines,
    inline literals and roles are left as they are, and so are the lines of tables (a row between
    two ``|``, a rule starting with ``+-`` or ``+=``).
    """
    literal_indent = None
    for k, line in enumerate(lines):
        stripped = line.lstrip()
        indent = len(line) - len(stripped)
        if literal_indent is not None:
            if not stripped or indent > literal_indent:
                continue
            literal_indent = None
        table = stripped.startswith(("+-", "+=")) or (
            len(stripped) > 1 and stripped[0] == "|" and stripped.rstrip()[-1] == "|")
        if table or stripped.startswith((">>>", "...")):
            continue
        parts = _LITERAL_SPAN.split(line)
        lines[k] = "".join(part if n % 2 else _BAR.sub(r"\\|", part)
                           for n, part in enumerate(parts))
        if stripped.endswith("::"):
            literal_indent = indent


def _process_docstring(app, what, name, obj, options, lines):
    escape_magnitudes(lines)


def _builder_inited(app):
    write_pages(os.path.join(app.srcdir, "api", "generated"))


def setup(app):
    app.connect("builder-inited", _builder_inited)
    # After numpydoc (priority 500) has read the sections.
    app.connect("autodoc-process-docstring", _process_docstring, priority=600)
    return {"parallel_read_safe": True, "parallel_write_safe": True}
