"""The Python snippets of the README and of the manual's Python and field-line pages run as they
stand, in order, in one namespace (each builds on the ones before it), from a folder that sees the
checkout's examples and keeps what they write."""
import os
import re
import warnings

import pytest

from conftest import SOURCE

PAGES = ("README.md", os.path.join("docs", "python.md"), os.path.join("docs", "fieldlines.md"))


def snippets():
    found = []
    for page in PAGES:
        with open(os.path.join(SOURCE, page)) as stream:
            text = stream.read()
        found += [("%s line %d" % (page, text[:m.start()].count("\n") + 2), m.group(1))
                  for m in re.finditer(r"^```python\n(.*?)^```", text, re.S | re.M)]
    return found


def test_readme_python_snippets_run(tmp_path, monkeypatch):
    pytest.importorskip("xarray")
    found = snippets()
    assert found, "the README and the Python guide hold no Python snippet"
    examples = os.path.join(SOURCE, "examples")
    # The folders of the checkout the snippets read from (their file names may be templates).
    needed = {os.path.dirname(p) or p
              for _, code in found for p in re.findall(r'"(examples/[^"]*)', code)}
    missing = sorted(p for p in needed if not os.path.isdir(os.path.join(SOURCE, p)))
    if missing:
        pytest.skip("the data the snippets read is not in the checkout: %s"
                    % ", ".join(missing))
    os.symlink(examples, tmp_path / "examples")
    monkeypatch.chdir(tmp_path)
    namespace = {}
    with warnings.catch_warnings():
        # The records' own warnings (missing pixels) are the snippets' to show, not faults.
        warnings.simplefilter("ignore", UserWarning)
        for place, code in found:
            try:
                exec(compile(code, place, "exec"), namespace)
            except Exception as problem:
                pytest.fail("the snippet at %s fails: %s: %s"
                            % (place, type(problem).__name__, problem))
    written = sorted(os.listdir(tmp_path))
    assert "series.pdf" in written and "flux.png" in written, written
