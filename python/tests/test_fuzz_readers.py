"""Fuzzed readers: whatever bytes a map file holds and whatever a SHARP segment's header says,
read_map and sharp.load either read it or raise ValueError or OSError naming the file; no other
exception, no hang, no partial result."""
import os

import numpy as np
import pytest

hypothesis = pytest.importorskip("hypothesis")
from hypothesis import HealthCheck, given, settings, strategies as st  # noqa: E402

import twistmap  # noqa: E402
from conftest import write_sharp_record  # noqa: E402

FUZZ = settings(max_examples=150, deadline=None, derandomize=True,
                suppress_health_check=[HealthCheck.function_scoped_fixture,
                                       HealthCheck.too_slow])


def _valid_map_text():
    rng = np.random.default_rng(4)
    maps = twistmap.winding_maps(*(rng.normal(size=(3, 4)) for _ in range(6)), spacing=0.5)
    lines = []
    for i in range(4):
        for j in range(3):
            lines.append(" ".join("%.6g" % maps[n][j, i] for n in maps.names))
    lines += ["%.6g" % t for t in maps.totals.values()]
    return "\n".join(lines) + "\n"


VALID_MAP = _valid_map_text()
TOKENS = st.sampled_from(["0", "-0", "1e308", "1e-320", "nan", "inf", "-inf", "0.5", "x", "",
                          " ", "\t", "1 2", "\n", "\r\n", "1.5e", "+", "00", "7"])


@st.composite
def map_texts(draw):
    """A valid map with lines dropped, duplicated or spliced with odd tokens, or raw bytes."""
    if draw(st.booleans()):
        return draw(st.binary(max_size=600))
    lines = VALID_MAP.splitlines()
    for _ in range(draw(st.integers(0, 6))):
        k = draw(st.integers(0, len(lines) - 1))
        action = draw(st.sampled_from(["drop", "double", "token", "cut"]))
        if action == "drop" and len(lines) > 1:
            del lines[k]
        elif action == "double":
            lines.insert(k, lines[k])
        elif action == "token":
            words = lines[k].split()
            words.insert(draw(st.integers(0, len(words))), draw(TOKENS))
            lines[k] = " ".join(words)
        else:
            lines[k] = lines[k][:draw(st.integers(0, len(lines[k])))]
    return "\n".join(lines).encode()


@FUZZ
@given(text=map_texts())
def test_read_map_reads_or_refuses_any_bytes(text, tmp_path_factory):
    path = os.path.join(tmp_path_factory.mktemp("map"), "map.txt")
    with open(path, "wb") as stream:
        stream.write(text)
    try:
        maps = twistmap.read_map(path)
    except (ValueError, OSError):
        return
    ny, nx = maps.shape
    assert nx >= 1 and ny >= 1 and len(maps.totals) in (7, 18)


VALUES = st.one_of(st.none(), st.sampled_from(["", "abc", "nan", "2015.10.30_00:00:00_TAI",
                                               "2015.13.45_99:00:00_TAI", "degree", "arcsec",
                                               "m", "Mx/cm^2", "0"]),
                   st.floats(allow_nan=True, allow_infinity=True), st.integers(-3, 10 ** 12))
KEYS = st.sampled_from(["T_REC", "T_OBS", "HARPNUM", "CDELT1", "CDELT2", "CUNIT1", "CUNIT2",
                        "RSUN_REF", "BUNIT"])


@FUZZ
@given(cards=st.dictionaries(KEYS, st.one_of(VALUES, st.fixed_dictionaries(
    {s: VALUES for s in ("Br", "Bp", "Bt")})), max_size=4))
def test_sharp_load_reads_or_refuses_any_header(cards, tmp_path_factory):
    folder = tmp_path_factory.mktemp("record")
    try:
        prefix, _ = write_sharp_record(folder, shape=(4, 5), **cards)
    except (ValueError, TypeError, KeyError, OverflowError):
        return  # astropy would not write such a card
    try:
        record = twistmap.sharp.load(prefix)
    except (ValueError, OSError):
        return
    assert record.bz.shape == (4, 5)
    assert all(np.isfinite(d.value) and d.value > 0 for d in record.spacing)
