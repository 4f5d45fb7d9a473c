"""What a reader and a writer share: one handle of the C interface, opened
by the subclass, closed once, and usable as a context manager."""
import ctypes
import os

from . import _library
from .errors import OK, check, failure, last_os_error


class Handle:
    _open = None    # the C call that opens or creates: (path, handle**) -> status
    _close = None   # the C call that closes: (handle) -> status
    _what = "the log"  # how a closed object names itself

    def __init__(self, path):
        self.path = os.fspath(path)
        handle = ctypes.c_void_p()
        status = type(self)._open(_library.encode_path(self.path), ctypes.byref(handle))
        if status != OK:
            os_code = last_os_error()   # before any other call replaces it
            if handle.value:
                type(self)._close(handle)
            raise failure(status, self.path, os_code=os_code)
        self._handle = handle

    def _live(self):
        if self._handle is None:
            raise ValueError("%s %r is closed" % (self._what, self.path))
        return self._handle

    def close(self):
        if self._handle is not None:
            handle, self._handle = self._handle, None
            check(type(self)._close(handle), self.path)

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.close()

    def __del__(self):
        if getattr(self, "_handle", None) is not None:
            type(self)._close(self._handle)
