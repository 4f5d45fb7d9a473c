"""python -m qvdjnl FILE: the main lines of `djnl info FILE` (file, events,
sample rate, start time, duration, device table, size), and whether every
row is sound; a damaged log is named on standard error as `djnl verify`
names it. Exit codes as djnl's: 0 sound, 1 damaged, 2 cannot open, 64 usage."""
import os
import sys
from datetime import timedelta

import qvdjnl
from qvdjnl._times import EPOCH
from qvdjnl.errors import DAMAGED

_DEVICES_LISTED = 32
_CHUNK = 1 << 16


def _line(label, value):
    return "%-14s%s\n" % (label, value)


def _double(value):
    if value != value:
        return "NaN"
    if value in (float("inf"), float("-inf")):
        return "Infinity" if value > 0 else "-Infinity"
    text = repr(value)
    return text[:-2] if text.endswith(".0") else text


def _iso_utc(ns):
    seconds, fraction = divmod(ns, 1_000_000_000)
    when = EPOCH + timedelta(seconds=seconds)
    text = when.strftime("%Y-%m-%dT%H:%M:%S")
    if fraction:
        digits = "%09d" % fraction
        while len(digits) > 3 and digits.endswith("000"):
            digits = digits[:-3]
        text += "." + digits
    return text + "Z"


def _seconds(ns):
    sign = "-" if ns < 0 else ""
    whole, part = divmod(abs(ns), 1_000_000_000)
    return "%s%d.%09d" % (sign, whole, part)


def info_text(log):
    """The info lines, and what is damaged: the first row that cannot be read
    ("row N") and the file-wide values whose checksums fail; empty when sound."""
    count = len(log)
    damaged = []
    for first in range(0, count, _CHUNK):
        try:
            log.read(first, min(first + _CHUNK, count))
        except qvdjnl.DamagedLogError as error:
            damaged.append("row %d cannot be read" % error.row)
            break

    def value(name):
        try:
            return getattr(log, name), True
        except qvdjnl.LogError as error:
            if error.status != DAMAGED:
                raise
            damaged.append("the %s cannot be read" % name.replace("_ns", "").replace("_", " "))
            return None, False

    text = _line("file", log.path) + _line("events", count)
    rate, sound = value("sample_rate")
    text += _line("sample rate", _double(rate) + " Hz" if sound else "damaged")
    start, sound = value("start_time_ns")
    text += _line("start time", "damaged" if not sound else "not set" if start is None else _iso_utc(start))
    duration, sound = value("duration_ns")
    text += _line("duration", "damaged" if not sound else "not set" if duration is None
                  else "%s s (%d ns)" % (_seconds(duration), duration))
    devices, sound = value("devices")
    if not sound:
        text += _line("devices", "damaged")
    else:
        text += _line("devices", "%d %s in the device table (values 1, 2, 3)"
                      % (len(devices), "entry" if len(devices) == 1 else "entries"))
        for i, device in enumerate(devices[:_DEVICES_LISTED]):
            text += _line("", "%d: %d, %d, %d" % ((i,) + device))
        if len(devices) > _DEVICES_LISTED:
            text += _line("", "... and %d more" % (len(devices) - _DEVICES_LISTED))
    size = os.path.getsize(log.path)
    text += _line("size", "%d bytes" % size + (", %.1f bytes per event" % (size / count) if count else ""))
    return text, damaged


def main(argv):
    if len(argv) != 1 or argv[0].startswith("-"):
        sys.stderr.write("usage: python -m qvdjnl FILE\n")
        return 64
    path = argv[0]
    try:
        log = qvdjnl.open(path)
    except OSError as error:
        sys.stderr.write("qvdjnl: cannot open '%s': %s\n" % (path, error.strerror or error))
        return 2
    except qvdjnl.LogError as error:
        sys.stderr.write("qvdjnl: cannot open '%s': %s\n" % (path, error.text))
        return 2
    with log:
        text, damaged = info_text(log)
        sys.stdout.write(text)
        sys.stdout.flush()
        if damaged or log.status == DAMAGED:
            # In verify's words, as djnl gives them; what the reads met
            # stands when the file changed since.
            verification = log.verify()
            summary = [line.split(None, 1)[1] for line in verification.lines if line.startswith("summary ")]
            if not verification.sound and summary:
                damaged = summary
            sys.stderr.write("qvdjnl: '%s': damaged: %s\n" % (path, "; ".join(damaged)))
            return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
