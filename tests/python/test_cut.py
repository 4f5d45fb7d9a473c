"""A log cut by another process (truncate(1)) under a reader or a writer of
this one: the interpreter lives on, a reader raises DamagedLogError at the
first event that is gone and len() stops counting what is gone, and a
writer's next add fails with an I/O error."""
import os
import subprocess
import sys

import numpy as np
import pytest

import qvdjnl
from qvdjnl.errors import DAMAGED, IO_ERROR, DamagedLogError, LogError

EVENTS = 200000

pytestmark = pytest.mark.skipif(sys.platform == "win32", reason="Windows refuses to cut a mapped file")


def events(first, count):
    a = np.zeros(count, qvdjnl.EVENT_DTYPE)
    a["time_ns"] = np.arange(first, first + count)
    a["device"] = 1
    a["value_int"] = a["time_ns"] * 3
    return a


def write_log(path, count):
    with qvdjnl.create(path) as w:
        assert w.add(events(0, count)) == count


def cut(path, length):
    # By another process, as a log rotation or a sync tool would cut it.
    subprocess.run(["truncate", "-s", str(length), os.fspath(path)], check=True)


@pytest.fixture(scope="module")
def geometry(tmp_path_factory):
    """(row area offset, row stride) of a log of this test's events."""
    folder = tmp_path_factory.mktemp("geometry")
    write_log(folder / "a.djnl", 10)
    write_log(folder / "b.djnl", 11)
    stride = os.path.getsize(folder / "b.djnl") - os.path.getsize(folder / "a.djnl")
    return os.path.getsize(folder / "a.djnl") - 10 * stride, stride


# name: (length of the cut from row area and stride, events left whole)
CUTS = {
    "half, inside a row": (lambda area, stride: area + EVENTS // 2 * stride + stride // 2, EVENTS // 2),
    "one row": (lambda area, stride: area + stride, 1),
    "the header": (lambda area, stride: area, 0),
}


@pytest.mark.parametrize("name", sorted(CUTS))
def test_a_reader_reports_a_cut_under_it_as_damage(tmp_path, geometry, name):
    length_of, whole = CUTS[name]
    path = tmp_path / "cut.djnl"
    write_log(path, EVENTS)
    with qvdjnl.open(path) as log:
        assert len(log) == EVENTS
        assert (log.read()["time_ns"] == np.arange(EVENTS)).all()   # every page in memory
        cut(path, length_of(*geometry))
        with pytest.raises(DamagedLogError) as caught:
            log.read()
        assert caught.value.row >= whole
        assert log.status == DAMAGED
        assert len(log) == whole, "events that are gone are still counted"
        # Read to its new end, the log says it was cut short there.
        kept, skipped = log.read_rows(0, whole, damaged="skip")
        assert list(skipped) == [], "no row in the rest is damaged"
        assert skipped.lost_end == "cut short while read: %d of %d event(s) remain" % (whole, EVENTS)
        assert (kept["time_ns"] == np.arange(whole)).all()
        assert (kept["value_int"] == kept["time_ns"] * 3).all()


def test_a_reader_of_a_log_cut_to_zero_lives_on(tmp_path):
    path = tmp_path / "cut.djnl"
    write_log(path, EVENTS)
    with qvdjnl.open(path) as log:
        assert len(log.read()) == EVENTS
        cut(path, 0)
        with pytest.raises(DamagedLogError):
            log.read()
        assert log.status == DAMAGED
        assert len(log) == 0
        with pytest.raises(DamagedLogError):
            log.read()


def test_a_writer_fails_with_an_io_error_after_a_cut(tmp_path, geometry):
    area, stride = geometry
    path = tmp_path / "live.djnl"
    w = qvdjnl.create(path)
    try:
        assert w.add(events(0, EVENTS)) == EVENTS
        cut(path, area + EVENTS // 2 * stride)
        with pytest.raises(LogError) as caught:
            for first in range(EVENTS, 20 * EVENTS, EVENTS):
                w.add(events(first, EVENTS))
        assert caught.value.status == IO_ERROR
        # A cut is no failure of the OS: no errno, whatever call met it.
        assert not isinstance(caught.value, OSError)
        with pytest.raises(LogError) as flushed:
            w.flush()
        assert flushed.value.status == IO_ERROR
        # The close cannot complete a file cut under it, and says so.
        with pytest.raises(LogError) as closed:
            w.close()
        assert closed.value.status == IO_ERROR
    finally:
        w.close()   # closed already: nothing more to say
    with qvdjnl.open(path) as log:
        assert len(log) == EVENTS // 2
        assert (log.read()["time_ns"] == np.arange(EVENTS // 2)).all()
