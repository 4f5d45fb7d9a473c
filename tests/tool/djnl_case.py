"""What the process tests of the djnl tool share: the arguments they run
with, the logs they write (djnl_test_logs, the formula of TestLogs.cpp),
running djnl, a live writer, and ToolCase, a folder of logs per test class.
Each command's tests are a file of their own (djnl_<command>_test.py), run
as: djnl_<command>_test.py --djnl PATH --logs PATH --version X.Y.Z --work DIR
[TestClass ...]
"""
import argparse
import csv
import io
import math
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

# The formula of TestLogs.cpp, shared with the Python package's suite.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "support"))
from formula_log import formula  # noqa: E402

ARGS = argparse.Namespace()  # filled in place by main()
SVG = "{http://www.w3.org/2000/svg}"
N = 600                      # events of the formula log
LARGE_N = 150000             # above the tool's progress threshold (100000)
CSV_COLUMNS = ["index", "time_s", "time_ns", "device", "kind", "valid", "command", "signal", "value",
               "value_valid", "value_type", "value_bool", "value_int", "value_double", "value_duration_ns"]


def seconds_text(ns):
    return "" if ns == -1 else "%d.%09d" % (ns // 10**9, ns % 10**9)


def same_double(a, b):
    if math.isnan(b):
        return math.isnan(a)
    return a == b and math.copysign(1, a) == math.copysign(1, b)


def json_double(v):
    """A double of the JSON Lines form: a number, or "NaN", "Infinity", "-Infinity"."""
    if isinstance(v, str):
        assert v in ("NaN", "Infinity", "-Infinity"), v
        return float(v)
    assert isinstance(v, float), repr(v)
    return v


def run(*args, **kwargs):
    kwargs.setdefault("stdout", subprocess.PIPE)
    kwargs.setdefault("stderr", subprocess.PIPE)
    command = [ARGS.djnl, *[str(a) for a in args]]
    stdin = kwargs.get("stdin")
    start = stdin.tell() if hasattr(stdin, "tell") else None
    result = subprocess.run(command, timeout=240, **kwargs)
    # Under load Wine now and then fails to start a program: exit 1 with
    # nothing on stdout or stderr, which djnl never does (each exit 1 says
    # why). Such a run gets one more try, said on stderr; the native run of
    # these tests has no retry.
    if (result.returncode == 1 and result.stdout == b"" and result.stderr == b"" and under_wine()):
        print("\nWine did not start djnl.exe (exit 1, no output): once more:", *args, file=sys.stderr)
        if start is not None:
            stdin.seek(start)
        result = subprocess.run(command, timeout=240, **kwargs)
    return result


def write_log(mode, path, n=None):
    args = [ARGS.logs, mode, str(path)] + ([str(n)] if n is not None else [])
    return subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=240)


def under_wine():
    """True when the tool is djnl.exe run through the Windows tests' Wine wrapper script."""
    with open(ARGS.djnl, "rb") as f:
        head = f.read(4096)
    return head.startswith(b"#!") and b"wine" in head


def is_root():
    return hasattr(os, "geteuid") and os.geteuid() == 0


class LiveWriter:
    """A djnl_test_logs process that holds a writer open and adds events when told.
    how: None, "unstarted" (no start time until start()) or "unlaid" (the
    archive's empty layout until lay())."""

    def __init__(self, path, how=None):
        self.process = subprocess.Popen([ARGS.logs, "live", str(path)] + ([how] if how else []),
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        line = self.process.stdout.readline()
        assert line == b"ready\n", (line, self.process.stderr.read())

    def order(self, line):
        self.process.stdin.write(line.encode() + b"\n")
        self.process.stdin.flush()
        return self.process.stdout.readline().decode().split()

    def add(self, count):
        return int(self.order("add %d" % count)[1])

    def start(self):
        assert self.order("start") == ["started"]

    def lay(self):
        assert self.order("lay") == ["laid"]

    def close(self):
        self.process.stdin.write(b"close\n")
        self.process.stdin.flush()
        return self.process.wait(timeout=60)

    def kill(self):
        self.process.stdin.write(b"kill\n")
        self.process.stdin.flush()
        return self.process.wait(timeout=60)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        if self.process.poll() is None:
            self.process.stdin.close()  # end of orders: a clean close
            self.process.wait(timeout=60)
        for stream in (self.process.stdin, self.process.stdout, self.process.stderr):
            stream.close()


def prerequisites_required():
    """In CI (CI set to anything but "", 0, false, no, off) a test lacking a
    prerequisite fails instead of skipping: no suite drops out unseen."""
    return os.environ.get("CI", "").lower() not in ("", "0", "false", "no", "off")


def catches(process, sig):
    """True once the running process has a handler for sig (Linux: the
    SigCgt mask of /proc/PID/status): a signal sent from then on reaches
    the handler instead of ending the process by the signal's default."""
    try:
        with open("/proc/%d/status" % process.pid) as f:
            for line in f:
                if line.startswith("SigCgt:"):
                    return bool(int(line.split()[1], 16) >> (sig - 1) & 1)
    except FileNotFoundError:
        pass
    return False


def voluntary_switches(process):
    """How often the running process has given up the processor (Linux:
    /proc/PID/status). A follower does so once per poll, in its sleep
    between two looks at the count; None when it cannot be read."""
    try:
        with open("/proc/%d/status" % process.pid) as f:
            for line in f:
                if line.startswith("voluntary_ctxt_switches:"):
                    return int(line.split()[1])
    except (FileNotFoundError, ProcessLookupError):
        pass
    return None


# The sleep calls of this machine's C library (nanosleep, clock_nanosleep).
SLEEP_SYSCALLS = {"x86_64": {35, 230}, "aarch64": {101, 115}}.get(os.uname().machine, set())


def sleeping(process):
    """True while the process sits in a sleep call (Linux: /proc/PID/syscall,
    whose first field is the call's number)."""
    try:
        with open("/proc/%d/syscall" % process.pid) as f:
            field = f.read().split(" ", 1)[0]
    except (FileNotFoundError, ProcessLookupError, PermissionError):
        return False
    return field.isdigit() and int(field) in SLEEP_SYSCALLS


def wait_for(condition, process, what):
    """Waits until condition() holds, the process ended, or 60 s passed;
    fails the caller with what when it never held."""
    deadline = time.monotonic() + 60
    while process.poll() is None and time.monotonic() < deadline:
        if condition():
            return
        time.sleep(0.0005)
    raise AssertionError("never seen: " + what)


def file_bytes(path):
    with open(path, "rb") as f:
        return f.read()


class ToolCase(unittest.TestCase):
    """A folder per test class with the logs it needs."""

    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix=cls.__name__ + "-", dir=ARGS.work)
        cls.sound = os.path.join(cls.dir, "sound.djnl")
        result = write_log("write", cls.sound, N)
        assert result.returncode == 0, result.stderr

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir, ignore_errors=True)

    def path(self, name):
        return os.path.join(self.dir, name)

    def assert_error(self, result, code, path, reason):
        """One line on stderr naming the file and the reason, nothing on stdout."""
        self.assertEqual(result.returncode, code, result.stderr)
        self.assertEqual(result.stdout, b"")
        lines = result.stderr.decode().splitlines()
        self.assertEqual(len(lines), 1, result.stderr)
        if path is not None:
            self.assertTrue(lines[0].startswith("djnl: cannot open '%s': " % path), lines[0])
        self.assertIn(reason, lines[0])

    def check_csv(self, text, indices):
        rows = list(csv.DictReader(io.StringIO(text)))
        self.assertEqual(len(rows), len(indices))
        for row, i in zip(rows, indices):
            e = formula(i, N)
            with self.subTest(index=i):
                self.assertEqual(list(row.keys()), CSV_COLUMNS)
                self.assertEqual(int(row["index"]), i)
                self.assertEqual(row["time_s"], seconds_text(e["time_ns"]))
                for key in ("time_ns", "device", "command", "signal", "value_type", "value_int",
                            "value_duration_ns"):
                    self.assertEqual(int(row[key]), e[key], key)
                for key in ("valid", "value_valid", "value_bool"):
                    self.assertEqual(row[key], "true" if e[key] else "false", key)
                self.assertEqual(row["kind"], e["kind"])
                self.assertTrue(same_double(float(row["value_double"]), e["value_double"]), row["value_double"])
                if e["value"] is None:
                    self.assertEqual(row["value"], "")
                elif isinstance(e["value"], bool):
                    self.assertEqual(row["value"], "true" if e["value"] else "false")
                elif e["value_type"] == 3:
                    self.assertEqual(row["value"], seconds_text(e["value_duration_ns"]))
                else:
                    self.assertTrue(same_double(float(row["value"]), float(e["value"])) if e["value_type"] == 2
                                    else int(row["value"]) == e["value"], row["value"])

    def bad_inputs(self):
        """(name, path, reason) of inputs that are no readable log."""
        text = self.path("notes.txt")
        with open(text, "w") as f:
            f.write("index,time\n0,1.5\n" * 100)
        empty = self.path("empty.djnl")
        open(empty, "wb").close()
        foreign = self.path("foreign.cla")
        result = write_log("foreign", foreign)
        self.assertEqual(result.returncode, 0, result.stderr)
        return [("missing", self.path("missing.djnl"), "no such file"),
                ("text", text, "not a device event log"),
                ("empty", empty, "not a device event log"),
                ("folder", self.dir, "is a folder"),
                ("foreign", foreign, "not a device event log (a column archive of content type 7)")]


def info_fields(text):
    """Label -> list of values of `djnl info` lines; continuation lines go to the label above."""
    fields, label = {}, None
    for line in text.splitlines():
        if line[:14].strip():
            label = line[:14].strip()
        fields.setdefault(label, []).append(line[14:])
    return fields


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--djnl", required=True)
    parser.add_argument("--logs", required=True)
    # The project version, for the suites that check `djnl --version`.
    parser.add_argument("--version")
    parser.add_argument("--work", required=True)
    # A build without djnl view's charting library: no test writes a page.
    parser.add_argument("--no-view", action="store_true")
    parsed, rest = parser.parse_known_args()
    vars(ARGS).update(vars(parsed))
    os.makedirs(ARGS.work, exist_ok=True)
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
