"""The formula log: the event that djnl_test_logs (tests/tool/TestLogs.cpp)
writes at each index, as the Python suites expect to read it back. The one
oracle of the tool's process tests (tests/tool/djnl_*_test.py) and of the
Python package's suite (tests/python/conftest.py)."""
import math
import struct

INT64_MAX = 2**63 - 1
MARKER = 0x0123456789ABCDEF  # integer slot of event n // 2


def formula(i, n):
    """The event at index i of an n-event formula log: its stored fields, and
    what the tool derives of them (kind, valid, value)."""
    e = dict(time_ns=i * 1000000 + (i % 7) * 1000, device=i % 4, command=-1, signal=-1, value_valid=False,
             value_type=-1, value_bool=False, value_int=0, value_double=0.0, value_duration_ns=-1)
    if i == 10:
        # A default-constructed event: nothing set, not even the marker.
        e.update(time_ns=-1, device=-1)
    else:
        k = i % 6
        if k == 0:
            e["command"] = 100 + i % 5
        elif k == 1:
            e.update(signal=1, value_valid=True, value_type=0, value_bool=(i % 4 == 1))
        elif k == 2:
            e.update(signal=2, value_valid=True, value_type=1, value_int=INT64_MAX if i == 2 else (i - 500) * 1000003)
        elif k == 3:
            d = {3: math.nan, 9: math.inf, 15: -math.inf, 21: -0.0, 27: 1e300}.get(i, i * 0.25 - 3.1)
            e.update(signal=3, value_valid=True, value_type=2, value_double=d)
        elif k == 4:
            e.update(signal=4, value_valid=True, value_type=3, value_duration_ns=i * 1000000 + 1)
        else:
            e.update(signal=5, value_int=42)
        if i == n // 2:
            e["value_int"] = MARKER
    command, signal = e["command"] != -1, e["signal"] != -1
    e["kind"] = {(True, False): "command", (False, True): "signal", (False, False): "neither"}.get(
        (command, signal), "both")
    form_ok = (command and not signal and e["value_type"] == -1) or (
        signal and not command and not (e["value_valid"] and e["value_type"] == -1))
    e["valid"] = e["time_ns"] != -1 and e["device"] != -1 and form_ok
    value = None
    if e["value_valid"]:
        value = {0: e["value_bool"], 1: e["value_int"], 2: e["value_double"],
                 3: e["value_duration_ns"] / 1e9}.get(e["value_type"])
    e["value"] = value
    return e


def time_offset(data, i):
    """Where the time value of event i (> 0) of the formula log lies in the
    file's bytes (unique for i > 0)."""
    value = struct.pack("<q", i * 1000000 + (i % 7) * 1000)
    assert data.count(value) == 1, i
    return data.index(value)
