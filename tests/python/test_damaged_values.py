"""File-wide values (sample rate, start time, device table) whose stored copy
fails its checksum in a cleanly closed log: every reader says damaged
(djnl info and verify exit 1, the package raises, python -m qvdjnl says it
in one line) and none passes an older or empty value off as the value."""
import struct
import subprocess
import sys
from datetime import datetime, timezone

import numpy as np
import pytest

import qvdjnl
from qvdjnl.errors import DAMAGED
from conftest import DJNL, run

START = datetime(2026, 3, 4, 5, 6, 7, 890123, tzinfo=timezone.utc)
START_NS = 1772600767890123000
DEVICES = [(1, 100, -1), (2, 200, -1), (3, 300, -1)]


@pytest.fixture(scope="module")
def sound_log(tmp_path_factory):
    path = tmp_path_factory.mktemp("values") / "sound.djnl"
    events = np.zeros(5, qvdjnl.EVENT_DTYPE)
    events["time_ns"] = np.arange(5) * 1000
    events["device"] = 1
    events["command"] = 7
    events["signal"] = -1
    events["value_type"] = -1
    events["value_duration_ns"] = -1
    with qvdjnl.create(path) as writer:
        writer.add(events)
        writer.sample_rate = 1234.5
        writer.start_time = START
        writer.devices = DEVICES
    return path


# The value's bytes as the file stores them, found by content: each occurs once.
CASES = {
    "sample_rate": struct.pack("<d", 1234.5),
    "start_time": struct.pack("<q", START_NS),
    "devices": struct.pack("<iii", *DEVICES[1]),
}


def test_the_sound_log_reads_back(sound_log):
    data = sound_log.read_bytes()
    for name, pattern in CASES.items():
        assert data.count(pattern) == 1, name
    with qvdjnl.open(sound_log) as log:
        assert (log.sample_rate, log.start_time, log.devices) == (1234.5, START, DEVICES)
    assert run(DJNL, "info", sound_log).returncode == 0
    assert run(DJNL, "verify", sound_log).returncode == 0


@pytest.mark.parametrize("name", sorted(CASES))
def test_a_copy_that_fails_its_checksum_is_damage(sound_log, tmp_path, name):
    data = bytearray(sound_log.read_bytes())
    data[data.index(CASES[name]) + 1] ^= 0x10
    path = tmp_path / ("%s.djnl" % name)
    path.write_bytes(bytes(data))

    with qvdjnl.open(path) as log:
        with pytest.raises(qvdjnl.LogError) as caught:
            getattr(log, name)
        assert caught.value.status == DAMAGED
        assert len(log.read()) == 5, "the rows stay readable"

    info = run(DJNL, "info", path, check=False)
    assert info.returncode == 1, info.stderr
    lines = info.stderr.decode().splitlines()
    assert len(lines) == 1 and "damaged: " in lines[0] and "a copy fails its checksum" in lines[0], lines
    verify = run(DJNL, "verify", path, check=False)
    assert verify.returncode == 1
    assert b"a copy fails its checksum" in verify.stdout

    main = subprocess.run([sys.executable, "-m", "qvdjnl", str(path)], capture_output=True, timeout=60)
    assert main.returncode == 1, main.stderr
    # In verify's words, as djnl info gives them.
    assert main.stderr.decode().splitlines() == ["qv" + lines[0]]
