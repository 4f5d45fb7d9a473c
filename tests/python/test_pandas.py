"""to_pandas against what `djnl dump --format csv` gives, read by pandas."""
import io

import numpy as np
import pandas as pd
import pytest

import qvdjnl
from conftest import DJNL, FORMULA_START_NS, N, formula, run, same_bits


def test_to_pandas_matches_the_tools_csv(formula_log):
    csv = pd.read_csv(io.BytesIO(run(DJNL, "dump", formula_log, "--format", "csv").stdout))
    with qvdjnl.open(formula_log) as log:
        frame = log.to_pandas()
    assert list(frame.columns) == qvdjnl.COLUMNS
    assert len(frame) == len(csv) == N
    assert frame["value_valid"].dtype == bool and frame["value_bool"].dtype == bool
    for name in qvdjnl.COLUMNS:
        if name == "value_double":
            assert same_bits(frame[name], csv[name].astype(np.float64)), name
        else:
            assert frame[name].tolist() == csv[name].tolist(), name
    assert frame.index.tolist() == csv["index"].tolist()


def test_to_pandas_of_a_range(formula_log):
    with qvdjnl.open(formula_log) as log:
        whole = log.to_pandas()
        part = log.to_pandas(250, 260)
    pd.testing.assert_frame_equal(part, whole.iloc[250:260].reset_index(drop=True))


def test_to_pandas_in_small_chunks_and_with_damage_left_out(formula_log, damaged_logs, monkeypatch):
    with qvdjnl.open(formula_log) as log:
        whole = log.to_pandas()
    monkeypatch.setattr(qvdjnl.reader, "_FRAME_CHUNK", 7)
    with qvdjnl.open(formula_log) as log:
        pd.testing.assert_frame_equal(log.to_pandas(3, N - 2), whole.iloc[3:N - 2].reset_index(drop=True))
    path, row = damaged_logs["mid"]
    with qvdjnl.open(path) as log:
        with pytest.warns(qvdjnl.DamagedRowsWarning, match="1 damaged row"):
            kept = log.to_pandas(damaged="skip")
    pd.testing.assert_frame_equal(kept, whole.drop(index=row).reset_index(drop=True))


def test_the_plain_pandas_path_gives_the_same_frame(formula_log, monkeypatch):
    # Without pandas' block interface the columns go through the DataFrame constructor.
    import pandas.core.internals.api as api
    with qvdjnl.open(formula_log) as log:
        whole = log.to_pandas()
        monkeypatch.delattr(api, "make_block")
        plain = log.to_pandas()
    pd.testing.assert_frame_equal(plain, whole)


FRAME_CASES = [
    # columns, time_index, start, stop
    (None, False, None, None),
    (["device", "time_ns"], False, 100, 120),
    (["value_double"], True, None, None),
    (["value_valid", "value_int", "signal"], True, -30, None),
    ([], False, 5, 9),
    (None, True, 0, 12),
]


@pytest.mark.parametrize("columns, time_index, start, stop", FRAME_CASES)
def test_chosen_columns_and_a_time_index(formula_log, tmp_path, columns, time_index, start, stop):
    # The same events with no start time: the index is the times themselves.
    untimed = tmp_path / "untimed.djnl"
    with qvdjnl.open(formula_log) as log, qvdjnl.create(untimed) as writer:
        writer.add(log.read())
    rows = range(N)[start:stop]
    want = [formula(i, N) for i in rows]
    for path, start_ns in ((formula_log, FORMULA_START_NS), (untimed, None)):
        with qvdjnl.open(path) as log:
            frame = log.to_pandas(start, stop, columns=columns, time_index=time_index)
        assert list(frame.columns) == (qvdjnl.COLUMNS if columns is None else columns)
        assert len(frame) == len(rows)
        for name in frame.columns:
            values = [e[name] for e in want]
            if name == "value_double":
                assert same_bits(frame[name], values), name
            else:
                assert frame[name].tolist() == values, name
        if not time_index:
            assert isinstance(frame.index, pd.RangeIndex) and frame.index.tolist() == list(range(len(rows)))
            continue
        # An event without a time (time_ns -1, event 10) has none in the index.
        offsets = [pd.NaT if e["time_ns"] == -1 else pd.Timedelta(e["time_ns"], "ns") for e in want]
        if start_ns is None:
            assert isinstance(frame.index, pd.TimedeltaIndex)
            assert frame.index.tolist() == pd.TimedeltaIndex(offsets).tolist()
        else:
            assert isinstance(frame.index, pd.DatetimeIndex) and str(frame.index.tz) == "UTC"
            start_time = pd.Timestamp(start_ns, unit="ns", tz="UTC")
            assert frame.index.tolist() == [pd.NaT if o is pd.NaT else start_time + o for o in offsets]
        assert frame.index.isna().tolist() == [e["time_ns"] == -1 for e in want]


def test_columns_that_are_not_the_events(formula_log):
    with qvdjnl.open(formula_log) as log:
        with pytest.raises(KeyError, match="temperature"):
            log.to_pandas(columns=["device", "temperature"])
        with pytest.raises(ValueError):
            log.to_pandas(columns=["device", "device"])


def test_a_time_beyond_datetime64_is_refused(tmp_path):
    path = tmp_path / "far.djnl"
    with qvdjnl.create(path) as writer:
        writer.start_time = FORMULA_START_NS
        writer.add(pd.DataFrame({"time_ns": [0, 2**63 - 2], "device": [1, 1]}))
    with qvdjnl.open(path) as log:
        with pytest.raises(OverflowError):
            log.to_pandas(time_index=True)
        assert log.to_pandas(0, 1, time_index=True).index[0] == pd.Timestamp(FORMULA_START_NS, unit="ns", tz="UTC")
