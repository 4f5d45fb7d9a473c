"""Finds and loads the QVDjnl shared library and declares its C interface
(include/qvdjnl_c.h) for ctypes. Nothing here is public."""
import ctypes
import os
import sys
from pathlib import Path

_ENV = "QVDJNL_LIBRARY"


def _file_name():
    if sys.platform == "win32":
        return "QVDjnl.dll"
    if sys.platform == "darwin":
        return "libQVDjnl.dylib"
    return "libQVDjnl.so"


def candidates():
    """Where the library is looked for, first found wins: the installed layout
    (<prefix>/lib/python3/dist-packages/qvdjnl beside <prefix>/lib), then the
    checkout's build tree (python/qvdjnl and build/linux/lib)."""
    here = Path(__file__).resolve().parent
    name = _file_name()
    found = [here.parents[2] / name,                       # <prefix>/lib/python3/dist-packages/qvdjnl
             here.parents[1] / "build" / "linux" / "lib" / name]  # <checkout>/python/qvdjnl
    if sys.platform == "win32":
        found.insert(1, here.parents[3] / "bin" / name)   # DLLs go to <prefix>/bin
    return found


def _locate():
    override = os.environ.get(_ENV)
    if override:
        return Path(override)
    for path in candidates():
        if path.is_file():
            return path
    # Installed elsewhere (pip): the dynamic loader's own search path.
    return Path(_file_name())


class Event(ctypes.Structure):
    """qvdjnl_event; EVENT_DTYPE is checked against this layout at import."""
    _fields_ = [("time_ns", ctypes.c_int64), ("device", ctypes.c_int32), ("command", ctypes.c_int32),
                ("signal", ctypes.c_int32), ("value_type", ctypes.c_int32), ("value_int", ctypes.c_int64),
                ("value_double", ctypes.c_double), ("value_duration_ns", ctypes.c_int64),
                ("value_valid", ctypes.c_uint8), ("value_bool", ctypes.c_uint8),
                ("reserved", ctypes.c_uint8 * 6)]


class DeviceInfo(ctypes.Structure):
    _fields_ = [("value1", ctypes.c_int32), ("value2", ctypes.c_int32), ("value3", ctypes.c_int32)]


sizeof_event = ctypes.sizeof(Event)
assert sizeof_event == 56
assert ctypes.sizeof(DeviceInfo) == 12

_c_int, _c_size, _c_i64, _vp = ctypes.c_int, ctypes.c_size_t, ctypes.c_int64, ctypes.c_void_p
_p_size = ctypes.POINTER(ctypes.c_size_t)
_p_i64 = ctypes.POINTER(ctypes.c_int64)
_p_double = ctypes.POINTER(ctypes.c_double)
_p_devices = ctypes.POINTER(DeviceInfo)

# name: (result type, argument types). Handles and event buffers are plain
# void pointers: event arrays come from numpy buffers.
_PROTOTYPES = {
    "qvdjnl_status_text": (ctypes.c_char_p, [_c_int]),
    "qvdjnl_version": (ctypes.c_char_p, []),
    "qvdjnl_last_os_error": (_c_int, []),
    "qvdjnl_writer_create": (_c_int, [ctypes.c_char_p, ctypes.POINTER(_vp)]),
    "qvdjnl_writer_add_events": (_c_int, [_vp, _vp, _c_size, _p_size]),
    "qvdjnl_writer_set_start_time": (_c_int, [_vp, _c_i64]),
    "qvdjnl_writer_set_duration": (_c_int, [_vp, _c_i64]),
    "qvdjnl_writer_set_sample_rate": (_c_int, [_vp, ctypes.c_double]),
    "qvdjnl_writer_set_devices": (_c_int, [_vp, _p_devices, _c_size]),
    "qvdjnl_writer_flush": (_c_int, [_vp]),
    "qvdjnl_writer_close": (_c_int, [_vp]),
    "qvdjnl_reader_open": (_c_int, [ctypes.c_char_p, ctypes.POINTER(_vp)]),
    "qvdjnl_reader_count": (_c_i64, [_vp]),
    "qvdjnl_reader_read_events": (_c_int, [_vp, _c_i64, _c_size, _vp, _p_size]),
    "qvdjnl_reader_start_time": (_c_int, [_vp, _p_i64]),
    "qvdjnl_reader_duration": (_c_int, [_vp, _p_i64]),
    "qvdjnl_reader_sample_rate": (_c_int, [_vp, _p_double]),
    "qvdjnl_reader_devices": (_c_int, [_vp, _p_devices, _c_size, _p_size]),
    "qvdjnl_reader_status": (_c_int, [_vp]),
    "qvdjnl_reader_next_readable": (_c_int, [_vp, _c_i64, _p_i64]),
    "qvdjnl_reader_damage": (_c_int, [_vp, ctypes.c_char_p, _c_size, _p_size]),
    "qvdjnl_reader_closed_with": (_c_int, [_vp, _p_i64]),
    "qvdjnl_verify": (_c_int, [ctypes.c_char_p, ctypes.c_char_p, _c_size, _p_size]),
    "qvdjnl_reader_close": (_c_int, [_vp]),
    "qvdjnl_reader_map_rows": (_c_int, [_vp, _c_i64, _c_size, ctypes.POINTER(_vp), ctypes.POINTER(_vp),
                                        ctypes.POINTER(_c_int), _p_size]),
    "qvdjnl_rows_cut": (_c_int, [_vp]),
    "qvdjnl_rows_release": (_c_int, [_vp]),
}


def _load():
    path = _locate()
    try:
        lib = ctypes.CDLL(str(path))
    except OSError as error:
        raise ImportError("qvdjnl: cannot load the QVDjnl library %s (looked at %s; %s overrides): %s"
                          % (path, ", ".join(str(p) for p in candidates()), _ENV, error)) from error
    # CDLL releases the GIL for the length of every call: bulk reads and
    # writes of other threads go on meanwhile.
    for name, (restype, argtypes) in _PROTOTYPES.items():
        function = getattr(lib, name)
        function.restype = restype
        function.argtypes = argtypes
    return lib, path


lib, path = _load()


def encode_path(p):
    """The C interface takes UTF-8 paths on every platform. A NUL would end
    the path there for the library (a create would then empty another
    file): refused, as the built-in open() refuses it."""
    text = os.fsdecode(os.fspath(p))
    if "\0" in text:
        raise ValueError("embedded null character in path")
    return text.encode("utf-8", "surrogateescape")
