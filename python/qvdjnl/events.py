"""EVENT_DTYPE, the numpy mirror of the C interface's qvdjnl_event, and the
conversions from what callers hand the writer."""
import ctypes

import numpy as np

from . import _library

# Field, numpy type, offset: the C struct's order and offsets. The six
# reserved bytes (offset 50) stay unnamed padding; the writer zeroes them.
_FIELDS = [("time_ns", "<i8", 0), ("device", "<i4", 8), ("command", "<i4", 12), ("signal", "<i4", 16),
           ("value_type", "<i4", 20), ("value_int", "<i8", 24), ("value_double", "<f8", 32),
           ("value_duration_ns", "<i8", 40), ("value_valid", "u1", 48), ("value_bool", "u1", 49)]

EVENT_DTYPE = np.dtype({"names": [f[0] for f in _FIELDS], "formats": [f[1] for f in _FIELDS],
                        "offsets": [f[2] for f in _FIELDS], "itemsize": 56})

for _name, _ in _library.Event._fields_[:-1]:
    assert EVENT_DTYPE.fields[_name][1] == getattr(_library.Event, _name).offset, _name
assert EVENT_DTYPE.itemsize == _library.sizeof_event

# The C call reads the int64 and double fields of its records in place.
RECORD_ALIGNMENT = ctypes.alignment(_library.Event)


def as_records(events):
    """A 1-d array of EVENT_DTYPE's fields and offsets, in any byte order,
    as qvdjnl_writer_add_events reads it: contiguous, native, aligned as
    qvdjnl_event. The caller's array itself when it already is (no copy),
    else one copy into a fresh array; None for anything else."""
    if not isinstance(events, np.ndarray) or events.ndim != 1 or events.dtype.names is None:
        return None
    if events.dtype.newbyteorder("<") != EVENT_DTYPE:
        return None
    if events.dtype == EVENT_DTYPE and events.flags.c_contiguous and events.ctypes.data % RECORD_ALIGNMENT == 0:
        return events
    # EVENT_DTYPE's own alignment is 1 (its offsets are the C struct's, not
    # numpy's aligned layout), so numpy's flags cannot tell an odd address.
    records = events.astype(EVENT_DTYPE, order="C")
    assert records.flags.c_contiguous and records.ctypes.data % RECORD_ALIGNMENT == 0
    return records


# The columns of to_pandas, in this order; the two flags become bool.
COLUMNS = ["time_ns", "device", "command", "signal", "value_valid", "value_type", "value_bool",
           "value_int", "value_double", "value_duration_ns"]
BOOL_COLUMNS = ("value_valid", "value_bool")

# What an event holds for a column the caller leaves out: the C++ defaults.
DEFAULTS = {"time_ns": -1, "device": -1, "command": -1, "signal": -1, "value_type": -1, "value_int": 0,
            "value_double": 0.0, "value_duration_ns": -1, "value_valid": 0, "value_bool": 0}


def columns_of(data):
    """{name: 1-d array} of a structured array or a DataFrame (or any mapping
    of columns), checked against the event's fields."""
    if isinstance(data, np.ndarray):
        if data.dtype.names is None:
            raise TypeError("events are a structured array of EVENT_DTYPE fields, not dtype %s" % data.dtype)
        columns = {name: data[name] for name in data.dtype.names}
    elif hasattr(data, "columns") or isinstance(data, dict):
        columns = {str(name): _numpy_column(str(name), data[name])
                   for name in (data.columns if hasattr(data, "columns") else data)}
    else:
        raise TypeError("events are a structured array or a DataFrame, not %s" % type(data).__name__)
    unknown = sorted(set(columns) - set(DEFAULTS))
    if unknown:
        raise ValueError("not a field of an event: %s" % ", ".join(unknown))
    lengths = {len(column) for column in columns.values()}
    if len(lengths) > 1:
        raise ValueError("the columns differ in length")
    return columns


# The fields a timedelta64 column may fill: counts of nanoseconds.
TIMEDELTA_COLUMNS = ("time_ns", "value_duration_ns")


def _refuse_missing(name, missing):
    row = int(np.flatnonzero(missing)[0])
    # As a value of the wrong kind (a float for an integer): no number at all.
    raise TypeError("%s: row %d holds no value (missing), which the field cannot store" % (name, row))


def _numpy_column(name, values):
    """A caller's column as a numpy array: one of pandas' nullable types
    (Int64, boolean, ...) in its numpy type when no value is missing, an
    object column of booleans as bool. A missing value is refused."""
    numpy_type = getattr(getattr(values, "dtype", None), "numpy_dtype", None)   # pandas' masked types
    if numpy_type is not None and hasattr(values, "isna"):
        missing = np.asarray(values.isna(), bool)
        if missing.any():
            _refuse_missing(name, missing)
        return values.to_numpy(dtype=numpy_type)
    column = np.asarray(values)
    if column.dtype == object:
        flags = np.array([isinstance(v, (bool, np.bool_)) for v in column], bool)
        if flags.all():
            return column.astype(bool)
        missing = _missing(column)
        if missing.any():
            _refuse_missing(name, missing)
    return column


def _missing(column):
    """Which values of an object column are missing: None, NaN, and pandas'
    NA and NaT where pandas is at hand."""
    try:
        import pandas
    except ImportError:
        return np.array([v is None or (isinstance(v, float) and v != v) for v in column], bool)
    return np.asarray(pandas.isna(column), bool)


def _whole_numbers(name, column, target):
    """A float column of an integer field as that field's type: every value
    a whole number (TypeError: NaN is a missing value, an infinity or a
    fraction no integer) within the field's range (ValueError)."""
    missing = np.isnan(column)
    if missing.any():
        _refuse_missing(name, missing)
    fractional = ~np.isfinite(column) | (column != np.floor(column))
    if fractional.any():
        row = int(np.flatnonzero(fractional)[0])
        raise TypeError("%s is an integer: row %d holds %r, not a whole number" % (name, row, column[row]))
    info = np.iinfo(target)
    # The bounds as floats are exact: -2**(bits-1) and 2**(bits-1), a power of two each.
    outside = (column < float(info.min)) | (column >= -float(info.min))
    if outside.any():
        _refuse(name, column, outside, "outside %s" % target)
    return column.astype(target)


def _nanoseconds(name, column):
    """A timedelta64 column as int64 nanoseconds, exactly or refused."""
    if np.isnat(column).any():
        _refuse_missing(name, np.isnat(column))
    ns = column.astype("m8[ns]")
    # A coarse unit's count beyond int64 nanoseconds wraps in the cast: caught going back.
    wrapped = ns.astype(column.dtype) != column
    if wrapped.any():
        _refuse(name, column, wrapped, "beyond int64 nanoseconds")
    return ns.view(np.int64)


def _refuse(name, column, bad, why):
    row = int(np.flatnonzero(bad)[0])
    raise ValueError("%s: row %d holds %s, %s" % (name, row, column[row], why))


def _check_integers(name, column, target):
    """Refuses an integer the integer field cannot hold. Compared in the
    column's own type against bounds of that type, never through float64,
    which cannot tell 2**63 - 1 from 2**63."""
    if np.can_cast(column.dtype, target):
        return
    info, have = np.iinfo(target), np.iinfo(column.dtype)
    bad = np.zeros(len(column), bool)
    if have.max > info.max:
        bad |= column > column.dtype.type(info.max)
    if have.min < info.min:
        bad |= column < column.dtype.type(info.min)
    if bad.any():
        _refuse(name, column, bad, "outside %s" % target)


def _check_exact_floats(name, column):
    """Refuses a number that float64 would round: integers beyond 2**53 with
    low bits set, and wider floats (longdouble) with more digits."""
    if column.dtype.itemsize <= 4 or (column.dtype.kind == "f" and column.dtype.itemsize <= 8):
        return
    if column.dtype.kind == "f":
        same = column.astype(np.float64).astype(column.dtype) == column
        bad = ~(same | np.isnan(column))
    else:
        # Beyond 2**53 a float64 holds only some integers: those it holds
        # come back unchanged through Python's int, which is exact.
        big = column > column.dtype.type(2**53)
        if column.dtype.kind == "i":
            big |= column < column.dtype.type(-2**53)
        bad = np.zeros(len(column), bool)
        for row in np.flatnonzero(big):
            bad[row] = int(float(int(column[row]))) != int(column[row])
    if bad.any():
        _refuse(name, column, bad, "which a float64 cannot hold exactly")


def _checked(name, column):
    """The column in its field's type, refusing values the field cannot
    hold exactly; a refusal names the column and the first such row."""
    target = EVENT_DTYPE.fields[name][0]
    if name in BOOL_COLUMNS:
        if column.dtype.kind not in "biu":
            raise TypeError("%s is a flag (bool or 0/1), not %s" % (name, column.dtype))
        return column != 0
    if target.kind == "f":
        if column.dtype.kind not in "biuf":
            raise TypeError("%s is a number, not %s" % (name, column.dtype))
        if column.dtype.kind != "b":
            _check_exact_floats(name, column)
        return column
    if column.dtype.kind == "m" and name in TIMEDELTA_COLUMNS:
        return _nanoseconds(name, column)
    if column.dtype.kind == "f":
        return _whole_numbers(name, column, target)
    if column.dtype.kind not in "biu":
        raise TypeError("%s is an integer, not %s" % (name, column.dtype))
    if column.dtype.kind != "b":
        _check_integers(name, column, target)
    return column


# Events filled a chunk at a time: 1.8 MiB of records, in cache while each
# of the ten fields is written into them.
_FILL_CHUNK = 1 << 15


def to_events(data):
    """The caller's events as a fresh EVENT_DTYPE array
    (zeroed, so the reserved bytes are zero). Every column is checked
    before any is copied; the copies then go a chunk of events at a time,
    so that memory is passed over once, not once per field."""
    columns = columns_of(data)
    length = len(next(iter(columns.values()))) if columns else 0
    events = np.zeros(length, EVENT_DTYPE)
    values = {name: _checked(name, columns[name]) if name in columns else DEFAULTS[name]
              for name in EVENT_DTYPE.names}
    for first in range(0, len(events), _FILL_CHUNK):
        chunk = events[first:first + _FILL_CHUNK]
        for name, column in values.items():
            chunk[name] = column[first:first + _FILL_CHUNK] if name in columns else column
    return events


class FrameColumns:
    """The columns (all of COLUMNS, or `names`) of a DataFrame of n events,
    allocated as pandas holds them: one 2-d block per type. Filled a chunk of events at a time, the fields of
    a chunk in cache go to their columns in one pass over memory (a column
    at a time over the whole array would pass over it once per column), and
    frame() hands the blocks to pandas without another copy where pandas'
    block interface allows it."""

    def __init__(self, n, with_index=False, names=None):
        self.n = n
        self.filled = 0
        names = COLUMNS if names is None else list(names)
        unknown = [name for name in names if name not in COLUMNS]
        if unknown:
            raise KeyError("not a column of the events: %s" % ", ".join(map(str, unknown)))
        if len(set(names)) < len(names):
            raise ValueError("a column is named twice")
        # With an "index" column first (the events' indices in their log), in the int64 block.
        self._names = (["index"] if with_index else []) + names
        self._groups = {}   # numpy type -> names in self._names order
        for name in self._names:
            kind = (np.dtype(np.int64) if name == "index" else np.dtype(bool) if name in BOOL_COLUMNS
                    else EVENT_DTYPE.fields[name][0].newbyteorder("="))
            self._groups.setdefault(kind, []).append(name)
        self._blocks = {kind: np.empty((len(names), n), kind) for kind, names in self._groups.items()}
        self._columns = {name: self._blocks[kind][j] for kind, names in self._groups.items()
                         for j, name in enumerate(names)}

    def add(self, events, indices=None):
        """Appends events; with an index column, `indices` are theirs."""
        begin, end = self.filled, self.filled + len(events)
        assert end <= self.n and (indices is None) == ("index" not in self._columns)
        for name, column in self._columns.items():
            column[begin:end] = indices if name == "index" else events[name]
        self.filled = end

    def frame(self):
        import pandas as pd
        n = self.filled
        try:
            from pandas.core.internals import BlockManager
            from pandas.core.internals.api import make_block
            blocks = [make_block(self._blocks[kind][:, :n], placement=[self._names.index(name) for name in names])
                      for kind, names in self._groups.items()]
            manager = BlockManager(blocks, [pd.Index(self._names), pd.RangeIndex(n)])
            from_manager = getattr(pd.DataFrame, "_from_mgr", None)
            return from_manager(manager, manager.axes) if from_manager else pd.DataFrame(manager)
        except (ImportError, TypeError, ValueError, AttributeError):
            # A pandas whose block interface differs: one copy more.
            return pd.DataFrame({name: self._columns[name][:n] for name in self._names})


def to_frame(events):
    columns = FrameColumns(len(events))
    columns.add(events)
    return columns.frame()
