"""The OS's reason for a failure reaches the caller: the OSError subclass
and errno the built-in open() would give, which is a LogError as well."""
import errno
import os
import pickle
import subprocess
import sys
import tempfile

import numpy as np
import pytest

import qvdjnl
from qvdjnl import errors
from test_errors import _stage_for_nobody


def _raised(call, path):
    with pytest.raises(OSError) as raised:
        call(path)
    return raised.value


@pytest.mark.parametrize("what, call, place, os_class, code", [
    ("open a missing file", qvdjnl.open, "missing.djnl", FileNotFoundError, errno.ENOENT),
    ("open in a missing folder", qvdjnl.open, "no-folder/x.djnl", FileNotFoundError, errno.ENOENT),
    ("create in a missing folder", qvdjnl.create, "no-folder/x.djnl", FileNotFoundError, errno.ENOENT),
    ("open a folder", qvdjnl.open, ".", IsADirectoryError, errno.EISDIR),
    ("create over a folder", qvdjnl.create, ".", IsADirectoryError, errno.EISDIR),
    ("a file as a folder", qvdjnl.open, "file.txt/x.djnl", NotADirectoryError, errno.ENOTDIR),
])
def test_the_os_reason_and_class(tmp_path, what, call, place, os_class, code):
    (tmp_path / "file.txt").write_bytes(b"x")
    path = str(tmp_path / place)
    error = _raised(call, path)
    assert isinstance(error, os_class), what
    assert isinstance(error, qvdjnl.LogOSError) and isinstance(error, qvdjnl.LogError), what
    assert (error.errno, error.strerror, error.filename) == (code, os.strerror(code), path), what
    assert error.status == errors.OPEN_FAILED and error.path == path, what
    assert str(error).startswith(str(OSError(code, os.strerror(code), path))), what
    assert error.__cause__.status == errors.OPEN_FAILED, what
    # A Dask worker's error reaches the client pickled.
    copy = pickle.loads(pickle.dumps(error))
    assert type(copy) is type(error) and (copy.errno, copy.status, copy.filename) == (code, error.status, path)


def test_no_os_reason_when_the_os_had_no_part(tmp_path):
    (tmp_path / "text.djnl").write_bytes(b"time,device\n" * 40)
    with pytest.raises(qvdjnl.LogError) as raised:
        qvdjnl.open(tmp_path / "text.djnl")
    assert not isinstance(raised.value, OSError)
    assert errors.last_os_error() == 0


def test_verify_of_a_log_removed_under_it(tmp_path, formula_log):
    # Another process removed the file after the open: the check of the
    # path says that it could not open it.
    path = tmp_path / "removed.djnl"
    path.write_bytes(formula_log.read_bytes())
    with qvdjnl.open(path) as log:
        path.unlink()
        with pytest.raises(qvdjnl.LogError) as raised:
            log.verify()
    assert (raised.value.status, raised.value.path) == (errors.OPEN_FAILED, str(path))


def test_too_many_open_files(formula_log):
    # Its own process: the lowered limit must not reach the suite.
    code = (
        "import resource, qvdjnl, sys\n"
        "resource.setrlimit(resource.RLIMIT_NOFILE, (64, resource.getrlimit(resource.RLIMIT_NOFILE)[1]))\n"
        "logs = []\n"
        "try:\n"
        "    for _ in range(100):\n"
        "        logs.append(qvdjnl.open(sys.argv[1]))\n"
        "except OSError as e:\n"
        "    print(type(e).__mro__[-4].__name__, isinstance(e, qvdjnl.LogError), e.errno, e.status)\n"
    )
    result = subprocess.run([sys.executable, "-c", code, str(formula_log)], capture_output=True, timeout=120)
    assert result.stdout.decode().split() == ["OSError", "True", str(errno.EMFILE), str(errors.OPEN_FAILED)], \
        result.stderr.decode()


@pytest.mark.skipif(not hasattr(os, "geteuid") or os.geteuid() != 0, reason="runs the open as nobody: needs root")
def test_permission_denied(unreadable_log):
    folder, unreadable = unreadable_log
    code = ("import qvdjnl, sys\ntry:\n    qvdjnl.open(sys.argv[1])\nexcept OSError as e:\n"
            "    print(type(e).__name__, isinstance(e, PermissionError), isinstance(e, qvdjnl.LogError), e.errno)\n")
    result = subprocess.run([sys.executable, "-c", code, unreadable], capture_output=True, timeout=60,
                            user="nobody", env=_stage_for_nobody(folder))
    assert result.stdout.decode().split() == ["LogPermissionError", "True", "True", str(errno.EACCES)], \
        result.stderr.decode()


@pytest.fixture
def small_disk():
    """A 1 MiB tmpfs of its own (root only)."""
    if not hasattr(os, "geteuid") or os.geteuid() != 0:
        pytest.skip("mounting a small tmpfs needs root")
    folder = tempfile.mkdtemp(prefix="qvdjnl-enospc-")
    mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=1m", "tmpfs", folder], capture_output=True)
    if mounted.returncode != 0:
        os.rmdir(folder)
        pytest.skip("no tmpfs here: %s" % mounted.stderr.decode().strip())
    try:
        yield folder
    finally:
        subprocess.run(["umount", folder], check=False)
        os.rmdir(folder)


def test_a_full_disk(small_disk):
    path = os.path.join(small_disk, "full.djnl")
    events = np.zeros(1 << 16, qvdjnl.EVENT_DTYPE)
    events["time_ns"] = np.arange(len(events))
    with qvdjnl.create(path) as writer:
        with pytest.raises(OSError) as raised:
            for _ in range(64):   # 64 * 64 Ki rows, far beyond 1 MiB
                writer.add(events)
        error = raised.value
        assert isinstance(error, qvdjnl.LogError) and error.status == errors.IO_ERROR
        assert error.errno == errno.ENOSPC and error.filename == path
        assert 0 < error.stored < len(events)
        assert "events stored" in str(error)
