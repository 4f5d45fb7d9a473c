"""The exceptions of the package and the status codes of the C interface."""
import errno
import os

from . import _library

# Status codes of include/qvdjnl_c.h.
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


def status_text(status):
    """The library's phrase for a status code, e.g. "not a device event log"."""
    return _library.lib.qvdjnl_status_text(status).decode("utf-8", "replace")


class LogError(Exception):
    """A call of the library failed: `status` is its code, `text` its phrase,
    `path` the log's path where one is known."""

    def __init__(self, status, path=None, detail=None):
        self._arguments = (status, path, detail)
        self.status = status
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
        super().__init__(DAMAGED, path, "row %d" % row + ("" if detail is None else ": " + detail))
        self._arguments = (path, row, detail)


class DamagedRowsWarning(UserWarning):
    """read(..., damaged="skip") left damaged rows out."""


def check(status, path=None):
    if status != OK:
        raise LogError(status, path)


def _os_error(error_class, code, path, cause):
    error = error_class(code, os.strerror(code), os.fspath(path))
    error.__cause__ = cause   # the library's status stays at hand
    return error


def open_error(status, path, creating):
    """The exception for a failed open or create: the OS's reason when the
    library says the OS refused, as the built-in open() would raise it."""
    error = LogError(status, path)
    if status != OPEN_FAILED:
        return error
    path = os.fspath(path)
    target = os.path.dirname(os.path.abspath(path)) if creating and not os.path.lexists(path) else path
    if not os.path.exists(target):
        return _os_error(FileNotFoundError, errno.ENOENT, path, error)
    if os.path.isdir(path):
        return _os_error(IsADirectoryError, errno.EISDIR, path, error)
    if not os.access(target, os.W_OK if creating else os.R_OK):
        return _os_error(PermissionError, errno.EACCES, path, error)
    return error
