"""The full check of a log, as `djnl verify` prints it, and the text calls
of the C interface it shares with the reader."""
import ctypes

from . import _library
from .errors import DAMAGED, OK, failure

_lib = _library.lib


def c_text(function, *arguments):
    """(status, text) of a C call that writes text into a caller's buffer:
    asked once for the length, then with room for it. A text that grew in
    between is asked for again."""
    length = ctypes.c_size_t()
    status = function(*arguments, None, 0, ctypes.byref(length))
    while True:
        capacity = length.value + 1
        buffer = ctypes.create_string_buffer(capacity)
        status = function(*arguments, buffer, capacity, ctypes.byref(length))
        if length.value < capacity:
            return status, buffer.value.decode("utf-8", "replace")


class Verification:
    """What the check found: `sound` (bool) and `lines`, verify's lines
    (label and finding, without the line ends), the last one the result."""

    def __init__(self, sound, lines):
        self.sound = sound
        self.lines = lines

    def __bool__(self):
        return self.sound

    def __repr__(self):
        return "<qvdjnl.Verification %s, %d line(s)>" % ("sound" if self.sound else "damaged", len(self.lines))


def verify(path):
    """Checks every part of the log at path; raises as qvdjnl.open does for
    a file that is no readable log."""
    status, text = c_text(_lib.qvdjnl_verify, _library.encode_path(path))
    if status not in (OK, DAMAGED):
        raise failure(status, path)
    return Verification(status == OK, text.splitlines())
