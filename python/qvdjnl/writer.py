"""Writer: a new device event log over qvdjnl_writer."""
import ctypes

import numpy as np

from . import _library, _times
from ._handle import Handle
from .errors import IO_ERROR, OK, check, failure
from .events import EVENT_DTYPE, to_events

_lib = _library.lib


class Writer(Handle):
    """Creates the log at `path` (one writer per path). add() appends events;
    start_time, duration, sample_rate and devices are set by assignment.
    Every event add() reports is in the file when it returns; flush() makes
    it durable. Use it as a context manager or close() it."""

    _open = _lib.qvdjnl_writer_create
    _close = _lib.qvdjnl_writer_close
    _creating = True
    _what = "the writer of"

    def close(self):
        """Closes the log cleanly (its row count becomes final). Raises
        LogError (an I/O error) when the log could not be completed, on a
        full disk say: it then reads as a log whose writer did not close
        it, with every event add() reported. The writer is closed either
        way."""
        super().close()

    def __repr__(self):
        return "<qvdjnl.Writer %r%s>" % (self.path, ", closed" if self._handle is None else "")

    def add(self, events):
        """Appends events: a structured array of EVENT_DTYPE (or some of its
        fields) or a DataFrame with those columns; a field left out takes the
        event's default (-1 ids and times, no value). The events of one call
        are committed as one batch: a reader, or a reopen after a kill, sees
        none of them or all of them. Returns the count stored. When the
        library stores fewer (a full disk: those that fit, committed
        together) it raises LogError whose `stored` is that count (a
        LogOSError, errno ENOSPC, for a full disk)."""
        handle = self._live()
        if isinstance(events, np.ndarray) and events.dtype == EVENT_DTYPE and events.ndim == 1:
            # Already the C record: handed over as it is (the library
            # ignores the reserved bytes), in one call.
            batch = np.ascontiguousarray(events)
        else:
            # Converted and checked whole, so that the call is one batch;
            # the copy is as large as the caller's own events.
            batch = to_events(events)
        stored = ctypes.c_size_t()
        status = _lib.qvdjnl_writer_add_events(handle, batch.ctypes.data, len(batch), ctypes.byref(stored))
        assert stored.value <= len(batch)
        if status != OK or stored.value < len(batch):
            error = failure(status if status != OK else IO_ERROR, self.path,
                            detail="%d of %d events stored" % (stored.value, len(batch)))
            error.stored = stored.value
            raise error
        return stored.value

    def flush(self):
        """Returns once everything written is on stable storage."""
        check(_lib.qvdjnl_writer_flush(self._live()), self.path)

    def _write_only(name):
        def getter(self):
            raise AttributeError("%s is set on a writer and read on a Log" % name)
        return getter

    def _set_start_time(self, value):
        check(_lib.qvdjnl_writer_set_start_time(self._live(), _times.ns_from_datetime(value)), self.path)

    def _set_duration(self, value):
        check(_lib.qvdjnl_writer_set_duration(self._live(), _times.ns_from_timedelta(value)), self.path)

    def _set_sample_rate(self, hz):
        check(_lib.qvdjnl_writer_set_sample_rate(self._live(), float(hz)), self.path)

    def _set_devices(self, devices):
        rows = [tuple(int(v) for v in device) for device in devices]
        if any(len(row) != 3 for row in rows):
            raise ValueError("a device is (value1, value2, value3)")
        table = (_library.DeviceInfo * max(len(rows), 1))(*rows)
        check(_lib.qvdjnl_writer_set_devices(self._live(), table, len(rows)), self.path)

    start_time = property(_write_only("start_time"), _set_start_time,
                          doc="A datetime with a time zone (or int nanoseconds since 1970, UTC).")
    duration = property(_write_only("duration"), _set_duration, doc="A timedelta (or int nanoseconds).")
    sample_rate = property(_write_only("sample_rate"), _set_sample_rate, doc="Hz.")
    devices = property(_write_only("devices"), _set_devices, doc="A list of (value1, value2, value3).")
    del _write_only
