"""A log read the ways numpy users reach for: log[i], slices, a field's
column, read's fields, iteration and chunks, all against the formula the
test logs were written with."""
import numpy as np
import pytest

import qvdjnl
from conftest import N, formula, same_bits


def oracle(n=N):
    """The n-event formula log as the EVENT_DTYPE array it should read as."""
    events = np.zeros(n, qvdjnl.EVENT_DTYPE)
    for i in range(n):
        expected = formula(i, n)
        for name in qvdjnl.EVENT_DTYPE.names:
            events[i][name] = expected[name]
    return events


WRITTEN = oracle()


def assert_events(got, want):
    assert got.dtype.names == want.dtype.names and len(got) == len(want)
    for name in want.dtype.names:
        if want.dtype[name].kind == "f":
            assert same_bits(got[name], want[name]), name
        else:
            assert got[name].tolist() == want[name].tolist(), name


SLICES = [
    slice(None), slice(0, 10), slice(250, 260), slice(-5, None), slice(None, -595), slice(-10, -2),
    slice(None, None, 7), slice(3, 500, 50), slice(None, None, -1), slice(-1, -20, -3), slice(400, 100, -97),
    slice(0, N + 50), slice(-N - 50, 5), slice(N - 3, 10 * N, 2), slice(5, 4), slice(N, None), slice(N + 9, N + 20),
    slice(-3, -3), slice(10, 20, -1), slice(None, None, N + 1), slice(None, None, -(N + 1)),
    slice(1, None, 2**40), slice(None, None, -2**40),   # a span of one row per call, whatever the step
    slice(20, 10, 3), slice(N + 5, None, 2), slice(-N - 5, -N - 1, -2),
]


@pytest.mark.parametrize("key", SLICES, ids=str)
def test_slices_follow_slicing_rules(formula_log, key, monkeypatch):
    # Small chunks, so that a slice spans several calls of the library.
    monkeypatch.setattr(qvdjnl.reader, "_CHUNK", 16)
    with qvdjnl.open(formula_log) as log:
        got = log[key]
        if key.step is None:
            assert_events(log.read(key.start, key.stop), WRITTEN[key])
    assert got.dtype == qvdjnl.EVENT_DTYPE
    assert_events(got, WRITTEN[key])


def test_one_event_and_one_column(formula_log):
    with qvdjnl.open(formula_log) as log:
        for index in (0, 2, 3, N // 2, N - 1, -1, -N, np.int64(9)):
            event = log[index]
            assert isinstance(event, np.void) and event.dtype == qvdjnl.EVENT_DTYPE
            assert_events(np.array([event]), WRITTEN[[int(index)]])
        for index in (N, -N - 1, 10 * N):
            with pytest.raises(IndexError):
                log[index]
        for name in qvdjnl.EVENT_DTYPE.names:
            column = log[name]
            assert column.dtype == qvdjnl.EVENT_DTYPE[name] and column.shape == (N,)
            assert same_bits(column, WRITTEN[name]) if name == "value_double" else \
                column.tolist() == WRITTEN[name].tolist()
        with pytest.raises(KeyError):
            log["temperature"]
        with pytest.raises(TypeError):
            log[1.5]


@pytest.mark.parametrize("fields", [["time_ns", "device"], ["value_double"], ["value_bool", "time_ns", "value_int"],
                                    list(qvdjnl.EVENT_DTYPE.names)])
def test_read_of_some_fields(formula_log, fields, monkeypatch):
    monkeypatch.setattr(qvdjnl.reader, "_CHUNK", 64)
    with qvdjnl.open(formula_log) as log:
        for start, stop in [(None, None), (250, 260), (-7, N + 3), (5, 5)]:
            got = log.read(start, stop, fields=fields)
            assert list(got.dtype.names) == fields
            assert got.dtype.itemsize == sum(qvdjnl.EVENT_DTYPE[name].itemsize for name in fields)
            want = WRITTEN[start:stop]
            for name in fields:
                assert same_bits(got[name], want[name]) if name == "value_double" else \
                    got[name].tolist() == want[name].tolist(), (start, stop, name)
        with pytest.raises(KeyError, match="temperature"):
            log.read(fields=["time_ns", "temperature"])
        with pytest.raises(ValueError):
            log.read(fields=["device", "device"])


def test_iteration_and_chunks(formula_log, monkeypatch):
    monkeypatch.setattr(qvdjnl.reader, "_CHUNK", 64)
    with qvdjnl.open(formula_log) as log:
        events = list(log)
        assert len(events) == N and all(isinstance(event, np.void) for event in events)
        assert_events(np.array(events, qvdjnl.EVENT_DTYPE), WRITTEN)
        for rows in (1, 7, 64, N - 1, N, 1_000_000):
            chunks = list(log.iter_chunks(rows=rows))
            assert [len(chunk) for chunk in chunks] == [min(rows, N - at) for at in range(0, N, rows)]
            assert_events(np.concatenate(chunks), WRITTEN)
        with pytest.raises(ValueError):
            next(log.iter_chunks(rows=0))


def test_damage_is_raised_for_the_rows_asked_for(damaged_logs, monkeypatch):
    monkeypatch.setattr(qvdjnl.reader, "_CHUNK", 16)
    path, row = damaged_logs["mid"]
    with qvdjnl.open(path) as log:
        raising = [lambda: log[row], lambda: log[row - 3:row + 9], lambda: log[row - 40::4],
                   lambda: log[row + 30:row - 30:-5], lambda: log["time_ns"], lambda: list(log),
                   lambda: list(log.iter_chunks(rows=50)), lambda: log.read(fields=["device"])]
        for call in raising:
            with pytest.raises(qvdjnl.DamagedLogError) as raised:
                call()
            assert raised.value.row == row
        # A step passing over the damaged row reads the rows it picks.
        assert_events(log[row - 41:row + 60:4], WRITTEN[row - 41:row + 60:4])
        assert_events(log[row + 31:row - 30:-5], WRITTEN[row + 31:row - 30:-5])
        with pytest.warns(qvdjnl.DamagedRowsWarning, match="1 damaged row"):
            kept = log.read(fields=["time_ns"], damaged="skip")
        assert kept["time_ns"].tolist() == np.delete(WRITTEN["time_ns"], row).tolist()
    path, row = damaged_logs["cut"]
    with qvdjnl.open(path) as log:
        for call in (lambda: log[row - 20:], lambda: log[row - 20::3], lambda: log[row - 10:row * 2]):
            with pytest.raises(qvdjnl.DamagedLogError, match="file ends early") as raised:
                call()
            assert raised.value.row == row
        assert_events(log[:row - 1], oracle(N)[:row - 1])
