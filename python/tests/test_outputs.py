"""Every writer of the package against one table of output paths: the rules of the programs'
atomic writer (links followed, devices and FIFOs written in place, modes kept, read-only,
folders, missing folders and NUL bytes refused, nothing left behind), and each command's outputs
checked against its inputs and each other before any work."""
import os
import stat
import threading
import warnings

import numpy as np
import pytest

import twistmap
from twistmap.__main__ import main
from conftest import write_sharp_record

ROOT = os.geteuid() == 0


@pytest.fixture(scope="module")
def maps():
    rng = np.random.default_rng(3)
    return twistmap.winding_maps(*(rng.normal(size=(6, 7)) for _ in range(6)), spacing=1.0)


def _connectivity_picture(path):
    from twistmap import field3d
    z, y, x = np.mgrid[0:4, 0:6, 0:7].astype(float)
    cube = field3d.from_arrays(0.1 * np.ones_like(x), 0.2 * np.ones_like(x), 1.0 + 0.1 * x, 1.0)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", UserWarning)  # a uniform bz has no contour levels
        field3d.connectivity(cube, threshold=0.5).plot(path=path)


# Each writer: (name, function writing its output to a path).
WRITERS = [
    ("maps.write", lambda maps, path: maps.write(path)),
    ("maps.write_fits", lambda maps, path: maps.write_fits(path)),
    ("plot", lambda maps, path: twistmap.plot(maps, path=path)),
    ("field3d plot", lambda maps, path: _connectivity_picture(path)),
]


def _fifo_reader(path, received):
    def read():
        with open(path, "rb") as stream:
            received.append(stream.read())
    thread = threading.Thread(target=read, daemon=True)
    thread.start()
    return thread


def _leftovers(folder):
    return [n for n in os.listdir(folder) if ".partial-" in n]


# Each case: (name, set-up returning (target, what to check)); outcomes "written", "refused".
def _new(tmp):
    return str(tmp / "new.out"), "written"


def _existing_mode(tmp):
    path = tmp / "old.out"
    path.write_text("earlier\n")
    path.chmod(0o640)
    return str(path), "written"


def _symlink(tmp):
    (tmp / "real").mkdir()
    os.symlink("real/target.out", tmp / "link.out")
    return str(tmp / "link.out"), "written"


def _read_only(tmp):
    path = tmp / "ro.out"
    path.write_text("kept\n")
    path.chmod(0o444)
    return str(path), "written" if ROOT else "refused"


CASES = [
    ("new file", _new),
    ("existing file keeps its mode", _existing_mode),
    ("symbolic link followed", _symlink),
    ("read-only file", _read_only),
    ("FIFO written in place", lambda tmp: (os.mkfifo(tmp / "fifo") or str(tmp / "fifo"),
                                           "written")),
    ("character device written in place", lambda tmp: ("/dev/null", "written")),
    ("missing folder", lambda tmp: (str(tmp / "none" / "x.out"), "refused")),
    ("folder", lambda tmp: (str(tmp), "refused")),
    ("NUL byte", lambda tmp: (str(tmp / "name") + "\0.out", "refused")),
]


@pytest.mark.parametrize("writer", WRITERS, ids=[w[0] for w in WRITERS])
@pytest.mark.parametrize("case", CASES, ids=[c[0] for c in CASES])
def test_every_writer_keeps_the_rules_of_the_atomic_writer(maps, writer, case, tmp_path):
    target, outcome = case[1](tmp_path)
    before = os.stat(target) if os.path.exists(target) and "\0" not in target else None
    received = []
    reader = _fifo_reader(target, received) if before and stat.S_ISFIFO(before.st_mode) \
        else None
    if outcome == "refused":
        with pytest.raises((OSError, ValueError)):
            writer[1](maps, target)
        if before is not None and stat.S_ISREG(before.st_mode):
            with open(target) as stream:
                assert stream.read() == "kept\n"
        assert not os.path.exists(tmp_path / "name"), "a NUL byte cut the name short"
        assert not os.path.exists(tmp_path / "none")
    else:
        writer[1](maps, target)
        after = os.stat(target)
        if before is not None:
            assert stat.S_IFMT(after.st_mode) == stat.S_IFMT(before.st_mode)
            assert stat.S_IMODE(after.st_mode) == stat.S_IMODE(before.st_mode)
        else:
            umask = os.umask(0)
            os.umask(umask)
            assert stat.S_IMODE(after.st_mode) == 0o666 & ~umask
        if reader is not None:
            reader.join(10)
            assert received and len(received[0]) > 0
        elif stat.S_ISREG(after.st_mode):
            assert after.st_size > 100
        if os.path.islink(target):
            assert os.path.isfile(tmp_path / "real" / "target.out")
    assert _leftovers(tmp_path) == []


def test_atomic_path_discards_on_an_exception(tmp_path):
    from twistmap._output import atomic_path
    target = tmp_path / "kept.txt"
    target.write_text("earlier\n")
    with pytest.raises(KeyboardInterrupt):
        with atomic_path(target) as path:
            with open(path, "w") as stream:
                stream.write("half")
            raise KeyboardInterrupt
    assert target.read_text() == "earlier\n"
    assert _leftovers(tmp_path) == []


@pytest.fixture()
def record(tmp_path):
    prefix, velocity = write_sharp_record(tmp_path)
    return prefix, velocity


def _map_command(record, *outputs):
    prefix, velocity = record
    return main(["map", "--sharp", prefix, "--velocity", *velocity, *outputs])


@pytest.mark.parametrize("outputs, reason", [
    (lambda p, v, t: ["--text", v[0]], "is the input --velocity vx"),
    (lambda p, v, t: ["--fits", p + ".Br.fits"], "is the input Br segment"),
    (lambda p, v, t: ["--png", t + "/link"], "is the input --velocity vz"),
    (lambda p, v, t: ["--text", t + "/x", "--fits", t + "/./x"], "are the same file"),
    (lambda p, v, t: ["--text", t + "/x", "--png", t + "/x\0"], "NUL"),
])
def test_map_command_refuses_an_output_that_is_an_input_or_another_output(
        record, outputs, reason, tmp_path, capsys):
    prefix, velocity = record
    os.symlink(velocity[2], tmp_path / "link")
    kept = {p: open(p, "rb").read() for p in velocity + [prefix + ".Br.fits"]}
    with pytest.raises(SystemExit) as stopped:
        _map_command(record, *outputs(prefix, velocity, str(tmp_path)))
    assert stopped.value.code == 2
    assert reason in capsys.readouterr().err
    assert {p: open(p, "rb").read() for p in kept} == kept
    assert not os.path.exists(tmp_path / "x")


def test_map_command_checks_its_outputs_before_reading(record, tmp_path, capsys):
    prefix, velocity = record
    os.unlink(velocity[0])  # an input that would fail, were it read first
    status = _map_command(record, "--text", str(tmp_path / "out.txt"), "--fits",
                          str(tmp_path / "none" / "out.fits"))
    err = capsys.readouterr().err
    assert status == 1 and "--fits" in err and "No such file or directory" in err, err
    assert not os.path.exists(tmp_path / "out.txt")


def test_map_command_writes_through_links_and_devices(record, tmp_path, capsys):
    os.symlink("real.txt", tmp_path / "link.txt")
    assert _map_command(record, "--text", str(tmp_path / "link.txt"), "--fits", "/dev/null",
                        "--png", str(tmp_path / "map.png")) == 0
    assert os.path.islink(tmp_path / "link.txt") and os.path.getsize(tmp_path / "real.txt") > 0
    assert os.path.getsize(tmp_path / "map.png") > 0


@pytest.mark.parametrize("option", [["--threshold", "nan"], ["--threshold", "inf"]])
def test_map_command_refuses_a_threshold_that_is_not_finite(record, option):
    with pytest.raises(SystemExit) as stopped:
        _map_command(record, *option)
    assert stopped.value.code == 2


def test_ctrl_c_while_waiting_on_an_output_exits_130_with_one_line(record, tmp_path):
    import signal
    import subprocess
    import sys
    import time
    prefix, velocity = record
    os.mkfifo(tmp_path / "picture")  # nobody reads it: opening it waits
    run = subprocess.Popen([sys.executable, "-m", "twistmap", "map", "--sharp", prefix,
                            "--velocity", *velocity, "--text", str(tmp_path / "map.txt"),
                            "--png", str(tmp_path / "picture")],
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    for line in run.stdout:
        if line.startswith("map written"):
            break
    time.sleep(0.5)
    run.send_signal(signal.SIGINT)
    out, err = run.communicate(timeout=60)
    assert run.returncode == 130, err
    assert err.strip().splitlines() == ["twistmap: interrupted"]
    assert _leftovers(tmp_path) == []


@pytest.mark.parametrize("signal_name", ["SIGTERM", "SIGHUP"])
def test_a_signal_removes_the_temporary_file_and_ends_the_process_by_it(signal_name, tmp_path):
    import signal
    import subprocess
    import sys
    target = tmp_path / "kept.txt"
    target.write_text("earlier\n")
    script = ("import sys, time\n"
              "from twistmap._output import atomic_path\n"
              "with atomic_path(sys.argv[1]) as path:\n"
              "    open(path, 'w').write('half')\n"
              "    print('writing', flush=True)\n"
              "    time.sleep(60)\n")
    run = subprocess.Popen([sys.executable, "-c", script, str(target)], stdout=subprocess.PIPE,
                           text=True)
    assert run.stdout.readline() == "writing\n"
    assert len(_leftovers(tmp_path)) == 1
    run.send_signal(getattr(signal, signal_name))
    run.communicate(timeout=30)
    assert run.returncode == -getattr(signal, signal_name)
    assert _leftovers(tmp_path) == []
    assert target.read_text() == "earlier\n"
