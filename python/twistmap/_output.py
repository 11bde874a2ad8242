"""Every file the package writes goes through here, to the programs' atomic writer (the binding's
``outputFile``): written beside its target and renamed over it once complete, or written in place
when the target is a device or a FIFO; links followed, an existing file's mode kept, a read-only
file, a folder, a missing folder and a NUL byte refused. There is no second writer in Python.

Writers that take a path (astropy, xarray, matplotlib) write into the path ``atomic_path``
yields; commands call ``check_outputs`` with every input and output before any work.
"""

import contextlib
import os
import tempfile


def _core():
    from .maps import native
    return native()


def check_path(path, name="path"):
    """``path`` as a str (a path-like or bytes converted); ValueError naming ``name`` when it
    holds a NUL byte, which the system would take as the end of the name."""
    try:
        text = os.fsdecode(os.fspath(path))
    except TypeError:
        raise ValueError("%s must be a path, not %r" % (name, path)) from None
    if "\0" in text:
        raise ValueError("%s %r holds a NUL byte" % (name, text))
    return text


@contextlib.contextmanager
def atomic_path(target):
    """Yields the path to write ``target``'s new content to, and makes it the target's when the
    block ends without an exception; an exception (KeyboardInterrupt among them) removes it and
    leaves the target as it was.

    ``target`` is a path or path-like. OSError when it cannot be written (read-only, a folder,
    a missing folder, ...), ValueError when it holds a NUL byte, both before the block runs.

    Example::

        with atomic_path("out.fits") as path:
            hdus.writeto(path, overwrite=True)  # the atomic file's temporary
    """
    core = _core()
    output = core.outputFile(check_path(target, "the output"))
    try:
        if not output.direct:
            yield output.path
        else:
            # A device or a FIFO is written in place, but a writer given its path might read or
            # reopen it (astropy reads a file's first bytes): the writer fills a staging file in
            # the temporary folder, itself one of the writer's temporary files, whose bytes are
            # then written to the target.
            staging = core.outputFile(os.path.join(tempfile.gettempdir(), "twistmap-staging"))
            try:
                yield staging.path
                with open(staging.path, "rb") as stream:
                    for chunk in iter(lambda: stream.read(1 << 20), b""):
                        output.write(chunk)
            finally:
                staging.discard()
    except BaseException:
        output.discard()
        raise
    output.commit()


def _pairs(named):
    return [(label, check_path(path, label)) for label, path in named if path is not None]


def check_outputs(outputs, inputs=()):
    """Checks a command's or function's outputs before any work.

    Parameters
    ----------
    outputs, inputs : sequence of (label, path)
        Each file with the name it is known by in messages (``"--fits"``, ``"the Br segment"``);
        pairs whose path is None are skipped.

    Raises
    ------
    ValueError
        A path holding a NUL byte, an output that is one of the inputs (the same file through
        any link) or another output (the same file, or the same new name in the same folder).
    OSError
        An output that could not be written: its folder is missing or not writable, it is a
        folder or a read-only file.
    """
    outputs, inputs = _pairs(outputs), _pairs(inputs)
    core = _core()
    for k, (label, path) in enumerate(outputs):
        for other_label, other in inputs:
            if core.sameOutputTarget(path, other):
                raise ValueError("the output %s '%s' is the input %s '%s'"
                                 % (label, path, other_label, other))
        for other_label, other in outputs[:k]:
            if core.sameOutputTarget(path, other):
                raise ValueError("the outputs %s '%s' and %s '%s' are the same file"
                                 % (other_label, other, label, path))
    for label, path in outputs:
        try:
            core.checkOutput(path)
        except OSError as problem:
            raise OSError("%s: %s" % (label, problem)) from None
