"""Device event logs from Python: numpy and pandas over the QVDjnl library's
C interface (ctypes, no compiled extension).

    with qvdjnl.open("run.djnl") as log:
        events = log.read()          # EVENT_DTYPE array
        frame = log.to_pandas()
    with qvdjnl.create("out.djnl") as writer:
        writer.add(events)

qvdjnl.dask.read_logs reads many logs as one Dask DataFrame (needs Dask).
The library is found beside the installed package, in the checkout's
build/linux/lib, or at $QVDJNL_LIBRARY."""
from . import _library, _times
from .errors import DamagedLogError, DamagedRowsWarning, LogError, LogOSError, Status, status_text
from .events import COLUMNS, EVENT_DTYPE
from .reader import Log, SkippedRows
from .verify import Verification
from .writer import Writer

__all__ = ["open", "create", "Log", "Writer", "EVENT_DTYPE", "COLUMNS", "LogError", "LogOSError", "DamagedLogError", "Status",
           "DamagedRowsWarning", "SkippedRows", "Verification", "status_text", "library_version", "library_path"]


def open(path):  # noqa: A001 - the package's own open, as gzip.open
    """Opens a log for reading. When the OS refuses, raises the OSError
    subclass the built-in open() would (FileNotFoundError, PermissionError,
    IsADirectoryError, OSError with errno EMFILE ...), which is a LogOSError
    and so a LogError too; otherwise LogError (not a log, locked, ...).
    A path with a NUL in it is a ValueError."""
    return Log(path)


def create(path):
    """Creates a log (an existing file at the path is replaced, unless it is
    being written or read: LogError)."""
    return Writer(path)


def library_version():
    """The QVDjnl library's project version, e.g. "1.1.0"."""
    return _library.lib.qvdjnl_version().decode("ascii")


library_path = str(_library.path)
