"""Every error the package raises: the OS's reasons for a failed open, the
library's status codes, damage met by read, and wrong arguments."""
import os
import re
import shutil
import subprocess
import sys
import warnings

import numpy as np
import pandas as pd
import pytest

import qvdjnl
from qvdjnl import _library, errors
from conftest import N, SOURCE_DIR, TEST_LOGS, formula, run


def test_missing_file_and_folder(tmp_path):
    with pytest.raises(FileNotFoundError) as missing:
        qvdjnl.open(tmp_path / "missing.djnl")
    assert missing.value.filename == str(tmp_path / "missing.djnl")
    assert isinstance(missing.value.__cause__, qvdjnl.LogError)
    assert missing.value.__cause__.status == errors.OPEN_FAILED
    with pytest.raises(IsADirectoryError):
        qvdjnl.open(tmp_path)
    with pytest.raises(IsADirectoryError):
        qvdjnl.create(tmp_path)
    with pytest.raises(FileNotFoundError):
        qvdjnl.create(tmp_path / "no-such-folder" / "new.djnl")


@pytest.mark.parametrize("name, content, status", [
    ("empty", b"", errors.TOO_SMALL),
    ("text", b"time,device\n" * 40, errors.BAD_MAGIC),
])
def test_files_that_are_no_log(tmp_path, name, content, status):
    path = tmp_path / name
    path.write_bytes(content)
    with pytest.raises(qvdjnl.LogError) as raised:
        qvdjnl.open(path)
    assert raised.value.status == status
    assert raised.value.text == qvdjnl.status_text(status)
    assert raised.value.path == str(path)
    assert str(path) in str(raised.value)


def header_status_codes():
    """{name less the prefix: code} of the status block of the C header:
    the #defines from QVDJNL_OK to the first line that is none."""
    lines = (SOURCE_DIR / "include" / "qvdjnl_c.h").read_text(encoding="utf-8").splitlines()
    first = lines.index("#define QVDJNL_OK 0")
    codes = {}
    for line in lines[first:]:
        match = re.match(r"#define QVDJNL_(\w+) (\d+)\b", line)
        if match is None:
            break
        codes[match.group(1)] = int(match.group(2))
    return codes


def test_status_mirrors_the_c_header(tmp_path):
    codes = header_status_codes()
    assert "DAMAGED" in codes and "NOT_A_LOG" in codes
    assert {status.name: int(status) for status in qvdjnl.Status} == codes
    # The library has a phrase of its own for every one of them.
    unknown = qvdjnl.status_text(max(codes.values()) + 1)
    assert all(qvdjnl.status_text(status) != unknown for status in qvdjnl.Status)
    # The module's plain names are the same members.
    assert all(getattr(errors, status.name) is status for status in qvdjnl.Status)
    # A failure's status is a member, and still equal to the C code.
    (tmp_path / "text").write_bytes(b"time,device\n" * 40)
    with pytest.raises(qvdjnl.LogError) as raised:
        qvdjnl.open(tmp_path / "text")
    assert raised.value.status is qvdjnl.Status.BAD_MAGIC and raised.value.status == codes["BAD_MAGIC"]


def test_an_archive_that_is_not_a_device_event_log(tmp_path):
    path = tmp_path / "foreign.djnl"
    run(TEST_LOGS, "foreign", path)
    with pytest.raises(qvdjnl.LogError) as raised:
        qvdjnl.open(path)
    assert not isinstance(raised.value, OSError)
    assert raised.value.status == errors.NOT_A_LOG


def test_one_writer_per_path(tmp_path):
    path = tmp_path / "one.djnl"
    with qvdjnl.create(path):
        with pytest.raises(qvdjnl.LogError) as raised:
            qvdjnl.create(path)
        assert raised.value.status == errors.LOCKED
    with qvdjnl.open(path):
        with pytest.raises(qvdjnl.LogError) as raised:
            qvdjnl.create(path)
        assert raised.value.status == errors.LOCKED


def _stage_for_nobody(folder):
    """The package and the libraries copied into folder, which nobody can
    read whatever the modes of the checkout's own folders (a clone in a
    private temporary folder, say): the environment for the child."""
    stage = os.path.join(folder, "stage")
    if os.path.isdir(stage):
        shutil.rmtree(stage)
    shutil.copytree(os.path.dirname(qvdjnl.__file__), os.path.join(stage, "qvdjnl"),
                    ignore=shutil.ignore_patterns("__pycache__"))
    libs = os.path.dirname(os.path.realpath(_library.path))
    for name in os.listdir(libs):
        if ".so" in name:
            shutil.copy(os.path.join(libs, name), stage)  # links followed: each name a file
    for root, dirs, files in os.walk(stage):
        for name in dirs + files:
            os.chmod(os.path.join(root, name), 0o755)
    os.chmod(stage, 0o755)
    # The build tree's libraries name each other by absolute paths: the
    # loader looks beside the copies first.
    env = dict(os.environ, PYTHONPATH=stage, PYTHONDONTWRITEBYTECODE="1", LD_LIBRARY_PATH=stage)
    env["QVDJNL_LIBRARY"] = os.path.join(stage, os.path.basename(_library.path))
    return env


def _no_access_case(path, creating):
    # Root passes every permission check: the open runs as nobody.
    code = ("import qvdjnl, sys\ntry:\n    qvdjnl.%s(sys.argv[1])\nexcept PermissionError as e:\n"
            "    print('PermissionError', e.filename)\n" % ("create" if creating else "open"))
    kwargs = {}
    if os.geteuid() == 0:
        kwargs = {"user": "nobody", "env": _stage_for_nobody(os.path.dirname(path))}
    return subprocess.run([sys.executable, "-c", code, str(path)], capture_output=True, timeout=60, **kwargs)


def test_no_permission(unreadable_log):
    folder, unreadable = unreadable_log
    result = _no_access_case(unreadable, creating=False)
    assert result.stdout.decode().split() == ["PermissionError", unreadable], result.stderr.decode()
    # The folder is not writable: to root's child, nobody, by its owner
    # and mode already; to any other user, its owner, once made read-only.
    os.chmod(folder, 0o555)
    result = _no_access_case(os.path.join(folder, "new.djnl"), creating=True)
    assert result.stdout.decode().split() == ["PermissionError", os.path.join(folder, "new.djnl")], \
        result.stderr.decode()


@pytest.mark.parametrize("name", ["mid", "last", "cut"])
def test_damage_raises_naming_the_row(damaged_logs, name):
    path, row = damaged_logs[name]
    with qvdjnl.open(path) as log:
        with pytest.raises(qvdjnl.DamagedLogError) as raised:
            log.read()
        assert raised.value.row == row
        assert raised.value.status == errors.DAMAGED
        assert "row %d" % row in str(raised.value)
        with pytest.raises(qvdjnl.DamagedLogError):
            log.to_pandas()
        # The rows before the damage read as they are (up to the end of a
        # log cut short raises, the rows after it being lost).
        before = log.read(0, row if name != "cut" else row - 1)
        assert before["time_ns"].tolist() == [formula(i, N)["time_ns"] for i in range(len(before))]


@pytest.mark.parametrize("name", ["mid", "last", "cut"])
def test_skip_leaves_damaged_rows_out_with_a_warning(damaged_logs, name):
    path, row = damaged_logs[name]
    # A damaged row is left out by its index; a log cut short loses no row
    # it still holds: the warning gives the count it was closed with.
    said = ("file ends early: closed with %d row\\(s\\), %d remain" % (N, row) if name == "cut"
            else "1 damaged row\\(s\\) left out: %d$" % row)
    with qvdjnl.open(path) as log:
        with pytest.warns(qvdjnl.DamagedRowsWarning, match=said):
            events = log.read(damaged="skip")
        count = len(log)
    kept = [i for i in range(count) if i != row]
    assert events["time_ns"].tolist() == [formula(i, N)["time_ns"] for i in kept]


def test_sound_rows_after_a_damaged_one_read(damaged_logs):
    path, row = damaged_logs["mid"]
    with qvdjnl.open(path) as log:
        with warnings.catch_warnings():
            warnings.simplefilter("error")
            after = log.read(row + 1, row + 50)
    assert after["time_ns"].tolist() == [formula(i, N)["time_ns"] for i in range(row + 1, row + 50)]


def test_wrong_arguments(formula_log, tmp_path):
    with qvdjnl.open(formula_log) as log:
        # Bounds outside the log are clipped, as in slicing; a bound that is no integer is refused.
        for start, stop in [(0, N + 1), (5, 4), (-N - 1, None), (N + 1, None)]:
            assert len(log.read(start, stop)) == len(range(N)[start:stop])
        with pytest.raises(TypeError):
            log.read(1.5)
        with pytest.raises(ValueError):
            log.read(damaged="ignore")
    with pytest.raises(ValueError, match="closed"):
        log.read()
    with pytest.raises(ValueError, match="closed"):
        len(log)
    with qvdjnl.create(tmp_path / "w.djnl") as writer:
        cases = [
            (np.zeros(3, np.int64), TypeError),                                  # not structured
            ([1, 2, 3], TypeError),
            (pd.DataFrame({"time_ns": [1], "temperature": [2.0]}), ValueError),   # unknown column
            (pd.DataFrame({"device": [2**31]}), ValueError),                      # beyond int32
            (pd.DataFrame({"device": [1.5]}), TypeError),                         # not an integer
            (pd.DataFrame({"value_double": ["x"]}), TypeError),
        ]
        for data, error in cases:
            with pytest.raises(error):
                writer.add(data)
        with pytest.raises(ValueError):
            writer.devices = [(1, 2)]
        with pytest.raises(qvdjnl.LogError) as raised:
            writer.devices = [(1, 2, -1)] * 1025
        assert raised.value.status == errors.INVALID_ARGUMENT
        with pytest.raises(ValueError, match="time zone"):
            from datetime import datetime
            writer.start_time = datetime(2026, 1, 1)
        # Refused values leave the writer's as they were: a new log's.
        assert (writer.sample_rate, writer.start_time, writer.devices) == (0.0, None, [])
        assert writer.add(pd.DataFrame({"device": [1]})) == 1   # the failed adds stored nothing
    with qvdjnl.open(tmp_path / "w.djnl") as log:
        assert len(log) == 1


def test_missing_library_is_an_import_error(tmp_path):
    env = dict(os.environ, QVDJNL_LIBRARY=str(tmp_path / "libQVDjnl.so"))
    result = subprocess.run([sys.executable, "-c", "import qvdjnl"], capture_output=True, env=env, timeout=60)
    assert result.returncode == 1
    assert "ImportError: qvdjnl: cannot load the QVDjnl library" in result.stderr.decode()
