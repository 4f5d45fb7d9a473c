"""Shared pieces of the Python package's suite. ctest passes the built
programs and the library in the environment (tests/python/CMakeLists.txt);
run by hand from the checkout, the default build folder is used."""
import json
import math
import os
import struct
import subprocess
import sys
from pathlib import Path

import numpy as np
import pytest

SOURCE_DIR = Path(os.environ.get("QVDJNL_SOURCE_DIR", Path(__file__).resolve().parents[2]))
BUILD_DIR = Path(os.environ.get("QVDJNL_BUILD_DIR", SOURCE_DIR / "build" / "linux"))
DJNL = os.environ.get("QVDJNL_DJNL", str(BUILD_DIR / "bin" / "djnl"))
TEST_LOGS = os.environ.get("QVDJNL_TEST_LOGS", str(BUILD_DIR / "bin" / "djnl_test_logs"))
os.environ.setdefault("QVDJNL_LIBRARY", str(BUILD_DIR / "lib" / "libQVDjnl.so"))
# Worker and child processes import the package from the checkout too.
os.environ["PYTHONPATH"] = os.pathsep.join([str(SOURCE_DIR / "python")] + [
    p for p in os.environ.get("PYTHONPATH", "").split(os.pathsep) if p])
sys.path.insert(0, str(SOURCE_DIR / "python"))

INT64_MAX = 2**63 - 1
INT64_MIN = -2**63
MARKER = 0x0123456789ABCDEF          # integer slot of event n // 2 of the formula log
FORMULA_START_NS = 1709210096789000000  # 2024-02-29T12:34:56.789Z


def formula(i, n):
    """The event djnl_test_logs (tests/tool/TestLogs.cpp) writes at index i of an n-event log."""
    e = dict(time_ns=i * 1000000 + (i % 7) * 1000, device=i % 4, command=-1, signal=-1, value_valid=0,
             value_type=-1, value_bool=0, value_int=0, value_double=0.0, value_duration_ns=-1)
    if i == 10:
        e.update(time_ns=-1, device=-1)
        return e
    k = i % 6
    if k == 0:
        e["command"] = 100 + i % 5
    elif k == 1:
        e.update(signal=1, value_valid=1, value_type=0, value_bool=int(i % 4 == 1))
    elif k == 2:
        e.update(signal=2, value_valid=1, value_type=1, value_int=INT64_MAX if i == 2 else (i - 500) * 1000003)
    elif k == 3:
        d = {3: math.nan, 9: math.inf, 15: -math.inf, 21: -0.0, 27: 1e300}.get(i, i * 0.25 - 3.1)
        e.update(signal=3, value_valid=1, value_type=2, value_double=d)
    elif k == 4:
        e.update(signal=4, value_valid=1, value_type=3, value_duration_ns=i * 1000000 + 1)
    else:
        e.update(signal=5, value_int=42)
    if i == n // 2:
        e["value_int"] = MARKER
    return e


def run(*args, check=True):
    result = subprocess.run([str(a) for a in args], capture_output=True, timeout=120)
    if check:
        assert result.returncode == 0, (args, result.returncode, result.stderr.decode())
    return result


def write_formula_log(path, n, mode="write"):
    result = run(TEST_LOGS, mode, path, n, check=False)
    assert result.returncode == (-9 if mode == "kill" else 0), result.stderr.decode()
    return path


def dump_jsonl(path, *options, code=0):
    result = run(DJNL, "dump", path, "--format", "jsonl", *options, check=False)
    assert result.returncode == code, result.stderr.decode()
    return [json.loads(line) for line in result.stdout.splitlines()]


def time_offset(data, i):
    """Where the time value of event i (> 0) of the formula log lies in the file."""
    value = struct.pack("<q", i * 1000000 + (i % 7) * 1000)
    assert data.count(value) == 1, i
    return data.index(value)


def same_bits(a, b):
    """Doubles equal bit for bit: NaN equals NaN, -0.0 differs from 0.0."""
    return np.asarray(a, np.float64).view(np.int64).tolist() == np.asarray(b, np.float64).view(np.int64).tolist()


N = 600


@pytest.fixture(scope="session")
def formula_log(tmp_path_factory):
    """A cleanly closed formula log of N events written by the C++ library."""
    return write_formula_log(tmp_path_factory.mktemp("formula") / "formula.djnl", N)


@pytest.fixture(scope="session")
def damaged_logs(tmp_path_factory, formula_log):
    """{name: (path, first row that cannot be read)}: a flipped byte in row
    200, a flipped byte in the last row, a closed log cut inside row 250."""
    folder = tmp_path_factory.mktemp("damaged")
    data = formula_log.read_bytes()
    logs = {}
    for name, row in (("mid", 200), ("last", N - 1)):
        flipped = bytearray(data)
        flipped[time_offset(data, row) + 2] ^= 0x01
        (folder / (name + ".djnl")).write_bytes(bytes(flipped))
        logs[name] = (folder / (name + ".djnl"), row)
    (folder / "cut.djnl").write_bytes(data[:time_offset(data, 250) + 3])
    logs["cut"] = (folder / "cut.djnl", 250)
    return logs
