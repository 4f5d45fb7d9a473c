"""The exceptions of the package and the status codes of the C interface."""
import enum
import os

from . import _library

class Status(enum.IntEnum):
    """The status codes of the C interface (include/qvdjnl_c.h), named as
    there without the QVDJNL_ prefix. An IntEnum: equal to the plain
    numbers, so code comparing a status with an int keeps working."""
    OK = 0
    OPEN_FAILED = 1
    NOT_REGULAR_FILE = 2
    LOCKED = 3
    TOO_SMALL = 4
    BAD_MAGIC = 5
    UNKNOWN_VERSION = 6
    BAD_HEADER = 7
    BAD_FEATURE_TABLE = 8
    DAMAGED = 9
    IO_ERROR = 10
    OUT_OF_RANGE = 11
    NOT_SET = 12
    INVALID_ARGUMENT = 13
    NO_MEMORY = 14
    INTERNAL_ERROR = 15
    NOT_A_LOG = 16


# The codes as module names too (errors.DAMAGED), as the package has had them.
globals().update(Status.__members__)


def as_status(code):
    """A C call's code as a Status; a code this package does not know (a
    newer library's) stays the int it is."""
    try:
        return Status(code)
    except ValueError:
        return code


def status_text(status):
    """The library's phrase for a status code, e.g. "not a device event log"."""
    return _library.lib.qvdjnl_status_text(status).decode("utf-8", "replace")


class LogError(Exception):
    """A call of the library failed: `status` is its code, `text` its phrase,
    `path` the log's path where one is known."""

    def __init__(self, status, path=None, detail=None):
        self._arguments = (status, path, detail)
        self.status = as_status(status)
        self.text = status_text(status)
        self.path = None if path is None else os.fspath(path)
        message = self.text if detail is None else "%s (%s)" % (self.text, detail)
        super().__init__(message if self.path is None else "%r: %s" % (self.path, message))

    def __reduce__(self):
        # Rebuilt from its own arguments (a Dask worker's error reaches the client pickled).
        return type(self), self._arguments, self.__dict__


class DamagedLogError(LogError):
    """A row failed its checksum, or a cleanly closed log lost rows: `row` is
    the index of the first row that cannot be returned."""

    def __init__(self, path, row, detail=None):
        self.row = row
        super().__init__(Status.DAMAGED, path, "row %d" % row + ("" if detail is None else ": " + detail))
        self._arguments = (path, row, detail)


class DamagedRowsWarning(UserWarning):
    """read(..., damaged="skip") left damaged rows out."""


def last_os_error():
    """The OS's error number behind the last failed call of this thread, 0
    when the OS had no part in it (qvdjnl_last_os_error). Ask it right
    after the call: any later call on a path or handle replaces it."""
    return _library.lib.qvdjnl_last_os_error()


class LogOSError(LogError, OSError):
    """A call failed because the OS refused it: a LogError (status, text,
    path) that is also the OSError the built-in open() raises for the same
    number, with errno, strerror and filename (and winerror on Windows).
    Raised as a subclass that derives from the matching OSError subclass as
    well: FileNotFoundError, PermissionError, IsADirectoryError ..."""

    def __init__(self, status, path, os_code, detail=None):
        LogError.__init__(self, status, path, detail)
        self._arguments = (status, path, os_code, detail)
        self.detail = detail
        strerror = _os_words(os_code)
        if _WINDOWS:
            OSError.__init__(self, None, strerror, self.path, os_code)
        else:
            OSError.__init__(self, os_code, strerror, self.path)

    def __str__(self):
        # The OS's words first, as open() gives them; the library's phrase after.
        text = self.text if self.detail is None else "%s, %s" % (self.text, self.detail)
        return "%s (%s)" % (OSError.__str__(self), text)

    def __reduce__(self):
        # Its class is made on demand: rebuilt through the number, not by name.
        return _rebuilt, self._arguments, self.__dict__


def _rebuilt(status, path, os_code, detail):
    return failure(status, path, os_code, detail)


_WINDOWS = os.name == "nt"
_os_classes = {}   # OSError subclass -> its LogOSError subclass


def _os_words(code):
    if _WINDOWS:
        import ctypes
        return ctypes.FormatError(code).strip()
    return os.strerror(code)


def _log_os_class(code):
    """The LogOSError class for an OS error number: the subclass of OSError
    that OSError itself picks for it (on Windows, by its mapping of system
    error codes to errno)."""
    probe = OSError(None, "", None, code) if _WINDOWS else OSError(code, "")
    base = type(probe)
    if base is OSError:
        return LogOSError
    if base not in _os_classes:
        _os_classes[base] = type("Log" + base.__name__, (LogOSError, base), {"__module__": __name__})
    return _os_classes[base]


def failure(status, path=None, os_code=None, detail=None):
    """The exception for a failed call that returned `status`: a LogOSError
    subclass when the OS refused it (its number is taken now unless given),
    else a LogError."""
    if os_code is None:
        os_code = last_os_error() if status in (Status.OPEN_FAILED, Status.IO_ERROR) else 0
    if os_code and status in (Status.OPEN_FAILED, Status.IO_ERROR):
        error = _log_os_class(os_code)(status, path, os_code, detail)
        # As before the OS's number reached the package: the library's own
        # error stays at hand as the cause.
        error.__cause__ = LogError(status, path, detail)
        return error
    return LogError(status, path, detail)


def check(status, path=None):
    if status != Status.OK:
        raise failure(status, path)
