"""Shared pieces of the Python package's suite. ctest passes the built
programs and the library in the environment (tests/python/CMakeLists.txt);
run by hand from the checkout, the default build folder is used."""
import json
import os
import shutil
import subprocess
import sys
import tempfile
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
# The formula of TestLogs.cpp, shared with the tool's process tests.
sys.path.insert(0, str(SOURCE_DIR / "tests" / "support"))
from formula_log import INT64_MAX, MARKER, formula, time_offset  # noqa: E402,F401

INT64_MIN = -2**63
FORMULA_START_NS = 1709210096789000000  # 2024-02-29T12:34:56.789Z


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


def same_bits(a, b):
    """Doubles equal bit for bit: NaN equals NaN, -0.0 differs from 0.0."""
    return np.asarray(a, np.float64).view(np.int64).tolist() == np.asarray(b, np.float64).view(np.int64).tolist()


N = 600


@pytest.fixture(scope="session")
def formula_log(tmp_path_factory):
    """A cleanly closed formula log of N events written by the C++ library."""
    return write_formula_log(tmp_path_factory.mktemp("formula") / "formula.djnl", N)


@pytest.fixture
def unreadable_log(formula_log):
    """(folder, path): a copy of the formula log that only root may read,
    alone in a fresh folder that everyone may enter (so that a child run as
    nobody meets the file's own mode)."""
    folder = tempfile.mkdtemp(prefix="qvdjnl-unreadable-")
    os.chmod(folder, 0o755)
    path = os.path.join(folder, "unreadable.djnl")
    with open(path, "wb") as f:
        f.write(formula_log.read_bytes())
    os.chmod(path, 0)
    yield folder, path
    os.chmod(folder, 0o755)
    shutil.rmtree(folder)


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
