"""Log.view(): a read-only numpy array over the rows of a log's file,
without a copy, every row checked when it is made."""
import ctypes

import numpy as np

from . import _library
from .errors import DAMAGED, INVALID_ARGUMENT, DamagedLogError, LogError, check

_lib = _library.lib

# The log's own row, as qvdjnl_c.h describes it (QVDJNL_ROW_STRIDE bytes):
# the names of EVENT_DTYPE, each at its place in the file's row, and the
# row's checksum.
ROW_STRIDE = 54
ROW_DTYPE = np.dtype({
    "names": ["time_ns", "device", "command", "signal", "value_valid", "value_type", "value_bool", "value_int",
              "value_double", "value_duration_ns", "crc"],
    "formats": ["<i8", "<i4", "<i4", "<i4", "u1", "<i4", "u1", "<i8", "<f8", "<i8", "<u4"],
    "offsets": [0, 8, 12, 16, 20, 21, 25, 26, 34, 42, 50],
    "itemsize": ROW_STRIDE})


class MappedRows:
    """The mapping behind a view: released when the last array over it
    goes. `cut` tells whether another process has cut the file under it
    since (the pages cut off read as zeros from then on)."""

    def __init__(self, handle, data, count):
        self._handle = handle
        # The bytes of the rows, read-only: numpy takes them as the base.
        self.__array_interface__ = {"shape": (count * ROW_STRIDE,), "typestr": "|u1",
                                    "data": (data, True), "version": 3}

    @property
    def cut(self):
        return _lib.qvdjnl_rows_cut(self._handle) == 1

    def __del__(self):
        handle, self._handle = getattr(self, "_handle", None), None
        if handle:
            _lib.qvdjnl_rows_release(handle)


def mapped_rows(array):
    """The MappedRows behind a view (or an array made from one without a copy), else None."""
    base = array
    while base is not None and not isinstance(base, MappedRows):
        base = getattr(base, "base", None)
    return base


def make_view(log, start, stop):
    handle = log._live()
    count = stop - start
    rows = ctypes.c_void_p()
    data = ctypes.c_void_p()
    own = ctypes.c_int()
    checked = ctypes.c_size_t()
    status = _lib.qvdjnl_reader_map_rows(handle, start, count, ctypes.byref(rows), ctypes.byref(data),
                                         ctypes.byref(own), ctypes.byref(checked))
    if status == DAMAGED:
        raise DamagedLogError(log.path, start + checked.value)
    check(status, log.path)
    if rows.value and (log._cut and stop == len(log)):
        # Up to the end of a cleanly closed log cut short: as read(), the
        # rows after it are lost.
        _lib.qvdjnl_rows_release(rows)
        raise DamagedLogError(log.path, stop, log._damage)
    if not own.value:
        raise LogError(INVALID_ARGUMENT, log.path,
                       "its rows are not in the log's own layout (features in another order or an old version): "
                       "use read(), which copies")
    if count == 0:
        _lib.qvdjnl_rows_release(rows)
        view = np.empty(0, ROW_DTYPE)
    else:
        view = np.asarray(MappedRows(rows, data.value, count)).view(ROW_DTYPE)
    view.flags.writeable = False
    return view
