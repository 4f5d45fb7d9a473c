"""Writer: a new device event log over qvdjnl_writer."""
import ctypes

from . import _library, _times
from ._handle import Handle
from .errors import IO_ERROR, OK, check, failure
from .events import as_records, to_events

_lib = _library.lib


class Writer(Handle):
    """Creates the log at `path` (one writer per path). add() appends events;
    start_time, duration, sample_rate and devices are set by assignment
    and read back as set; len() is the count of events stored.
    Every event add() reports is in the file when it returns; flush() makes
    it durable. Use it as a context manager or close() it."""

    _open = _lib.qvdjnl_writer_create
    _close = _lib.qvdjnl_writer_close
    _what = "the writer of"
    # A new log's file-wide values, as a reader reads them before any is set.
    _start_time_ns = None
    _duration_ns = None
    _sample_rate = 0.0
    _devices = ()
    _stored = 0

    def close(self):
        """Closes the log cleanly (its row count becomes final). Raises
        LogError (an I/O error) when the log could not be completed, on a
        full disk say: it then reads as a log whose writer did not close
        it, with every event add() reported. The writer is closed either
        way."""
        super().close()

    def __len__(self):
        """The events stored by this writer (the log is new: all of its events)."""
        return self._stored

    def __repr__(self):
        return "<qvdjnl.Writer %r%s>" % (self.path, ", closed" if self._handle is None else "")

    def add(self, events):
        """Appends events: a structured array of EVENT_DTYPE (or some of its
        fields) or a DataFrame with those columns; a field left out takes the
        event's default (-1 ids and times, no value). An EVENT_DTYPE array
        that is contiguous and 8-byte aligned goes to the library as it is,
        without a copy; strided, unaligned or big-endian, it is copied once.
        The events of one call are committed as one batch: a reader, or a
        reopen after a kill, sees none of them or all of them. Returns the
        count stored. When the library stores fewer (a full disk: those
        that fit, committed together) it raises LogError whose `stored` is
        that count (a LogOSError, errno ENOSPC, for a full disk)."""
        handle = self._live()
        # The C record already (the library ignores the reserved bytes):
        # its buffer handed over as it is, or copied once when its memory
        # is not laid out as the call reads it.
        batch = as_records(events)
        if batch is None:
            # Converted and checked whole, so that the call is one batch;
            # the copy is as large as the caller's own events.
            batch = to_events(events)
        stored = ctypes.c_size_t()
        status = _lib.qvdjnl_writer_add_events(handle, batch.ctypes.data, len(batch), ctypes.byref(stored))
        assert stored.value <= len(batch)
        self._stored += stored.value
        if status != OK or stored.value < len(batch):
            error = failure(status if status != OK else IO_ERROR, self.path,
                            detail="%d of %d events stored" % (stored.value, len(batch)))
            error.stored = stored.value
            raise error
        return stored.value

    def flush(self):
        """Returns once everything written is on stable storage."""
        check(_lib.qvdjnl_writer_flush(self._live()), self.path)

    def _set_start_time(self, value):
        ns = _times.ns_from_datetime(value)
        check(_lib.qvdjnl_writer_set_start_time(self._live(), ns), self.path)
        self._start_time_ns = ns

    def _set_duration(self, value):
        ns = _times.ns_from_timedelta(value)
        check(_lib.qvdjnl_writer_set_duration(self._live(), ns), self.path)
        self._duration_ns = None if ns == -1 else ns

    def _set_sample_rate(self, hz):
        hz = float(hz)
        check(_lib.qvdjnl_writer_set_sample_rate(self._live(), hz), self.path)
        self._sample_rate = hz

    def _set_devices(self, devices):
        rows = [tuple(int(v) for v in device) for device in devices]
        if any(len(row) != 3 for row in rows):
            raise ValueError("a device is (value1, value2, value3)")
        table = (_library.DeviceInfo * max(len(rows), 1))(*rows)
        check(_lib.qvdjnl_writer_set_devices(self._live(), table, len(rows)), self.path)
        # Entries beyond those given keep what the file holds.
        self._devices = rows + list(self._devices[len(rows):])

    def _start_time(self):
        return None if self._start_time_ns is None else _times.datetime_from_ns(self._start_time_ns)

    def _duration(self):
        return None if self._duration_ns is None else _times.timedelta_from_ns(self._duration_ns)

    # Read back as last set (a new log's values until then), also once closed.
    start_time = property(_start_time, _set_start_time,
                          doc="A datetime with a time zone (or int nanoseconds since 1970, UTC); None when not set. "
                              "Read back in microseconds, as a Log gives it.")
    start_time_ns = property(lambda self: self._start_time_ns, _set_start_time,
                             doc="Nanoseconds since 1970 (UTC), or None when not set.")
    duration = property(_duration, _set_duration, doc="A timedelta (or int nanoseconds); None when not set.")
    duration_ns = property(lambda self: self._duration_ns, _set_duration, doc="Nanoseconds, or None when not set.")
    sample_rate = property(lambda self: self._sample_rate, _set_sample_rate, doc="Hz.")
    devices = property(lambda self: list(self._devices), _set_devices,
                       doc="A list of (value1, value2, value3): the entries set, from entry 0 "
                           "(a Log gives the leading valid ones).")
