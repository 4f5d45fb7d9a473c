"""Log: a reader of one device event log over qvdjnl_reader."""
import ctypes
import itertools
import operator
import warnings

import numpy as np

from . import _library, _times
from ._handle import Handle
from .errors import DAMAGED, NOT_SET, OK, DamagedLogError, DamagedRowsWarning, LogError, as_status, check
from .events import EVENT_DTYPE, FrameColumns
from .verify import c_text, verify

_lib = _library.lib
_CHUNK = 1 << 18   # events per call: 14 MiB, so a long read stays interruptible
_FRAME_CHUNK = 1 << 15  # events per chunk of to_pandas: 1.8 MiB, in cache while spread to columns
_DEVICES_MAX = 1024  # the device table's size in the format
# The file-wide values a closed log still gives, as they were at its close.
_FILE_WIDE = ("start_time_ns", "duration_ns", "sample_rate", "devices")


def _result_buffer(rows, damaged):
    """The array a read of `rows` events fills when the caller gives none.
    With damaged="raise" the read returns every row or raises, so the
    array is the result itself, filled in place by the library, no copy:
    its pages take memory only as rows are read into them, so a count that
    the file cannot back (a sparse file) costs address space until the
    first damaged row raises. Where even that is refused, and with
    damaged="skip", it starts at one call's size and grows with the events
    read, so that memory goes with what is returned."""
    if damaged == "raise":
        try:
            return np.empty(rows, EVENT_DTYPE)
        except MemoryError:
            pass
    return np.empty(min(_CHUNK, rows), EVENT_DTYPE)


class SkippedRows:
    """The indices of the damaged rows a read left out, kept as runs
    [first, stop) so that a long damaged stretch costs one entry: len() and
    iteration give the indices; `runs` the runs; `lost_end`, when the read
    went to the end of a cleanly closed log cut short, the library's words
    for it ("file ends early: closed with N row(s), M remain"), else None."""

    def __init__(self):
        self.runs = []
        self.lost_end = None

    def add(self, first, stop):
        if first >= stop:
            return
        if self.runs and self.runs[-1][1] == first:
            self.runs[-1] = (self.runs[-1][0], stop)
        else:
            self.runs.append((first, stop))

    def __iadd__(self, other):
        for first, stop in other.runs:
            self.add(first, stop)
        self.lost_end = other.lost_end or self.lost_end
        return self

    def __len__(self):
        return sum(stop - first for first, stop in self.runs)

    def __bool__(self):
        return bool(self.runs)

    def __iter__(self):
        for first, stop in self.runs:
            yield from range(first, stop)

    def __getitem__(self, key):
        if isinstance(key, slice):
            if (key.start or 0) >= 0 and (key.stop is None or key.stop >= 0) and (key.step or 1) > 0:
                return list(itertools.islice(self, key.start, key.stop, key.step))
            return list(self)[key]
        count = len(self)
        index = key + count if key < 0 else key
        if not 0 <= index < count:
            raise IndexError("skipped row index out of range")
        for first, stop in self.runs:
            if index < stop - first:
                return first + index
            index -= stop - first
        raise AssertionError("unreachable: the index was checked against the count")

    def __eq__(self, other):
        return list(self) == list(other)

    def __repr__(self):
        return "SkippedRows(%r%s)" % (self.runs, "" if self.lost_end is None else ", lost_end=%r" % self.lost_end)


class Log(Handle):
    """An open log. len(log) follows a live writer; read() returns events as
    an EVENT_DTYPE array, to_pandas() as a DataFrame. Use it as a context
    manager or close() it; a reader keeps the file open."""

    _open = _lib.qvdjnl_reader_open
    _close = _lib.qvdjnl_reader_close

    def __init__(self, path):
        super().__init__(path)
        # A cleanly closed log cut short: the rows that remain are sound,
        # the log's end is not its real end.
        closed_with = ctypes.c_int64()
        self._cut = _lib.qvdjnl_reader_closed_with(self._handle, ctypes.byref(closed_with)) == OK
        self._damage = c_text(_lib.qvdjnl_reader_damage, self._handle)[1]
        # The most events len() gave: fewer later, with damage, is a log cut
        # under this reader (by another process) since.
        self._most = 0
        self._last = {}   # file-wide value name -> the last read (or the error it raised)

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
        """The reader's status, a Status: OK, or what its last check found
        (DAMAGED, IO_ERROR). A log whose head lost a copy of a file-wide
        value or device table entry is DAMAGED from the open on, though its
        values still read from the sound copy."""
        return as_status(_lib.qvdjnl_reader_status(self._live()))

    @property
    def damage(self):
        """What the open found damaged in the log's head, in the words of
        verify's summary; "" when the head is sound."""
        self._live()
        return self._damage

    def verify(self):
        """The full check of the log's file, as `djnl verify` gives it: an
        object with `sound` (bool) and `lines` (verify's lines, a list of str)."""
        self._live()
        return verify(self.path)

    def _range(self, start, stop):
        """[start, stop) by slicing's rules over the log's events now:
        negative values from the end, both clipped to the log."""
        count = len(self)
        start, stop, _ = slice(start, stop).indices(count)
        return start, max(start, stop), count

    def __getitem__(self, key):
        """log[i] one event (a numpy.void of EVENT_DTYPE), log[a:b:k] an
        EVENT_DTYPE array by slicing's rules, log["device"] the whole column
        of one field. A damaged row asked for raises DamagedLogError."""
        if isinstance(key, str):
            return self.read(fields=[key])[key]
        if isinstance(key, slice):
            count = len(self)
            rows = range(*key.indices(count))
            if rows.step == 1:
                return self.read(rows.start, rows.stop)
            if rows.step > 0:
                # Asked up to the end (log[a::k]): read as far as read(a) would.
                return self._strided(rows, rows.stop >= count)
            return self._strided(rows[::-1], len(rows) > 0 and rows[0] == count - 1)[::-1].copy()
        index = operator.index(key)
        count = len(self)
        if not -count <= index < count:
            raise IndexError("event %d is outside the log's %d events" % (index, count))
        index %= count
        return self.read(index, index + 1)[0]

    def _strided(self, rows, to_end):
        """The events at the indices of `rows` (ascending, step > 1), read a
        span at a time; only a damaged row among those asked for raises, and
        when the rows reach `to_end` a log whose end is lost, as in read()."""
        if not rows:
            return np.empty(0, EVENT_DTYPE)
        step = rows.step
        per_call = max(1, _CHUNK // step)
        # A call's span runs from its first row asked for to its last.
        buffer = np.empty((min(len(rows), per_call) - 1) * step + 1, EVENT_DTYPE)
        # Every row asked for is returned or raises: the result's size is known.
        out = np.empty(len(rows), EVENT_DTYPE)
        for first in range(0, len(rows), per_call):
            wanted = rows[first:first + per_call]
            begin, end = wanted.start, wanted[-1] + 1
            if to_end and first + per_call >= len(rows):
                # On to the log's end, which lies before the next row of the
                # step (unless a live writer has added rows since: then no further).
                end = min(len(self), wanted[-1] + step)
            events, skipped = self.read_rows(begin, end, "skip", out=buffer if end - begin <= len(buffer) else None)
            if skipped.lost_end is not None:
                raise DamagedLogError(self.path, end, skipped.lost_end)
            lost = [row for row in skipped if (row - begin) % step == 0 and row <= wanted[-1]]
            if lost:
                raise DamagedLogError(self.path, lost[0])
            # Row of the span behind each event read: the damaged ones are missing.
            kept = np.ones(end - begin, bool)
            for low, high in skipped.runs:
                kept[low - begin:high - begin] = False
            behind = np.flatnonzero(kept)
            out[first:first + len(wanted)] = events[(behind % step == 0) & (behind < len(wanted) * step)]
        return out

    def __iter__(self):
        """The events in order (numpy.void each), read a chunk at a time."""
        for chunk in self.iter_chunks(_CHUNK):
            yield from chunk

    def iter_chunks(self, rows=1_000_000, damaged="raise"):
        """The log's events (those it holds now) as EVENT_DTYPE arrays of at
        most `rows` events each, in order; damaged as in read()."""
        rows = operator.index(rows)
        if rows < 1:
            raise ValueError("rows is at least 1")
        count = len(self)
        for begin in range(0, count, rows):
            yield self.read(begin, min(begin + rows, count), damaged)

    def read(self, start=None, stop=None, damaged="raise", fields=None):
        """Events [start, stop) (by slicing's rules: negative values count
        from the end, both are clipped to the log) as an EVENT_DTYPE array,
        filled by the library in bulk; with `fields` (a list of field
        names) an array of only those fields, in that order. A damaged row
        raises DamagedLogError naming it; damaged="skip" leaves damaged rows
        out with one DamagedRowsWarning listing them."""
        if fields is None:
            out, skipped = self.read_rows(start, stop, damaged)
        else:
            out, skipped = self._read_fields(start, stop, damaged, fields)
        self._warn(skipped)
        return out

    def _read_fields(self, start, stop, damaged, fields):
        fields = list(fields)
        unknown = [name for name in fields if name not in EVENT_DTYPE.names]
        if unknown:
            raise KeyError("not a field of an event: %s" % ", ".join(map(str, unknown)))
        if len(set(fields)) < len(fields):
            raise ValueError("a field is named twice")
        packed = np.dtype([(name, EVENT_DTYPE.fields[name][0]) for name in fields])
        start, stop, _ = self._range(start, stop)
        # A chunk at a time through one buffer: memory is that of the fields asked for.
        buffer = np.empty(min(_CHUNK, stop - start), EVENT_DTYPE)
        pieces = []
        skipped = SkippedRows()
        for begin in range(start, stop, _CHUNK):
            events, lost = self.read_rows(begin, min(begin + _CHUNK, stop), damaged, out=buffer)
            piece = np.empty(len(events), packed)
            for name in fields:
                piece[name] = events[name]
            pieces.append(piece)
            skipped += lost
        return (np.concatenate(pieces) if pieces else np.empty(0, packed)), skipped

    def _warn(self, skipped):
        parts = []
        if skipped:
            shown = ", ".join(str(row) for row in skipped[:10]) + (" ..." if len(skipped) > 10 else "")
            parts.append("%d damaged row(s) left out: %s" % (len(skipped), shown))
        if skipped.lost_end is not None:
            parts.append(skipped.lost_end)
        if parts:
            warnings.warn(DamagedRowsWarning("%r: %s" % (self.path, "; ".join(parts))), stacklevel=3)

    def read_rows(self, start=None, stop=None, damaged="raise", out=None):
        """read() without the warning: (events, the damaged rows left out as
        SkippedRows). With `out` (an EVENT_DTYPE array of at least stop -
        start events) the events are its leading part; without it, see
        _result_buffer."""
        if damaged not in ("raise", "skip"):
            raise ValueError('damaged is "raise" or "skip", not %r' % (damaged,))
        start, stop, count = self._range(start, stop)
        handle = self._live()
        provided = out is not None
        if not provided:
            out = _result_buffer(stop - start, damaged)
        elif out.dtype != EVENT_DTYPE or out.ndim != 1 or not out.flags.c_contiguous or len(out) < stop - start:
            raise ValueError("out is a contiguous EVENT_DTYPE array of at least %d events" % (stop - start))
        filled = 0
        first = start
        skipped = SkippedRows()
        read = ctypes.c_size_t()
        following = ctypes.c_int64()
        while first < stop:
            ask = min(_CHUNK, stop - first)
            if filled + ask > len(out):
                grown = np.empty(min(stop - start, max(2 * len(out), filled + ask)), EVENT_DTYPE)
                grown[:filled] = out[:filled]
                out = grown
            status = _lib.qvdjnl_reader_read_events(handle, first, ask, out.ctypes.data + filled * EVENT_DTYPE.itemsize,
                                                    ctypes.byref(read))
            assert read.value <= ask
            filled += read.value
            first += read.value
            if status == DAMAGED:
                if damaged == "raise":
                    raise DamagedLogError(self.path, first)
                # On at the next row that passes its check: a damaged
                # stretch costs time for the rows the file holds, one run here.
                check(_lib.qvdjnl_reader_next_readable(handle, first + 1, ctypes.byref(following)), self.path)
                following_row = min(max(following.value, first + 1), stop)
                skipped.add(first, following_row)
                first = following_row
            elif status != OK:
                raise LogError(status, self.path)
            elif read.value < ask:
                # The log ends early without damage met: it lost rows under
                # us (cut short by another process).
                raise DamagedLogError(self.path, first, "cut short while read: event %d can no longer be read" % first)
        cut_under_us = count < self._most and _lib.qvdjnl_reader_status(handle) == DAMAGED
        if stop == count and (self._cut or cut_under_us):
            lost = self._damage if self._cut else "cut short while read: %d of %d event(s) remain" % (count, self._most)
            # Read up to the end of a log cut short: the rows after it are lost.
            if damaged == "raise":
                raise DamagedLogError(self.path, stop, lost)
            skipped.lost_end = lost
        if filled < len(out) and not provided:
            out = out[:filled].copy()
        elif provided and filled < len(out):
            # A caller's buffer stays theirs.
            out = out[:filled]
        return out, skipped

    def to_pandas(self, start=None, stop=None, damaged="raise", columns=None, time_index=False):
        """read(start, stop, damaged) as a DataFrame: columns time_ns, device,
        command, signal, value_valid, value_type, value_bool, value_int,
        value_double, value_duration_ns (the two flags as bool), or those of
        `columns` in its order. time_index=True indexes the rows by time: a
        DatetimeIndex in UTC (the start time plus each event's time_ns),
        or a TimedeltaIndex (time_ns itself) when the log has no start time;
        an event without a time (time_ns -1) is NaT there."""
        names = None if columns is None else list(columns)
        asked = names
        if time_index and names is not None and "time_ns" not in names:
            names = names + ["time_ns"]
        frame, skipped = self.frame_rows(start, stop, damaged, columns=names)
        self._warn(skipped)
        if time_index:
            times = frame["time_ns"].to_numpy()
            if asked is not None and "time_ns" not in asked:
                frame = frame[asked]
            frame.index = self._time_index(times)
        return frame

    def _time_index(self, times):
        import pandas as pd
        timed = times != -1
        # int64's least value is numpy's NaT.
        offsets = np.where(timed, times, np.iinfo(np.int64).min).view("m8[ns]")
        start_ns = self.start_time_ns
        if start_ns is None:
            return pd.TimedeltaIndex(offsets, name="time")
        if timed.any():
            # numpy's datetime sum wraps silently: refuse a moment beyond datetime64[ns].
            lowest, highest = int(times[timed].min()), int(times[timed].max())
            if not np.iinfo(np.int64).min < start_ns + lowest <= start_ns + highest <= np.iinfo(np.int64).max:
                raise OverflowError("%r: start time plus event time is beyond datetime64[ns]" % self.path)
        return pd.DatetimeIndex(np.datetime64(start_ns, "ns") + offsets, name="time").tz_localize("UTC")

    def frame_rows(self, start=None, stop=None, damaged="raise", with_index=False, columns=None):
        """to_pandas() without the warning: (frame, the damaged rows left
        out as SkippedRows); with_index puts an "index" column first,
        each event's index in the log; `columns` as in to_pandas."""
        start, stop, _ = self._range(start, stop)
        columns = FrameColumns(stop - start, with_index, columns)
        buffer = np.empty(min(_FRAME_CHUNK, stop - start), EVENT_DTYPE)
        skipped = SkippedRows()
        for begin in range(start, stop, _FRAME_CHUNK):
            end = min(begin + _FRAME_CHUNK, stop)
            events, lost = self.read_rows(begin, end, damaged, out=buffer)
            indices = None
            if with_index:
                kept = np.ones(end - begin, bool)
                for first, after in lost.runs:
                    kept[first - begin:after - begin] = False
                indices = np.arange(begin, end, dtype=np.int64)[kept]
            columns.add(events, indices)
            skipped += lost
        return columns.frame(), skipped

    def close(self):
        """Closes the log; its file-wide values stay readable, as they were
        at the close."""
        if self._handle is not None:
            for name in _FILE_WIDE:
                try:
                    getattr(self, name)
                except LogError as error:
                    self._last[name] = error   # raised again when asked
        super().close()

    def _file_wide(self, name, read):
        """A file-wide value: read now while open, the last one read once
        closed."""
        if self._handle is None and name in self._last:
            kept = self._last[name]
            if isinstance(kept, LogError):
                raise kept
            return list(kept) if isinstance(kept, list) else kept
        value = read()
        self._last[name] = value
        return list(value) if isinstance(value, list) else value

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
        return self._file_wide("start_time_ns", lambda: self._time(_lib.qvdjnl_reader_start_time))

    @property
    def start_time(self):
        """The recording's start as a datetime in UTC (microseconds), or None."""
        ns = self.start_time_ns
        return None if ns is None else _times.datetime_from_ns(ns)

    @property
    def duration_ns(self):
        return self._file_wide("duration_ns", lambda: self._time(_lib.qvdjnl_reader_duration))

    @property
    def duration(self):
        """The recording's duration as a timedelta (microseconds), or None."""
        ns = self.duration_ns
        return None if ns is None else _times.timedelta_from_ns(ns)

    def _sample_rate(self):
        value = ctypes.c_double()
        check(_lib.qvdjnl_reader_sample_rate(self._live(), ctypes.byref(value)), self.path)
        return value.value

    @property
    def sample_rate(self):
        return self._file_wide("sample_rate", self._sample_rate)

    def _devices(self):
        table = (_library.DeviceInfo * _DEVICES_MAX)()
        count = ctypes.c_size_t()
        check(_lib.qvdjnl_reader_devices(self._live(), table, _DEVICES_MAX, ctypes.byref(count)), self.path)
        assert count.value <= _DEVICES_MAX
        return [(d.value1, d.value2, d.value3) for d in table[:count.value]]

    @property
    def devices(self):
        """The valid entries of the device table: a list of (value1, value2, value3)."""
        return self._file_wide("devices", self._devices)
