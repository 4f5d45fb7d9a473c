"""Log: a reader of one device event log over qvdjnl_reader."""
import ctypes
import warnings

import numpy as np

from . import _library, _times
from ._handle import Handle
from .errors import DAMAGED, NOT_SET, OK, DamagedLogError, DamagedRowsWarning, LogError, check
from .events import EVENT_DTYPE, FrameColumns

_lib = _library.lib
_CHUNK = 1 << 18   # events per call: 14 MiB, so a long read stays interruptible
_FRAME_CHUNK = 1 << 15  # events per chunk of to_pandas: 1.8 MiB, in cache while spread to columns
_DEVICES_MAX = 1024  # the device table's size in the format


class Log(Handle):
    """An open log. len(log) follows a live writer; read() returns events as
    an EVENT_DTYPE array, to_pandas() as a DataFrame. Use it as a context
    manager or close() it; a reader keeps the file open."""

    _open = _lib.qvdjnl_reader_open
    _close = _lib.qvdjnl_reader_close

    def __init__(self, path):
        super().__init__(path)
        # Damage the open found (a cleanly closed log cut short): the rows
        # that remain are sound, the log's end is not its real end.
        self._damaged_at_open = _lib.qvdjnl_reader_status(self._handle) == DAMAGED
        # The most events len() gave: fewer later, with damage, is a log cut
        # under this reader (by another process) since.
        self._most = 0

    def __len__(self):
        count = _lib.qvdjnl_reader_count(self._live())
        if count < 0:
            raise LogError(self.status or DAMAGED, self.path)
        self._most = max(self._most, count)
        return count

    def __repr__(self):
        state = "closed" if self._handle is None else "%d events" % len(self)
        return "<qvdjnl.Log %r, %s>" % (self.path, state)

    @property
    def status(self):
        """The reader's status code: OK, or what its last check found (DAMAGED, IO_ERROR)."""
        return _lib.qvdjnl_reader_status(self._live())

    def _range(self, start, stop):
        count = len(self)
        start = 0 if start is None else start + count if start < 0 else start
        stop = count if stop is None else stop + count if stop < 0 else stop
        if not 0 <= start <= stop <= count:
            raise IndexError("events [%s, %s) are outside the log's %d events" % (start, stop, count))
        return start, stop, count

    def read(self, start=None, stop=None, damaged="raise"):
        """Events [start, stop) (negative values count from the end, as in
        slicing) as an EVENT_DTYPE array, filled by the library in bulk. A
        damaged row raises DamagedLogError naming it; damaged="skip" leaves
        damaged rows out with one DamagedRowsWarning listing them."""
        out, skipped = self.read_rows(start, stop, damaged)
        self._warn(skipped)
        return out

    def _warn(self, skipped):
        if skipped:
            shown = ", ".join(str(row) for row in skipped[:10]) + (" ..." if len(skipped) > 10 else "")
            warnings.warn(DamagedRowsWarning("%r: %d damaged row(s) left out: %s" % (self.path, len(skipped), shown)),
                          stacklevel=3)

    def read_rows(self, start=None, stop=None, damaged="raise", out=None):
        """read() without the warning: (events, the indices of the damaged
        rows left out). With `out` (an EVENT_DTYPE array of at least stop -
        start events) the events are its leading part."""
        if damaged not in ("raise", "skip"):
            raise ValueError('damaged is "raise" or "skip", not %r' % (damaged,))
        start, stop, count = self._range(start, stop)
        handle = self._live()
        provided = out is not None
        if not provided:
            out = np.empty(stop - start, EVENT_DTYPE)
        elif out.dtype != EVENT_DTYPE or out.ndim != 1 or not out.flags.c_contiguous or len(out) < stop - start:
            raise ValueError("out is a contiguous EVENT_DTYPE array of at least %d events" % (stop - start))
        base = out.ctypes.data
        filled = 0
        first = start
        skipped = []
        read = ctypes.c_size_t()
        while first < stop:
            ask = min(_CHUNK, stop - first)
            status = _lib.qvdjnl_reader_read_events(handle, first, ask, base + filled * EVENT_DTYPE.itemsize,
                                                    ctypes.byref(read))
            assert read.value <= ask
            filled += read.value
            first += read.value
            if status == DAMAGED:
                if damaged == "raise":
                    raise DamagedLogError(self.path, first)
                skipped.append(first)
                first += 1
            elif status != OK:
                raise LogError(status, self.path)
            elif read.value < ask:
                # The log ends early: it lost rows under us (cut short).
                raise DamagedLogError(self.path, first)
        cut_short = self._damaged_at_open or (count < self._most and _lib.qvdjnl_reader_status(handle) == DAMAGED)
        if stop == count and cut_short and stop not in skipped[-1:]:
            # Read up to the end of a log cut short: the rows after it are lost.
            if damaged == "raise":
                raise DamagedLogError(self.path, stop)
            skipped.append(stop)
        if filled < len(out):
            # A caller's buffer stays theirs; a trimmed array of our own drops its unused tail.
            out = out[:filled] if provided else out[:filled].copy()
        return out, skipped

    def to_pandas(self, start=None, stop=None, damaged="raise"):
        """read(start, stop, damaged) as a DataFrame: columns time_ns, device,
        command, signal, value_valid, value_type, value_bool, value_int,
        value_double, value_duration_ns; the two flags as bool."""
        frame, skipped = self.frame_rows(start, stop, damaged)
        self._warn(skipped)
        return frame

    def frame_rows(self, start=None, stop=None, damaged="raise", with_index=False):
        """to_pandas() without the warning: (frame, the indices of the
        damaged rows left out); with_index puts an "index" column first,
        each event's index in the log."""
        start, stop, _ = self._range(start, stop)
        columns = FrameColumns(stop - start, with_index)
        buffer = np.empty(min(_FRAME_CHUNK, stop - start), EVENT_DTYPE)
        skipped = []
        for begin in range(start, stop, _FRAME_CHUNK):
            end = min(begin + _FRAME_CHUNK, stop)
            events, lost = self.read_rows(begin, end, damaged, out=buffer)
            indices = None
            if with_index:
                indices = np.arange(begin, end, dtype=np.int64)
                if lost:
                    indices = np.setdiff1d(indices, np.asarray(lost, np.int64), assume_unique=True)
            columns.add(events, indices)
            skipped += lost
        return columns.frame(), skipped

    def _time(self, function):
        value = ctypes.c_int64()
        status = function(self._live(), ctypes.byref(value))
        if status == NOT_SET:
            return None
        check(status, self.path)
        return value.value

    @property
    def start_time_ns(self):
        """Nanoseconds since 1970 (UTC), or None when not set."""
        return self._time(_lib.qvdjnl_reader_start_time)

    @property
    def start_time(self):
        """The recording's start as a datetime in UTC (microseconds), or None."""
        ns = self.start_time_ns
        return None if ns is None else _times.datetime_from_ns(ns)

    @property
    def duration_ns(self):
        return self._time(_lib.qvdjnl_reader_duration)

    @property
    def duration(self):
        """The recording's duration as a timedelta (microseconds), or None."""
        ns = self.duration_ns
        return None if ns is None else _times.timedelta_from_ns(ns)

    @property
    def sample_rate(self):
        value = ctypes.c_double()
        check(_lib.qvdjnl_reader_sample_rate(self._live(), ctypes.byref(value)), self.path)
        return value.value

    @property
    def devices(self):
        """The valid entries of the device table: a list of (value1, value2, value3)."""
        table = (_library.DeviceInfo * _DEVICES_MAX)()
        count = ctypes.c_size_t()
        check(_lib.qvdjnl_reader_devices(self._live(), table, _DEVICES_MAX, ctypes.byref(count)), self.path)
        assert count.value <= _DEVICES_MAX
        return [(d.value1, d.value2, d.value3) for d in table[:count.value]]
