"""Writes the logs the browser tests of djnl view look at, through the qvdjnl package
(Debian's /usr/bin/python3, numpy). Usage:

    make_logs.py large N FILE     N events: a 1 ms pace, a dense 10 us burst in the middle
    make_logs.py odd DIR          the odd shapes (empty, one event, 40 lanes, ...) as DIR/<name>.djnl
    make_logs.py damaged DIR      DIR/sound.djnl, and from it flipped.djnl, cut.djnl and copy.djnl
    make_logs.py yscale FILE      a slow ramp and a sparse signal beside a dense burst (y scales)
    make_logs.py many D S FILE    D devices of S double signals each, a value every 50 ms for 10 s
    make_logs.py live FILE        a live writer: "ready", then per line "add N" on stdin N more events of
                                  the large log's pattern (1 ms apart), answered "added COUNT"; "close"
                                  (or the end of stdin) closes the log, answered "closed"

The library is $QVDJNL_LIBRARY (see python/qvdjnl/_library.py)."""
import json
import struct
import sys

import numpy as np

import qvdjnl

BOOL, INT, DOUBLE, DURATION = 0, 1, 2, 3
START_NS = 1798106400000000000  # 2026-12-24T10:00:00Z
CHUNK = 1 << 20                 # events built and handed to the writer at once


def events(n):
    e = np.zeros(n, dtype=qvdjnl.EVENT_DTYPE)
    e["time_ns"] = e["device"] = e["command"] = e["signal"] = e["value_type"] = -1
    e["value_duration_ns"] = -1
    return e


def signal(e, mask, device, sig, kind):
    e["device"][mask] = device
    e["signal"][mask] = sig
    e["value_type"][mask] = kind
    e["value_valid"][mask] = 1


def write(path, chunks, devices=((1, 100, -1), (2, 200, -1), (3, 300, -1), (4, 400, -1))):
    last = 0
    with qvdjnl.create(path) as w:
        w.start_time = START_NS
        w.sample_rate = 1000.0
        w.devices = list(devices)
        for e in chunks:
            w.add(e)
            timed = e["time_ns"][e["time_ns"] >= 0]
            if len(timed):
                last = max(last, int(timed.max()))
        w.duration = last


def large_chunk(begin, end, n):
    """Events [begin, end) of the large log of n: four devices in turn; the middle 40 % 100 times
    denser than the rest, so that the densest run that fits the raw budget lies inside it."""
    i = np.arange(begin, end, dtype=np.int64)
    e = events(len(i))
    a, b = (3 * n) // 10, (7 * n) // 10
    t = np.where(i < a, i * 1000000,
                 np.where(i < b, a * 1000000 + (i - a) * 10000, a * 1000000 + (b - a) * 10000 + (i - b) * 1000000))
    e["time_ns"] = t + (i % 4) * 1000
    dev = i % 4
    m = dev == 0
    signal(e, m, 1, 10, BOOL)
    e["value_bool"][m] = (i[m] // 400) % 2
    m = (dev == 1) & (i % 8 != 1)
    signal(e, m, 2, 20, DOUBLE)
    e["value_double"][m] = 20.0 + 5.0 * np.sin(i[m] / 20000.0) + 0.5 * np.sin(i[m] / 37.0)
    e["value_double"][m & (i % 100003 == 5)] = np.nan
    m = (dev == 1) & (i % 8 == 1)
    signal(e, m, 2, 21, INT)
    e["value_int"][m] = (i[m] // 1000) % 50
    m = dev == 2
    signal(e, m, 3, 30, INT)
    e["value_int"][m] = (i[m] * 7) % 1000
    m = (dev == 3) & (i % 40 == 3)
    e["device"][m] = 4
    e["command"][m] = 1 + (i[m] // 40) % 3
    m = (dev == 3) & (i % 40 != 3)
    signal(e, m, 4, 40, DURATION)
    e["value_duration_ns"][m] = (i[m] % 1000) * 1000000
    e["value_valid"][m & (i % 997 == 7)] = 0
    return e


def large(n, path):
    write(path, (large_chunk(b, min(n, b + CHUNK), n) for b in range(0, n, CHUNK)))


def dropout():
    """Devices 14 (a pause from 60 s to 90 s), 15 (no pause) and 16 (a pause with one value at 75 s),
    each a double every 100 ms from 0 s to 150 s, in time order."""
    t = np.arange(1500) * 100000000
    paused = (t >= 60000000000) & (t < 90000000000)
    parts = []
    for device, keep in ((14, ~paused), (15, np.ones(len(t), bool)), (16, ~paused | (t == 75000000000))):
        e = events(int(keep.sum()))
        e["time_ns"] = t[keep] + device * 1000  # the devices' times apart, so log order is time order
        signal(e, np.ones(len(e), bool), device, device * 10, DOUBLE)
        e["value_double"] = np.sin(t[keep] / 3e9) + device
        parts.append(e)
    e = np.concatenate(parts)
    return e[np.argsort(e["time_ns"], kind="stable")]


def odd(folder):
    """Shapes a viewer must survive: each (name, events)."""
    cases = {}
    cases["empty"] = events(0)
    one = events(1)
    signal(one, np.ones(1, bool), 2, 20, DOUBLE)
    one["time_ns"] = 5000000
    one["value_double"] = 3.25
    cases["one-event"] = one
    e = events(200)
    e["time_ns"] = np.arange(200) * 1000000
    e["device"] = 5
    e["command"] = np.arange(200) % 3 + 1
    signal(e, np.arange(200) % 2 == 1, 6, 60, INT)
    e["value_int"][np.arange(200) % 2 == 1] = np.arange(100)
    e["command"][np.arange(200) % 2 == 1] = -1
    cases["commands-only-lane"] = e
    e = events(300)
    e["time_ns"] = np.arange(300) * 1000000
    signal(e, np.ones(300, bool), 7, 70, DOUBLE)
    e["value_double"] = np.nan
    e["value_double"][::3] = np.inf
    cases["all-nan"] = e
    e = events(50)
    e["time_ns"] = 2000000000
    signal(e, np.ones(50, bool), 8, 80, INT)
    e["value_int"] = np.arange(50)
    cases["zero-width"] = e
    i = np.arange(40 * 50)
    e = events(len(i))
    e["time_ns"] = i * 500000
    signal(e, np.ones(len(i), bool), 100 + i % 40, 1, DOUBLE)
    e["value_double"] = np.sin(i / 40 / 7.0 + i % 40)
    cases["forty-lanes"] = e
    i = np.arange(400)
    e = events(400)
    e["time_ns"] = np.where(i % 50 == 49, (i - 30) * 1000000, i * 1000000)  # some times go backwards
    e["time_ns"][i % 97 == 0] = -1                                            # untimed
    signal(e, i % 2 == 0, -1, 5, BOOL)                                        # events without device
    e["value_bool"][i % 2 == 0] = (i[i % 2 == 0] // 20) % 2
    signal(e, i % 2 == 1, 9, 90, DOUBLE)
    e["value_double"][i % 2 == 1] = np.cos(i[i % 2 == 1] / 30.0)
    e["value_valid"][i % 31 == 1] = 0
    cases["backwards-untimed-no-device"] = e
    e = events(100)
    e["time_ns"] = np.arange(100) * 1000000
    signal(e, np.ones(100, bool), 11, 110, DOUBLE)
    e["value_double"] = np.where(np.arange(100) % 2 == 0, 1.7e308, -1.7e308)  # a span beyond the double range
    cases["huge-values"] = e
    e = events(100)
    e["time_ns"] = np.arange(100) * 1000000
    signal(e, np.ones(100, bool), 12, 120, INT)
    e["command"] = 3                                                          # both ids: neither a command nor a signal
    cases["both-ids"] = e
    # More events than the raw budget: a dense run from 100 s, and before it ten signals of NaN 1 s
    # apart that only the summary holds.
    n = 360010
    e = events(n)
    e["time_ns"] = np.where(np.arange(n) < 10, np.arange(n) * 1000000000, 100000000000 + np.arange(n) * 1000)
    signal(e, np.ones(n, bool), 13, 130, DOUBLE)
    e["value_double"] = np.where(np.arange(n) < 10, np.nan, np.sin(np.arange(n) / 1000.0))
    cases["nan-before-the-run"] = e
    # A device that stops reporting: a double every 100 ms for 60 s, nothing for 30 s, 60 s more;
    # one that reports every 100 ms throughout; one with a lone value inside its pause.
    cases["dropout"] = dropout()
    # The same beside a dense burst of 360,000 events at 150 s: the raw budget holds the burst, so
    # the first 150 s are drawn from the summary.
    n = 360000
    e = events(n)
    e["time_ns"] = 150000000000 + np.arange(n) * 1000
    signal(e, np.ones(n, bool), 18, 180, INT)
    e["value_int"] = np.arange(n) % 100
    cases["dropout-summary"] = np.concatenate([dropout(), e])
    for name, e in cases.items():
        write("%s/%s.djnl" % (folder, name), [e])
    extremes(folder + "/extremes.djnl")
    print(json.dumps(sorted(list(cases) + ["extremes"])))


def many(devices, signals, path):
    """Device d (1 to D) reports signal 10 d + s (s < S) every 50 ms for 10 s, signal s at s + 1 times
    the pace of signal 0's sine and offset by 10 s, so that every series has a range of its own."""
    steps = 200
    k = np.arange(devices * signals * steps)
    d, s, step = k // (signals * steps) + 1, (k // steps) % signals, k % steps
    e = events(len(k))
    e["time_ns"] = step * 50000000 + d * 1000 + s * 10
    signal(e, np.ones(len(k), bool), 0, 0, DOUBLE)
    e["device"] = d
    e["signal"] = 10 * d + s
    e["value_double"] = 10.0 * s + np.sin((s + 1) * step / 20.0)
    write(path, [e[np.argsort(e["time_ns"], kind="stable")]],
          devices=[(i, 100 * i, -1) for i in range(1, min(devices, 1024) + 1)])


def extremes(path):
    """Header values beyond what a double or a short label holds: an infinite
    rate, the longest duration; devices -1 (none) and -2 (a device); values
    whose y labels are long."""
    e = events(300)
    e["time_ns"] = np.arange(300) * 1000000
    i = np.arange(300)
    signal(e, i % 3 == 0, -1, 1, DOUBLE)
    signal(e, i % 3 == 1, -2, 2, DOUBLE)
    signal(e, i % 3 == 2, 3, 3, DOUBLE)
    e["value_double"] = np.where(i % 3 == 2, 123456789012.5 + i * 1000.25, np.sin(i / 20.0))
    with qvdjnl.create(path) as w:
        w.start_time = START_NS
        w.sample_rate = float("inf")
        w.duration = 2**63 - 1
        w.add(e)


YSCALE_BURST = 400000


def yscale(path):
    """Device 1: a double every 10 ms from 0 s to 200 s, 20 + 0.1 t (whole range 20 to 40, 0.2 in
    any 2 s), NaN at 51 s and at 150.2 s, an invalid value of 1000 5 ms after each; a boolean every
    100 ms, toggling. Device 2: an int every second from 0 s to 10 s, its seconds (0 to 10).
    Device 3: a burst of YSCALE_BURST ints 1 us apart from 150 s, so that the raw run lies inside
    the burst and the rest is drawn from the summary."""
    parts = []
    t = np.arange(20001) * 10000000
    e = events(len(t))
    e["time_ns"] = t + 1000
    signal(e, np.ones(len(t), bool), 1, 10, DOUBLE)
    e["value_double"] = 20.0 + 0.1 * (t / 1e9)
    e["value_double"][(t == 51000000000) | (t == 150200000000)] = np.nan
    parts.append(e)
    e = events(2)
    e["time_ns"] = [51005000000, 150205000000]
    signal(e, np.ones(2, bool), 1, 10, DOUBLE)
    e["value_double"] = 1000.0
    e["value_valid"] = 0
    parts.append(e)
    t = np.arange(2001) * 100000000
    e = events(len(t))
    e["time_ns"] = t + 1500
    signal(e, np.ones(len(t), bool), 1, 11, BOOL)
    e["value_bool"] = np.arange(len(t)) % 2
    parts.append(e)
    t = np.arange(11) * 1000000000
    e = events(len(t))
    e["time_ns"] = t + 2000
    signal(e, np.ones(len(t), bool), 2, 20, INT)
    e["value_int"] = np.arange(len(t))
    parts.append(e)
    i = np.arange(YSCALE_BURST)
    e = events(len(i))
    e["time_ns"] = 150000000000 + i * 1000 + 500
    signal(e, np.ones(len(i), bool), 3, 30, INT)
    e["value_int"] = i % 100
    parts.append(e)
    e = np.concatenate(parts)
    write(path, [e[np.argsort(e["time_ns"], kind="stable")]])


SOUND_EVENTS = 1000
FLIPPED_ROW = 300
CUT_ROW = 700


def time_offset(data, i):
    """Where the time value of event i of the sound log lies in the file (unique for i > 0)."""
    value = struct.pack("<q", i * 1000000 + (i % 7) * 1000)
    assert data.count(value) == 1, i
    return data.index(value)


def damaged(folder):
    i = np.arange(SOUND_EVENTS, dtype=np.int64)
    e = events(SOUND_EVENTS)
    e["time_ns"] = i * 1000000 + (i % 7) * 1000
    signal(e, i % 2 == 0, 1, 10, DOUBLE)
    e["value_double"][i % 2 == 0] = np.sin(i[i % 2 == 0] / 50.0)
    signal(e, i % 2 == 1, 2, 20, INT)
    e["value_int"][i % 2 == 1] = i[i % 2 == 1] % 97
    e["command"][i % 10 == 5] = 1
    e["signal"][i % 10 == 5] = -1
    e["value_valid"][i % 10 == 5] = 0
    sound = folder + "/sound.djnl"
    write(sound, [e], devices=((1, 100, -1), (2, 200, -1)))
    with open(sound, "rb") as f:
        data = f.read()
    flipped = bytearray(data)
    flipped[time_offset(data, FLIPPED_ROW) + 2] ^= 0x01
    with open(folder + "/flipped.djnl", "wb") as f:
        f.write(bytes(flipped))
    # Cut inside the time value of a row: the rows before it stay whole.
    with open(folder + "/cut.djnl", "wb") as f:
        f.write(data[:time_offset(data, CUT_ROW) + 3])
    # One copy of a device table entry fails its checksum: every event and
    # value still reads (from the sound copy), yet the log is damaged.
    entry = struct.pack("<iii", 2, 200, -1)
    assert data.count(entry) == 1
    copy = bytearray(data)
    copy[data.index(entry) + 1] ^= 0x10
    with open(folder + "/copy.djnl", "wb") as f:
        f.write(bytes(copy))
    print(json.dumps({"sound": SOUND_EVENTS, "flipped": FLIPPED_ROW, "cut": CUT_ROW, "copy": SOUND_EVENTS}))


def live(path):
    with qvdjnl.create(path) as w:
        w.start_time = START_NS
        w.sample_rate = 1000.0
        w.devices = [(1, 100, -1), (2, 200, -1), (3, 300, -1), (4, 400, -1)]
        count = 0
        print("ready", flush=True)
        for line in sys.stdin:
            words = line.split()
            if words[:1] == ["close"]:
                break
            n = int(words[1])
            # The large log's pattern before its burst: event i at i ms.
            w.add(large_chunk(count, count + n, 10 ** 12))
            count += n
            print("added %d" % count, flush=True)
        w.duration = max(count - 1, 0) * 1000000
    print("closed", flush=True)


def main(argv):
    if len(argv) == 3 and argv[1] == "live":
        live(argv[2])
    elif len(argv) == 4 and argv[1] == "large":
        large(int(argv[2]), argv[3])
    elif len(argv) == 3 and argv[1] == "odd":
        odd(argv[2])
    elif len(argv) == 3 and argv[1] == "damaged":
        damaged(argv[2])
    elif len(argv) == 3 and argv[1] == "yscale":
        yscale(argv[2])
    elif len(argv) == 5 and argv[1] == "many":
        many(int(argv[2]), int(argv[3]), argv[4])
    else:
        sys.stderr.write(__doc__)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
