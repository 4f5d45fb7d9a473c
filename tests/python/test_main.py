"""python -m qvdjnl FILE against djnl info on the same files."""
import subprocess
import sys

import pytest

import qvdjnl
from conftest import DJNL, run

SHARED = ["file", "events", "sample rate", "start time", "duration", "devices", "size"]


def fields(text):
    """{label: [lines]} of info's "label   value" lines; unlabelled lines belong to the one above."""
    out = {}
    label = None
    for line in text.splitlines():
        if line[:14].strip():
            label = line[:14].strip()
        out.setdefault(label, []).append(line[14:])
    return out


def main(*args):
    return subprocess.run([sys.executable, "-m", "qvdjnl", *map(str, args)], capture_output=True, timeout=60)


@pytest.fixture(scope="module")
def demo_log(tmp_path_factory):
    path = tmp_path_factory.mktemp("demo") / "demo.djnl"
    run(DJNL, "demo", path)
    return path


@pytest.fixture(scope="module")
def python_log(tmp_path_factory):
    """Not set start time and duration, a NaN sample rate, an empty device table."""
    path = tmp_path_factory.mktemp("python") / "python.djnl"
    with qvdjnl.create(path) as writer:
        writer.sample_rate = float("nan")
    return path


@pytest.mark.parametrize("log", ["demo_log", "formula_log", "python_log"])
def test_same_fields_as_djnl_info(request, log):
    path = request.getfixturevalue(log)
    ours = main(path)
    assert ours.returncode == 0, ours.stderr.decode()
    theirs = fields(run(DJNL, "info", path).stdout.decode())
    got = fields(ours.stdout.decode())
    assert list(got) == SHARED
    for label in SHARED:
        assert got[label] == theirs[label], label


def test_damage_and_failures(damaged_logs, tmp_path):
    path, row = damaged_logs["mid"]
    result = main(path)
    assert result.returncode == 1
    assert fields(result.stdout.decode())["events"] == ["600"]
    # In verify's words, as djnl info gives them.
    info = run(DJNL, "info", path, check=False)
    assert info.stderr.decode() == "djnl: '%s': damaged: 1 damaged row(s), first %d\n" % (path, row)
    assert result.stderr.decode() == "qv" + info.stderr.decode()
    missing = main(tmp_path / "missing.djnl")
    assert missing.returncode == 2
    assert missing.stderr.decode() == "qvdjnl: cannot open '%s': No such file or directory\n" % (tmp_path / "missing.djnl")
    assert main().returncode == 64
