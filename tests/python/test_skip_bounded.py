"""read(damaged="skip") goes on past damage at the cost of the rows the file
really holds: a damaged stretch is one run, and a hole of a sparse file
costs neither calls nor memory for the rows it stands for."""
import ctypes
import os
import struct
import tracemalloc
import warnings

import pytest

import qvdjnl
from qvdjnl import _library
from conftest import N, formula, time_offset, write_formula_log

_FALLOC_FL_KEEP_SIZE = 0x01
_FALLOC_FL_PUNCH_HOLE = 0x02
_READ_CALLS = ("qvdjnl_reader_read_events", "qvdjnl_reader_next_readable")


class CallCounter:
    """Counts the reader's row calls into the library while installed."""

    def __init__(self, monkeypatch):
        self.calls = 0
        for name in _READ_CALLS:
            function = getattr(_library.lib, name)

            def counted(*arguments, _function=function):
                self.calls += 1
                return _function(*arguments)

            monkeypatch.setattr(_library.lib, name, counted)


@pytest.fixture(scope="module")
def closed_log(tmp_path_factory):
    return write_formula_log(tmp_path_factory.mktemp("skip") / "formula.djnl", N)


def layout(data):
    """(row area offset, stride, committed count) of a log's bytes."""
    row_area = struct.unpack_from("<Q", data, 64)[0]
    count = struct.unpack_from("<Q", data, 80)[0]
    return row_area, (len(data) - row_area) // count, count


def layout_of(path):
    """layout() of a log file, from its header and size."""
    with open(path, "rb") as f:
        head = f.read(88)
    row_area = struct.unpack_from("<Q", head, 64)[0]
    count = struct.unpack_from("<Q", head, 80)[0]
    return row_area, (os.path.getsize(path) - row_area) // count, count


@pytest.mark.parametrize("rows", [[200], [200, 201, 202], [0, 1, 450, N - 1], list(range(100, 500))],
                         ids=["one", "a run", "scattered", "a long run"])
def test_damaged_rows_are_left_out_as_runs(closed_log, tmp_path, rows):
    data = bytearray(closed_log.read_bytes())
    row_area, stride, _ = layout(data)
    for row in rows:
        data[row_area + row * stride + 1] ^= 0x40
    path = tmp_path / "damaged.djnl"
    path.write_bytes(bytes(data))
    kept = [i for i in range(N) if i not in set(rows)]
    with qvdjnl.open(path) as log:
        events, skipped = log.read_rows(damaged="skip")
        assert list(skipped) == rows
        assert len(skipped) == len(rows) and skipped[0] == rows[0] and skipped[-1] == rows[-1]
        # Neighbouring rows are one run each.
        runs = [(r, r + 1) for r in rows]
        merged = [runs[0]]
        for first, stop in runs[1:]:
            merged[-1:] = [(merged[-1][0], stop)] if merged[-1][1] == first else [merged[-1], (first, stop)]
        assert skipped.runs == merged
        assert events["time_ns"].tolist() == [formula(i, N)["time_ns"] for i in kept]
        frame, lost = log.frame_rows(damaged="skip", with_index=True)
        assert frame["index"].tolist() == kept and list(lost) == rows


def punch_hole(path, offset, length):
    """Deallocates [offset, offset + length) of the file, keeping its size;
    False where the file system cannot."""
    libc = ctypes.CDLL(None, use_errno=True)
    libc.fallocate.argtypes = [ctypes.c_int, ctypes.c_int, ctypes.c_int64, ctypes.c_int64]
    fd = os.open(path, os.O_RDWR)
    try:
        return libc.fallocate(fd, _FALLOC_FL_PUNCH_HOLE | _FALLOC_FL_KEEP_SIZE, offset, length) == 0
    finally:
        os.close(fd)


def test_a_hole_of_64_mib_costs_what_the_file_holds(tmp_path, monkeypatch):
    # A cleanly closed log whose middle lost its blocks (a sparse copy, a
    # punched hole): 64 MiB of rows read as zero bytes, every one damaged,
    # with sound rows on both sides.
    hole_rows = (64 << 20) // 54
    n = 600 + hole_rows + 600
    path = write_formula_log(tmp_path / "holed.djnl", n)
    row_area, stride, count = layout_of(path)
    assert count == n
    start = -(-(row_area + 600 * stride) // 4096) * 4096
    end = (row_area + (600 + hole_rows) * stride) // 4096 * 4096
    if not punch_hole(path, start, end - start):
        pytest.skip("the file system cannot punch holes")
    first, last = (start - row_area) // stride, (end - 1 - row_area) // stride
    kept = list(range(first)) + list(range(last + 1, n))
    counter = CallCounter(monkeypatch)
    with qvdjnl.open(path) as log:
        assert (len(log), log.status) == (n, qvdjnl.errors.OK)
        tracemalloc.start()
        try:
            with warnings.catch_warnings(record=True) as said:
                warnings.simplefilter("always")
                events = log.read(damaged="skip")
            _, peak = tracemalloc.get_traced_memory()
        finally:
            tracemalloc.stop()
    assert events["time_ns"].tolist() == [formula(i, n)["time_ns"] for i in kept]
    assert [str(w.message) for w in said] == [
        "%r: %d damaged row(s) left out: %s ..." % (str(path), last + 1 - first,
                                                   ", ".join(str(first + i) for i in range(10)))]
    # A few calls read the rows, one passes the hole: not one per damaged row.
    assert counter.calls <= 4, counter.calls
    # Memory for what is returned and one run of reading (14 MiB), not for
    # the rows the log counts (56 bytes each).
    assert peak < 24 << 20, peak
    assert n * qvdjnl.EVENT_DTYPE.itemsize > 2 * (24 << 20)


def test_a_log_cut_short_is_named_by_the_count_it_was_closed_with(closed_log, tmp_path):
    data = closed_log.read_bytes()
    path = tmp_path / "cut.djnl"
    path.write_bytes(data[:time_offset(data, 308) + 3])
    said = "file ends early: closed with %d row(s), 308 remain" % N
    with qvdjnl.open(path) as log:
        assert (len(log), log.status, log.damage) == (308, qvdjnl.errors.DAMAGED, said)
        with pytest.raises(qvdjnl.DamagedLogError) as raised:
            log.read()
        assert raised.value.row == 308 and said in str(raised.value)
        with pytest.warns(qvdjnl.DamagedRowsWarning) as warned:
            events, = [log.read(damaged="skip")]
        assert [str(w.message) for w in warned] == ["%r: %s" % (str(path), said)]
        assert len(events) == 308
        _, skipped = log.read_rows(damaged="skip")
        assert (list(skipped), skipped.lost_end) == ([], said)
