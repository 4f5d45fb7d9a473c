"""Log.view(): the zero-copy array over the file's rows against read()."""
import numpy as np
import pytest

import qvdjnl
from qvdjnl.view import ROW_DTYPE, mapped_rows

from conftest import N, SOURCE_DIR, TEST_LOGS, run, same_bits, write_formula_log

FIXTURE = SOURCE_DIR / "tests" / "fixtures" / "value-by-value-v3.djnl"


def assert_same_events(view, events):
    assert len(view) == len(events)
    for name in qvdjnl.EVENT_DTYPE.names:
        if name == "value_double":
            assert same_bits(view[name], events[name])
        else:
            assert view[name].tolist() == events[name].tolist(), name


@pytest.fixture(scope="module")
def logs(tmp_path_factory, formula_log):
    folder = tmp_path_factory.mktemp("view")
    return {"formula": formula_log, "fixture": FIXTURE,
            "empty": write_formula_log(folder / "empty.djnl", 0)}


@pytest.mark.parametrize("name", ["formula", "fixture", "empty"])
@pytest.mark.parametrize("start, stop", [(None, None), (0, 0), (3, 7), (-4, None), (None, -2), (5, 2),
                                         (-1000, 1000), (0, 1)])
def test_view_equals_read(logs, name, start, stop):
    with qvdjnl.Log(logs[name]) as log:
        view = log.view(start, stop)
        assert view.dtype == ROW_DTYPE
        assert_same_events(view, log.read(start, stop))


def test_a_damaged_row_raises_naming_it(damaged_logs):
    path, row = damaged_logs["mid"]
    with qvdjnl.Log(path) as log:
        with pytest.raises(qvdjnl.DamagedLogError) as raised:
            log.view()
        assert raised.value.row == row
        with pytest.raises(qvdjnl.DamagedLogError) as raised:
            log.view(row - 5, row + 5)
        assert raised.value.row == row
        # Around it the rows view as they read.
        assert_same_events(log.view(0, row), log.read(0, row))
        assert_same_events(log.view(row + 1), log.read(row + 1))


def test_the_end_of_a_log_cut_short_raises_as_read_does(damaged_logs):
    path, row = damaged_logs["cut"]
    with qvdjnl.Log(path) as log:
        with pytest.raises(qvdjnl.DamagedLogError) as raised:
            log.view()
        assert raised.value.row == row
        assert_same_events(log.view(0, row - 1), log.read(0, row - 1))


def test_rows_in_another_layout_are_refused(tmp_path):
    path = tmp_path / "custom.djnl"
    run(TEST_LOGS, "custom", path)
    with qvdjnl.Log(path) as log:
        assert len(log.read()) > 0
        with pytest.raises(qvdjnl.LogError, match=r"read\(\)"):
            log.view()


def test_a_view_is_read_only_and_outlives_the_log(formula_log):
    log = qvdjnl.Log(formula_log)
    events = log.read()
    view = log.view()
    column = view["time_ns"]
    with pytest.raises(ValueError):
        view["device"][0] = 7
    with pytest.raises(ValueError):
        column[0] = 7
    log.close()
    assert_same_events(view, events)
    assert column.tolist() == events["time_ns"].tolist()
    assert not mapped_rows(column).cut
    assert len(view) == N
    del view
    assert column[-1] == events["time_ns"][-1]  # the mapping lives on with the column
