"""Events and file-wide values between the C++ library and Python, both ways,
with every value kind and the extreme values (NaN, infinities, -0.0, int64
limits) kept bit for bit."""
import math
from datetime import datetime, timedelta, timezone

import numpy as np
import pandas as pd
import pytest

import qvdjnl
from qvdjnl import _library
from conftest import (DJNL, FORMULA_START_NS, INT64_MAX, INT64_MIN, N, dump_jsonl, formula, run, same_bits,
                      write_formula_log)

FIELDS = ["time_ns", "device", "command", "signal", "value_type", "value_int", "value_double",
          "value_duration_ns", "value_valid", "value_bool"]
OFFSETS = [0, 8, 12, 16, 20, 24, 32, 40, 48, 49]


def test_event_dtype_is_the_c_struct():
    assert qvdjnl.EVENT_DTYPE.itemsize == 56
    assert [qvdjnl.EVENT_DTYPE.fields[name][1] for name in FIELDS] == OFFSETS
    assert [qvdjnl.EVENT_DTYPE.fields[name][0].itemsize for name in FIELDS] == [8, 4, 4, 4, 4, 8, 8, 8, 1, 1]


def expected_array(n):
    rows = [formula(i, n) for i in range(n)]
    out = np.zeros(n, qvdjnl.EVENT_DTYPE)
    for name in FIELDS:
        out[name] = [row[name] for row in rows]
    return out


def assert_same_events(got, want):
    assert len(got) == len(want)
    for name in FIELDS:
        if name == "value_double":
            assert same_bits(got[name], want[name]), name
        else:
            assert got[name].tolist() == want[name].tolist(), name


def test_cpp_log_reads_in_python(formula_log):
    with qvdjnl.open(formula_log) as log:
        assert len(log) == N
        assert_same_events(log.read(), expected_array(N))
        assert log.start_time_ns == FORMULA_START_NS
        assert log.start_time == datetime(2024, 2, 29, 12, 34, 56, 789000, tzinfo=timezone.utc)
        assert log.duration_ns == N * 1000000 + 500000
        assert log.duration == timedelta(microseconds=N * 1000 + 500)
        assert log.sample_rate == 250.0
        assert log.devices == [(0, 10, -1), (1, 11, -1), (2, -1, 12), (3, 13, -1)]


@pytest.mark.parametrize("start, stop", [(0, 0), (0, 1), (17, 18), (100, 350), (N - 1, N), (N, N), (-5, None),
                                         (None, -590)])
def test_ranges_are_the_rows_asked(formula_log, start, stop):
    want = expected_array(N)[slice(start, stop)]
    with qvdjnl.open(formula_log) as log:
        assert_same_events(log.read(start, stop), want)


@pytest.mark.parametrize("whole", [True, False], ids=["into the result", "growing"])
def test_reads_across_the_chunk_size(tmp_path, monkeypatch, damaged_logs, whole):
    # Several library calls into one array, each at its own offset: the
    # result itself, or, where its address space is refused, an array that
    # grows with the events read.
    monkeypatch.setattr(qvdjnl.reader, "_CHUNK", 7)
    if not whole:
        empty, refused = np.empty, []

        def refuse_the_whole_once(shape, dtype):
            if shape > 7 and not refused:
                refused.append(shape)
                raise MemoryError
            return empty(shape, dtype)

        monkeypatch.setattr(qvdjnl.reader.np, "empty", refuse_the_whole_once)
    path = tmp_path / "chunks.djnl"
    write_formula_log(path, 100)
    with qvdjnl.open(path) as log:
        assert_same_events(log.read(3, 97), expected_array(100)[3:97])
    if not whole:
        assert refused == [94]
        refused.clear()
    damaged, row = damaged_logs["mid"]
    with qvdjnl.open(damaged) as log:
        with pytest.raises(qvdjnl.DamagedLogError) as raised:
            log.read()
    assert raised.value.row == row


EXTREMES = [
    # (time_ns, device, command, signal, value_type, value_int, value_double, value_duration_ns, valid, bool)
    (0, 0, 1, -1, -1, 0, 0.0, -1, 0, 0),
    (INT64_MAX, 2**31 - 1, -2**31, 2**31 - 1, 2**31 - 1, INT64_MAX, math.inf, INT64_MAX, 1, 1),
    (INT64_MIN, -2**31, 2**31 - 1, -2**31, -2**31, INT64_MIN, -math.inf, INT64_MIN, 1, 0),
    (-1, -1, -1, 7, 2, -1, math.nan, 0, 1, 1),
    (5, 3, -1, 8, 2, 1, -0.0, 1, 1, 0),
    (6, 3, -1, 9, 2, 2, 5e-324, 2, 0, 1),          # the smallest subnormal
    (7, 3, -1, 9, 2, 3, -1.7976931348623157e308, 3, 1, 0),
    (8, 4, -1, 10, 0, 0, 0.1, -1, 1, 1),
    (9, 5, -1, 11, 1, 123456789012345678, 2.5, -1, 1, 0),
    (10, 6, -1, 12, 3, 0, 0.0, 86400 * 10**9, 1, 0),
]


def extremes_array():
    out = np.zeros(len(EXTREMES), qvdjnl.EVENT_DTYPE)
    for name, column in zip(FIELDS, zip(*EXTREMES)):
        out[name] = column
    return out


def test_python_log_reads_in_cpp(tmp_path):
    path = tmp_path / "python.djnl"
    events = extremes_array()
    with qvdjnl.create(path) as writer:
        assert writer.add(events) == len(events)
        writer.start_time = datetime(2026, 1, 2, 3, 4, 5, 678901, tzinfo=timezone.utc)
        writer.duration = timedelta(seconds=12, microseconds=5)
        writer.sample_rate = 512.5
        writer.devices = [(1, 100, -1), (-2**31, -1, 2**31 - 1)]
        writer.flush()
        # Flushed, not yet closed: every row reads while the writer holds the file.
        assert len(dump_jsonl(path)) == len(events)
    rows = dump_jsonl(path)
    assert [row["index"] for row in rows] == list(range(len(events)))
    for row, event in zip(rows, EXTREMES):
        for name, value in zip(FIELDS, event):
            got = row[name]
            if name == "value_double":
                assert same_bits([float(got)], [value]), (row, value)
            elif name in ("value_valid", "value_bool"):
                assert got is bool(value), (name, row)
            else:
                assert got == value, (name, row)
    info = run(DJNL, "info", path).stdout.decode()
    assert "start time    2026-01-02T03:04:05.678901Z\n" in info
    assert "duration      12.000005000 s (12000005000 ns)\n" in info
    assert "sample rate   512.5 Hz\n" in info
    assert "              1: -2147483648, -1, 2147483647\n" in info
    # And back in Python, bit for bit.
    with qvdjnl.open(path) as log:
        assert_same_events(log.read(), events)
        assert log.start_time == datetime(2026, 1, 2, 3, 4, 5, 678901, tzinfo=timezone.utc)
        assert log.duration_ns == 12000005000
        assert log.devices == [(1, 100, -1), (-2**31, -1, 2**31 - 1)]


def _strided(events):
    # Every other record of a larger array: the rest is other events.
    wide = np.zeros(2 * len(events), qvdjnl.EVENT_DTYPE)
    wide["device"] = 99
    wide[::2] = events
    return wide[::2]


def _unaligned(events):
    # Contiguous at an odd address: numpy calls any address of EVENT_DTYPE aligned.
    raw = np.zeros(len(events) * 56 + 8, np.uint8)
    shifted = raw[3:3 + len(events) * 56].view(qvdjnl.EVENT_DTYPE)
    shifted[...] = events
    return shifted


def _mixed_order(events):
    # Some fields big-endian, the others little-endian.
    fields, swapped = qvdjnl.EVENT_DTYPE.fields, ("time_ns", "signal", "value_double")
    names = qvdjnl.EVENT_DTYPE.names
    mixed = np.dtype({"names": names, "offsets": [fields[name][1] for name in names], "itemsize": 56,
                      "formats": [fields[name][0].newbyteorder(">" if name in swapped else "<") for name in names]})
    return events.astype(mixed)


# How an array of the C record may lie in memory, and whether add() hands
# the caller's buffer to the library as it is.
LAYOUTS = [
    ("contiguous", lambda e: e, True),
    ("recarray", lambda e: e.view(np.recarray), True),
    ("every other record", _strided, False),
    ("reversed", lambda e: e[::-1].copy()[::-1], False),
    ("unaligned", _unaligned, False),
    ("big-endian", lambda e: e.astype(qvdjnl.EVENT_DTYPE.newbyteorder(">")), False),
    ("mixed byte order", _mixed_order, False),
]


@pytest.mark.parametrize("make, handed_over", [case[1:] for case in LAYOUTS], ids=[case[0] for case in LAYOUTS])
def test_event_arrays_are_stored_from_any_layout(tmp_path, monkeypatch, make, handed_over):
    events = extremes_array()
    given = make(events)
    assert_same_events(given, events)
    pointers = []
    add_events = _library.lib.qvdjnl_writer_add_events

    def recorded(handle, buffer, count, stored):
        pointers.append(buffer)
        return add_events(handle, buffer, count, stored)

    monkeypatch.setattr(_library.lib, "qvdjnl_writer_add_events", recorded)
    path = tmp_path / "layout.djnl"
    with qvdjnl.create(path) as writer:
        assert writer.add(given) == len(events)
    assert len(pointers) == 1
    # The library reads qvdjnl_event's int64 and double fields in place.
    assert pointers[0] % 8 == 0
    assert (pointers[0] == given.ctypes.data) == handed_over
    with qvdjnl.open(path) as log:
        assert_same_events(log.read(), events)


def test_frames_and_partial_columns_write(tmp_path):
    path = tmp_path / "frame.djnl"
    frame = pd.DataFrame({"time_ns": [1, 2, 3], "device": np.array([4, 5, 6], np.int64),
                          "signal": [1, 1, 1], "value_valid": [True, True, False], "value_type": [0, 0, -1],
                          "value_bool": [True, False, False]})
    with qvdjnl.create(path) as writer:
        assert writer.add(frame) == 3
        assert writer.add(frame.iloc[:0]) == 0
    with qvdjnl.open(path) as log:
        back = log.to_pandas()
        assert log.start_time is None and log.duration is None and log.devices == []
    # Columns left out hold the event's defaults.
    assert back["command"].tolist() == [-1, -1, -1]
    assert back["value_duration_ns"].tolist() == [-1, -1, -1]
    assert back["value_int"].tolist() == [0, 0, 0]
    pd.testing.assert_frame_equal(back[list(frame.columns)], frame, check_dtype=False)


def test_a_frame_is_copied_across_the_fill_chunks(tmp_path, monkeypatch):
    # Each chunk of events gets every field, and the fields left out their defaults.
    monkeypatch.setattr(qvdjnl.events, "_FILL_CHUNK", 7)
    events = expected_array(100)
    frame = pd.DataFrame({name: events[name] for name in FIELDS if name != "value_duration_ns"})
    path = tmp_path / "chunks.djnl"
    with qvdjnl.create(path) as writer:
        assert writer.add(frame) == 100
    events["value_duration_ns"] = -1
    with qvdjnl.open(path) as log:
        assert_same_events(log.read(), events)


def test_start_time_keeps_nanoseconds_of_a_pandas_timestamp(tmp_path):
    path = tmp_path / "ns.djnl"
    with qvdjnl.create(path) as writer:
        writer.start_time = pd.Timestamp("2025-06-30T23:59:59.123456789Z")
        writer.duration = pd.Timedelta(nanoseconds=1500)
    with qvdjnl.open(path) as log:
        assert log.start_time_ns == pd.Timestamp("2025-06-30T23:59:59.123456789Z").value
        assert log.duration_ns == 1500


def test_file_wide_values_read_back_from_the_writer_and_after_close(tmp_path):
    path = tmp_path / "values.djnl"
    fresh = tmp_path / "fresh.djnl"
    start = pd.Timestamp("2025-06-30T23:59:59.123456789Z")
    names = ["start_time", "start_time_ns", "duration", "duration_ns", "sample_rate", "devices"]
    with qvdjnl.create(fresh) as writer:
        as_new = {name: getattr(writer, name) for name in names}
        assert len(writer) == 0
    with qvdjnl.open(fresh) as log:
        # A writer's values before any is set are those a reader finds in a new log.
        assert {name: getattr(log, name) for name in names} == as_new
    with qvdjnl.create(path) as writer:
        writer.start_time = start
        writer.duration = timedelta(seconds=3, microseconds=5)
        writer.sample_rate = 512
        writer.devices = [(1, 100, -1), (2, 200, -1), (3, 300, -1)]
        writer.devices = [(7, 700, -1)]   # entries beyond it keep theirs
        assert writer.add(expected_array(40)) == 40 and writer.add(pd.DataFrame({"device": [1, 2]})) == 2
        assert len(writer) == 42
        written = {name: getattr(writer, name) for name in names}
        writer.duration = None
        assert writer.duration is None and writer.duration_ns is None
        writer.duration = timedelta(seconds=3, microseconds=5)
    assert len(writer) == 42 and {name: getattr(writer, name) for name in names} == written
    assert written["start_time_ns"] == start.value and written["duration_ns"] == 3000005000
    assert written["devices"] == [(7, 700, -1), (2, 200, -1), (3, 300, -1)]
    log = qvdjnl.open(path)
    with log:
        assert len(log) == 42
        live = {name: getattr(log, name) for name in names}
    assert live == written
    # Closed: the values as they were, without the file (it may be gone since).
    path.unlink()
    assert {name: getattr(log, name) for name in names} == written
    log.devices.append((9, 9, 9))
    assert log.devices == written["devices"]
    with pytest.raises(ValueError, match="closed"):
        len(log)
