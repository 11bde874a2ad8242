"""The Python sweep against the programs: the same tables and cell sizes give the programs'
doubles (read back from their maps at 17 digits), and maps.write gives their file byte for
byte, for both record kinds and every method, on the example and on the binned HMI tables."""
import filecmp

import pytest

from conftest import bin2_tables, program_columns, same_bits

METHODS = ("literal", "exact", "fft")


@pytest.fixture(scope="module")
def bin2():
    return bin2_tables()


@pytest.mark.parametrize("tables", ["example", "bin2"])
@pytest.mark.parametrize("kind", ["obs", "pot"])
@pytest.mark.parametrize("method", METHODS)
def test_maps_equal_the_programs_map(request, tmp_path, tables, kind, method):
    tables = request.getfixturevalue(tables)
    maps = tables.maps(kind, method)
    expected = tables.run(kind, method, str(tmp_path / "program.txt"))
    columns, trailer = program_columns(expected, tables.nx, tables.ny)

    assert len(maps.names) == columns.shape[0]
    for k, name in enumerate(maps.names):
        assert same_bits(maps[name], columns[k]), name
    assert same_bits([maps.totals[n] for n in maps.total_names], trailer)

    # The writer is the programs' own: the same bytes at full and at the default precision.
    maps.write(tmp_path / "python.txt", precision=17)
    assert filecmp.cmp(tmp_path / "python.txt", expected, shallow=False)
    maps.write(tmp_path / "python6.txt")
    default = tables.run(kind, method, str(tmp_path / "program6.txt"), precision=6)
    assert filecmp.cmp(tmp_path / "python6.txt", default, shallow=False)
