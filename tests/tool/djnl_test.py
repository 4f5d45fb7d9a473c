#!/usr/bin/env python3
"""Runs the built djnl program as a process on logs that the library wrote
(sound, killed, truncated, damaged, old version, foreign) and checks what it
prints: CSV and JSON Lines parsed back field for field against the formula
of TestLogs.cpp, verify's exit codes, the SVG parsed as XML.

Usage: djnl_test.py --djnl PATH --logs PATH --version X.Y.Z --work DIR [TestClass ...]
"""
import argparse
import base64
import calendar
import csv
import errno
import io
import json
import math
import os
import pty
import re
import shutil
import signal
import stat
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import zlib
import xml.etree.ElementTree as ET

# The formula of TestLogs.cpp, shared with the Python package's suite.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "support"))
from formula_log import INT64_MAX, MARKER, formula, time_offset  # noqa: E402

ARGS = None
SVG = "{http://www.w3.org/2000/svg}"
N = 600                      # events of the formula log
LARGE_N = 150000             # above the tool's progress threshold (100000)
EMPTY_OUTPUT = "djnl: --output: an empty path names no file; give a file name, or '-' for standard output"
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


def skip_unless_ci(case, reason):
    """Skips the test case for want of a prerequisite, or fails it in CI."""
    if prerequisites_required():
        case.fail("required in CI: " + reason)
    case.skipTest(reason)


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


def wait_until_catching(process, sig):
    """Waits until process handles sig, or has ended; True when it handles it."""
    deadline = time.monotonic() + 60
    while process.poll() is None and time.monotonic() < deadline:
        if catches(process, sig):
            return True
        time.sleep(0.001)
    return False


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


class CommandLineTest(ToolCase):
    def test_version(self):
        result = run("--version")
        self.assertEqual(result.returncode, 0)
        self.assertEqual(result.stdout.decode().strip(), "djnl " + ARGS.version)

    def test_help_for_the_tool_and_every_command(self):
        result = run("--help")
        self.assertEqual(result.returncode, 0)
        for command in ("info", "dump", "verify", "plot", "view", "demo"):
            self.assertIn(command, result.stdout.decode())
            sub = run(command, "--help")
            self.assertEqual(sub.returncode, 0, command)
            self.assertIn("FILE", sub.stdout.decode(), command)
        self.assertIn("--format", run("dump", "--help").stdout.decode())

    def test_wrong_command_lines_are_one_line_and_exit_64(self):
        for args in ([], ["frobnicate"], ["dump"], ["dump", self.sound, "--format", "xml"],
                     ["dump", self.sound, "--count", "-1"], ["dump", self.sound, "--from", "x"],
                     ["info", self.sound, "extra"], ["plot", self.sound], ["view", self.sound]):
            with self.subTest(args=args):
                result = run(*args)
                self.assertEqual(result.returncode, 64, result.stderr)
                self.assertEqual(result.stdout, b"")
                lines = result.stderr.decode().splitlines()
                self.assertEqual(len(lines), 1, result.stderr)
                self.assertTrue(lines[0].startswith("djnl: "), lines[0])


    def test_every_error_is_one_line_naming_the_input_and_the_reason(self):
        folder = self.path("a-folder")
        os.makedirs(folder, exist_ok=True)
        svg = self.path("x.svg")
        s = self.sound
        cases = [
            (["frob"], 64, "djnl: unknown command: frob (see 'djnl --help')"),
            (["--frobnicate"], 64, "djnl: unknown option: --frobnicate (see 'djnl --help')"),
            (["dump", s, "--count", "-1"], 64, "djnl: --count: must be 0 or more"),
            (["dump", s, "--count", "abc"], 64, "djnl: --count: not a number: abc"),
            (["dump", s, "--count", "1e999"], 64, "djnl: --count: not a number: 1e999"),
            (["dump", s, "--from", "x"], 64, "djnl: --from: not a number: x"),
            (["dump", s, "--from", "99999999999999999999"], 64, "djnl: --from: out of range: 99999999999999999999"),
            (["dump", s, "--device", "99999999999"], 64, "djnl: --device: must be 2147483647 or less"),
            (["dump", s, "--tail", "2"], 64, "djnl: dump: --tail needs --follow"),
            (["dump", s, "--follow", "--timeout", "-1"], 64, "djnl: --timeout: must be 0 or more"),
            (["dump", s, "--follow", "--tail", "1", "--from", "2"], 64,
             "djnl: dump: --tail and --from cannot be given together"),
            (["plot", s, "--output", svg, "--to", "soon"], 64, "djnl: --to: not a number: soon"),
            (["view", s], 64, "djnl: --output is required (see 'djnl view --help')"),
            (["view", s, "--output", svg, "--from", "x"], 64, "djnl: --from: not a number: x"),
            (["view", s, "--output", svg, "--to", "inf"], 64, "djnl: --to: not a number: inf"),
            (["view", s, "--output", svg, "--from", "1e400"], 64, "djnl: --from: out of range: 1e400"),
            (["plot", s, "--output", svg, "--to", "-1e999"], 64, "djnl: --to: out of range: -1e999"),
            (["dump", s, "--follow", "--timeout", "1e309"], 64, "djnl: --timeout: out of range: 1e309"),
            (["view", s, "--output", svg, "--device", "abc"], 64, "djnl: --device: not a number: abc"),
            (["view", s, "--output", svg, "--device", "99999999999"], 64, "djnl: --device: must be 2147483647 or less"),
            (["view", s, "--output", svg, "--from", "2", "--to", "1"], 64, "djnl: --from must be earlier than --to"),
            (["view", s, "--output", s], 1, "djnl: the output '%s' is the log itself" % s),
            (["view", s, "--output", os.path.join(folder, "missing", "x.html")], 1,
             "djnl: cannot write '%s': no such folder" % os.path.join(folder, "missing", "x.html")),
            (["info", s, "--count", "3"], 64, "djnl: info: unexpected arguments: --count 3 (see 'djnl info --help')"),
            (["verify", s, "b", "a"], 64, "djnl: verify: unexpected arguments: b a (see 'djnl verify --help')"),
            (["dump", s, "--frob"], 64, "djnl: dump: unknown option: --frob (see 'djnl dump --help')"),
            (["demo", "-"], 64, "djnl: demo: '-' names no file to record into; give a file name"),
            (["dump", "-", "--follow"], 64, "djnl: dump --follow: '-' cannot be followed; give the log's file name"),
            (["dump", s, "--from", str(N + 5)], 1,
             "djnl: '%s': --from %d is past the end: the log holds %d events" % (s, N + 5, N)),
            (["dump", s, "--from", str(N + 1)], 1,
             "djnl: '%s': --from %d is past the end: the log holds %d events" % (s, N + 1, N)),
            (["dump", s, "--output", ""], 64, EMPTY_OUTPUT),
            (["dump", s, "--output", "", "--follow"], 64, EMPTY_OUTPUT),
            (["plot", s, "--output", ""], 64, EMPTY_OUTPUT),
            (["view", s, "--output", ""], 64, EMPTY_OUTPUT),
            (["dump", s, "--output", folder], 1, "djnl: cannot write '%s': is a folder" % folder),
            (["demo", folder], 1, "djnl: cannot write '%s': is a folder" % folder),
            (["demo", s], 2, "djnl: '%s' exists; 'djnl demo --force' replaces it" % s),
        ]
        if not under_wine():
            # Special files of this test's own, whatever the machine's
            # /dev holds: a FIFO, and as root a device like /dev/null.
            specials = [self.path("special-fifo")]
            if not os.path.exists(specials[0]):
                os.mkfifo(specials[0])
            if is_root():
                specials.append(self.path("special-null"))
                if not os.path.exists(specials[1]):
                    os.mknod(specials[1], stat.S_IFCHR | 0o666, os.makedev(1, 3))
            for special in specials:
                for command in ("info", "dump", "verify", "plot", "view"):
                    extra = ["--output", svg] if command in ("plot", "view") else []
                    cases.append(([command, special, *extra], 2,
                                  "djnl: cannot open '%s': not a regular file" % special))
        if not is_root() and not under_wine():
            # Permissions hold for neither root nor the Windows tests' files.
            locked = self.path("no-access.djnl")
            shutil.copyfile(s, locked)
            os.chmod(locked, 0)
            closed = self.path("closed-folder")
            os.makedirs(closed, exist_ok=True)
            os.chmod(closed, 0o555)
            for command in ("info", "dump", "verify"):
                cases.append(([command, locked], 2, "djnl: cannot open '%s': permission denied" % locked))
            target = os.path.join(closed, "x.djnl")
            cases.append((["demo", target], 1, "djnl: cannot write '%s': permission denied" % target))
        if ARGS.no_view:
            # Without its charting library view refuses once the command
            # line and the log have been checked, before any output.
            cases = [case for case in cases if case[0][0] != "view" or case[1] != 1 or "no such folder" not in case[2]]
        before = file_bytes(s)
        for args, code, line in cases:
            with self.subTest(args=args):
                result = run(*args)
                self.assertEqual(result.returncode, code, result.stderr)
                self.assertEqual(result.stdout, b"")
                self.assertEqual(result.stderr.decode(), line + "\n")
        self.assertEqual(file_bytes(s), before)
        self.assertFalse(os.path.exists(svg))
        self.assertEqual(os.listdir(folder), [])

    def test_dash_is_standard_input_and_output(self):
        with open(self.sound, "rb") as f:
            result = run("dump", "-", "--format", "csv", "--count", "7", stdin=f)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.check_csv(result.stdout.decode(), list(range(7)))
        self.assertEqual(result.stdout, run("dump", self.sound, "--format", "csv", "--count", "7").stdout)
        result = run("dump", self.sound, "--format", "csv", "--count", "7", "--output", "-")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.check_csv(result.stdout.decode(), list(range(7)))
        self.assertFalse(os.path.exists("-"))
        with open(self.sound, "rb") as f:
            result = run("info", "-", stdin=f)
        self.assertEqual(result.returncode, 0, result.stderr)
        expected = run("info", self.sound).stdout.decode().splitlines()
        lines = result.stdout.decode().splitlines()
        self.assertEqual(lines[0].split(None, 1), ["file", "- (standard input)"])
        self.assertEqual(lines[1:], expected[1:])
        with open(self.sound, "rb") as f:
            self.assertEqual(run("verify", "-", stdin=f).returncode, 0)
        for command in ("info", "dump", "verify"):
            with self.subTest(command=command):
                result = run(command, "-", stdin=subprocess.DEVNULL)
                self.assertEqual(result.returncode, 2, result.stderr)
                self.assertEqual(result.stderr.decode(),
                                 "djnl: cannot open '-' (standard input): not a device event log\n")
        # Standard input that cannot be read is an input that cannot be opened.
        if not under_wine():
            fd = os.open(self.dir, os.O_RDONLY)
            try:
                result = run("info", "-", stdin=fd)
            finally:
                os.close(fd)
            self.assertEqual(result.returncode, 2, result.stderr)
            self.assertEqual(result.stderr.decode(), "djnl: cannot read standard input: is a folder\n")


    def test_output_replaces_what_a_link_names_and_keeps_its_permissions(self):
        if under_wine():
            self.skipTest("POSIX permission bits and symbolic links do not reach a program under Wine")
        folder = self.path("replaced")
        real = os.path.join(folder, "real")
        os.makedirs(real)
        modes = (0o600, 0o640, 0o444) + ((0o000,) if is_root() else ())
        commands = ("dump", "plot") + (() if ARGS.no_view else ("view",))
        for command in commands:
            expected = run(command, self.sound, "--output", "-").stdout
            targets = []
            for mode in modes:
                target = os.path.join(folder, "%s-%03o.out" % (command, mode))
                targets.append((target, target, mode))
            # A link to a private file in another folder: the file is
            # replaced beside itself, the link stays a link.
            link = os.path.join(folder, command + "-link.out")
            os.symlink(os.path.join("real", command + ".out"), link)
            targets.append((link, os.path.join(real, command + ".out"), 0o600))
            for given, written, mode in targets:
                with self.subTest(command=command, output=os.path.basename(given), mode="%03o" % mode):
                    with open(written, "w") as f:
                        f.write("old")
                    os.chmod(written, mode)
                    result = run(command, self.sound, "--output", given)
                    self.assertEqual((result.returncode, result.stderr), (0, b""))
                    self.assertEqual(stat.S_IMODE(os.stat(written).st_mode), mode)
                    self.assertEqual(file_bytes(written), expected)
                    self.assertEqual(os.path.islink(given), given == link)
        self.assertEqual(sorted(os.listdir(real)), [command + ".out" for command in commands])
        self.assertEqual(len(os.listdir(folder)), 1 + len(commands) * (len(modes) + 1), "no temporary file is left")

    def test_standard_input_is_copied_under_one_name_and_removed(self):
        if under_wine():
            self.skipTest("the folder for temporary files of a program under Wine is not TMPDIR")
        folder = self.path("temporary-files")
        os.makedirs(folder)
        env = dict(os.environ, TMPDIR=folder)
        data = file_bytes(self.sound)
        for interrupt in (False, True):
            with self.subTest(interrupt=interrupt):
                process = subprocess.Popen([ARGS.djnl, "info", "-"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                           stderr=subprocess.PIPE, env=env)
                process.stdin.write(data[:len(data) // 2])
                process.stdin.flush()
                deadline = time.monotonic() + 60
                while not os.listdir(folder) and time.monotonic() < deadline:
                    time.sleep(0.001)
                # While the copy is made it has the one name it keeps.
                self.assertEqual(os.listdir(folder), [".djnl-stdin.tmp%d" % process.pid])
                if interrupt:
                    process.send_signal(signal.SIGINT)
                    process.communicate(timeout=60)
                    self.assertEqual(process.returncode, -signal.SIGINT)
                else:
                    out, err = process.communicate(data[len(data) // 2:], timeout=60)
                    self.assertEqual(process.returncode, 0, err)
                    self.assertEqual(out.decode().splitlines()[0].split(None, 1), ["file", "- (standard input)"])
                self.assertEqual(os.listdir(folder), [])


class InfoTest(ToolCase):
    def test_sound_log(self):
        result = run("info", self.sound)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stderr, b"")
        f = info_fields(result.stdout.decode())
        self.assertEqual(f["content"], ["device event log, content type 553, version 3"])
        self.assertEqual(f["events"], [str(N)])
        self.assertEqual(f["sample rate"], ["250 Hz"])
        self.assertEqual(f["start time"], ["2024-02-29T12:34:56.789Z"])
        self.assertEqual(f["duration"], ["0.600500000 s (600500000 ns)"])
        self.assertEqual(f["devices"], ["4 entries in the device table (values 1, 2, 3)",
                                        "0: 0, 10, -1", "1: 1, 11, -1", "2: 2, -1, 12", "3: 3, 13, -1"])
        self.assertEqual(f["features"], ["1036 (1026 global, 10 sample)"])
        self.assertEqual(f["has"], ["13 of 13 schema features"])
        self.assertEqual(f["lacks"], ["none"])
        self.assertEqual(f["adds"], ["none"])
        self.assertNotIn("differs", f)
        size = os.path.getsize(self.sound)
        self.assertEqual(f["size"], ["%d bytes, %.1f bytes per event" % (size, size / N)])

    def test_old_version_with_missing_and_extra_features(self):
        custom = self.path("custom.djnl")
        self.assertEqual(write_log("custom", custom).returncode, 0)
        result = run("info", custom)
        self.assertEqual(result.returncode, 0, result.stderr)
        f = info_fields(result.stdout.decode())
        self.assertTrue(f["content"][0].startswith("device event log, content type 553, version 2 "), f["content"])
        self.assertEqual(f["events"], ["3"])
        self.assertEqual(f["start time"], ["not set"])
        self.assertEqual(f["devices"][0], "3 entries in the device table (values 1, 2, 3)")
        self.assertEqual(f["has"], ["12 of 13 schema features"])
        self.assertEqual(f["lacks"], ['"DeviceInfo" (6016, global): 1021 of 1024',
                                      '"SignalValueValid" (6017, sample) (as in every file of version 2 and below)'])
        self.assertEqual(f["adds"], ['id 7000 "Temperature" (sample, type 8)'])

    def test_inputs_that_are_no_log(self):
        for name, path, reason in self.bad_inputs():
            with self.subTest(name):
                self.assert_error(run("info", path), 2, path, reason)


class DumpTest(ToolCase):
    def test_csv_reads_back_field_for_field(self):
        result = run("dump", self.sound, "--format", "csv")
        self.assertEqual(result.returncode, 0, result.stderr)
        text = result.stdout.decode()
        self.assertEqual(text.splitlines()[0], ",".join(CSV_COLUMNS))
        self.check_csv(text, range(N))

    def test_json_lines_read_back_typed(self):
        result = run("dump", self.sound, "--format", "jsonl")
        self.assertEqual(result.returncode, 0, result.stderr)
        lines = result.stdout.decode().splitlines()
        self.assertEqual(len(lines), N)
        for i, line in enumerate(lines):
            e = formula(i, N)
            with self.subTest(index=i):
                obj = json.loads(line)
                self.assertEqual(list(obj.keys()), CSV_COLUMNS)
                self.assertEqual(obj["index"], i)
                for key in ("time_ns", "device", "command", "signal", "value_type", "value_int",
                            "value_duration_ns", "kind", "valid", "value_valid", "value_bool"):
                    self.assertEqual(obj[key], e[key], key)
                    self.assertIs(type(obj[key]), type(e[key]), key)
                if e["time_ns"] == -1:
                    self.assertIsNone(obj["time_s"])
                else:
                    self.assertAlmostEqual(obj["time_s"], e["time_ns"] / 1e9, places=12)
                self.assertTrue(same_double(json_double(obj["value_double"]), e["value_double"]))
                if e["value_type"] == 2 and e["value"] is not None:
                    self.assertTrue(same_double(json_double(obj["value"]), e["value"]), obj["value"])
                elif e["value_type"] == 3 and e["value"] is not None:
                    self.assertAlmostEqual(obj["value"], e["value"], places=12)
                else:
                    self.assertEqual(obj["value"], e["value"])
                    self.assertIs(type(obj["value"]), type(e["value"]))

    def test_table_for_people(self):
        result = run("dump", self.sound)
        self.assertEqual(result.returncode, 0, result.stderr)
        lines = result.stdout.decode().splitlines()
        self.assertEqual(len(lines), N + 1)
        self.assertEqual(lines[0].split(), ["index", "time", "[s]", "device", "kind", "id", "type", "value"])
        self.assertEqual(lines[1].split(), ["0", "0.000000000", "0", "command", "100", "-", "-"])
        self.assertEqual(lines[4].split(), ["3", "0.003003000", "3", "signal", "3", "double", "NaN"])
        self.assertEqual(lines[11].split(), ["10", "-", "-", "neither", "-", "-", "-", "(not", "a", "valid",
                                             "event)"])

    def test_window_and_device_filter(self):
        cases = [(["--from", "100", "--count", "5"], list(range(100, 105))),
                 (["--device", "2", "--from", "7", "--count", "3"], [14, 18, 22]),
                 (["--device", "-1"], [10]),
                 (["--from", str(N - 2)], [N - 2, N - 1]),
                 (["--count", "0"], [])]
        for args, indices in cases:
            with self.subTest(args=args):
                result = run("dump", self.sound, "--format", "csv", *args)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.check_csv(result.stdout.decode(), indices)

    def test_from_the_end_is_no_event_and_past_it_an_error(self):
        # An export of what is new since the last one asks for --from the
        # count it had; when nothing came, that is the end of the log.
        for n in (0, 1, N):
            log = self.sound if n == N else self.path("events-%d.djnl" % n)
            if n != N:
                self.assertEqual(write_log("write", log, n).returncode, 0)
            with self.subTest(events=n):
                for fmt, header in (("csv", ",".join(CSV_COLUMNS) + "\n"), ("jsonl", "")):
                    result = run("dump", log, "--format", fmt, "--from", str(n))
                    self.assertEqual((result.returncode, result.stderr), (0, b""))
                    self.assertEqual(result.stdout.decode(), header)
                out = self.path("new-since-%d.csv" % n)
                result = run("dump", log, "--format", "csv", "--from", str(n), "--count", "5", "--output", out)
                self.assertEqual((result.returncode, result.stderr), (0, b""))
                self.assertEqual(file_bytes(out).decode(), ",".join(CSV_COLUMNS) + "\n")
                result = run("dump", log, "--from", str(n + 1))
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertEqual(result.stderr.decode(), "djnl: '%s': --from %d is past the end: the log holds %d %s\n"
                                 % (log, n + 1, n, "event" if n == 1 else "events"))

    def test_output_file_appears_complete(self):
        out_dir = self.path("out")
        os.mkdir(out_dir)
        out = os.path.join(out_dir, "events.csv")
        with open(out, "w") as f:
            f.write("old")
        result = run("dump", self.sound, "--format", "csv", "--output", out)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout, b"")
        self.assertEqual(result.stderr, b"")  # no terminal: no progress bar
        self.assertEqual(os.listdir(out_dir), ["events.csv"])
        self.assertEqual(file_bytes(out), run("dump", self.sound, "--format", "csv").stdout)

    def test_failures_leave_no_output_behind(self):
        out_dir = self.path("failures")
        os.mkdir(out_dir)
        kept = os.path.join(out_dir, "kept.csv")
        with open(kept, "w") as f:
            f.write("keep me")
        for name, path, reason in self.bad_inputs():
            with self.subTest(name):
                self.assert_error(run("dump", path, "--output", os.path.join(out_dir, "new.csv")), 2, path, reason)
                self.assert_error(run("dump", path, "--output", kept), 2, path, reason)
                self.assertEqual(sorted(os.listdir(out_dir)), ["kept.csv"])
                self.assertEqual(file_bytes(kept), b"keep me")
        missing = os.path.join(self.dir, "no-such-folder", "x.csv")
        result = run("dump", self.sound, "--output", missing)
        self.assert_error(result, 1, None, "djnl: cannot write '%s': " % missing)
        before = file_bytes(self.sound)
        self.assert_error(run("dump", self.sound, "--output", self.sound), 1, None, "is the log itself")
        self.assertEqual(file_bytes(self.sound), before)
        if os.path.exists("/dev/full"):
            with open("/dev/full", "wb") as full:
                result = run("dump", self.sound, stdout=full)
            self.assertEqual(result.returncode, 1)
            self.assertEqual(result.stderr.decode(), "djnl: cannot write to standard output: no space left on the device\n")

    def test_killed_log_dumps_every_finished_event(self):
        killed = self.path("killed.djnl")
        result = write_log("kill", killed, N)
        self.assertEqual(result.returncode, -9, result.stderr)
        result = run("dump", killed, "--format", "csv")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.check_csv(result.stdout.decode(), range(N))


class LargeDumpTest(ToolCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix=cls.__name__ + "-", dir=ARGS.work)
        cls.sound = os.path.join(cls.dir, "large.djnl")
        result = write_log("write", cls.sound, LARGE_N)
        assert result.returncode == 0, result.stderr

    def test_progress_bar_on_a_terminal(self):
        out = self.path("large.csv")
        master, slave = pty.openpty()
        chunks = []

        def drain():
            while True:
                try:
                    data = os.read(master, 65536)
                except OSError:
                    return
                if not data:
                    return
                chunks.append(data)

        reader = threading.Thread(target=drain)
        reader.start()
        try:
            result = run("dump", self.sound, "--format", "csv", "--output", out, stderr=slave)
        finally:
            os.close(slave)
            reader.join(timeout=30)
            os.close(master)
        self.assertEqual(result.returncode, 0)
        progress = b"".join(chunks).decode()
        self.assertIn("100%", progress)
        self.assertIn("%d/%d events" % (LARGE_N, LARGE_N), progress)
        with open(out) as f:
            lines = f.read().splitlines()
        self.assertEqual(len(lines), LARGE_N + 1)
        self.assertEqual(lines[-1].split(",")[0], str(LARGE_N - 1))

    def test_no_progress_bar_into_a_pipe(self):
        out = self.path("quiet.jsonl")
        result = run("dump", self.sound, "--format", "jsonl", "--from", "1000", "--output", out)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stderr, b"")
        with open(out) as f:
            count = sum(1 for _ in f)
        self.assertEqual(count, LARGE_N - 1000)

    def interrupted(self, args, folder, stdin_path=None, **kwargs):
        """Runs djnl with args (standard input from stdin_path if given) and
        sends SIGINT once a file appears in folder; its exit code. A run
        that ended before the interrupt reached it is run again, a few
        times: the test fails, never skips, when the interrupt keeps coming
        too late."""
        tries = 20
        for _ in range(tries):
            with open(stdin_path if stdin_path else os.devnull, "rb") as stdin:
                process = subprocess.Popen([ARGS.djnl, *map(str, args)], stdin=stdin, stdout=subprocess.DEVNULL,
                                           stderr=subprocess.DEVNULL, **kwargs)
                deadline = time.monotonic() + 60
                while not os.listdir(folder) and process.poll() is None and time.monotonic() < deadline:
                    time.sleep(0.001)
                ended = process.poll() is not None
                process.send_signal(signal.SIGINT)
                code = process.wait(timeout=60)
            if not ended and code != 0:
                return code
            # It finished first (exit 0, its output in place): again, on a
            # clean folder.
            for name in os.listdir(folder):
                os.remove(os.path.join(folder, name))
        self.fail("djnl ended before the interrupt reached it (exit 0) in %d of %d runs" % (tries, tries))

    @staticmethod
    def interrupted_code():
        # Natively the signal ends djnl; under Wine the SIGINT is the
        # console's Ctrl-C, and the handler ends djnl.exe with
        # STATUS_CONTROL_C_EXIT (0xC000013A), of which the low byte reaches
        # a POSIX parent.
        return 0x3A if under_wine() else -signal.SIGINT

    def test_interrupt_leaves_no_temporary_file(self):
        folder = self.path("interrupted")
        os.mkdir(folder)
        out = os.path.join(folder, "events.jsonl")
        code = self.interrupted(["dump", self.sound, "--format", "jsonl", "--output", out], folder)
        self.assertEqual(code, self.interrupted_code())
        self.assertEqual(os.listdir(folder), [])

    def test_interrupt_leaves_no_copy_of_standard_input(self):
        # The copy of standard input and the output's temporary file are
        # both kept for removal.
        if under_wine():
            self.skipTest("djnl.exe's folder for temporary files is the Wine prefix's")
        folder = self.path("interrupted-stdin")
        temp = self.path("temp")
        os.mkdir(folder)
        os.mkdir(temp)
        out = os.path.join(folder, "events.jsonl")
        code = self.interrupted(["dump", "-", "--format", "jsonl", "--output", out], folder, stdin_path=self.sound,
                                env=dict(os.environ, TMPDIR=temp))
        self.assertEqual(code, self.interrupted_code())
        self.assertEqual(os.listdir(folder), [])
        self.assertEqual(os.listdir(temp), [])

    def test_plot_of_a_large_log_stays_small(self):
        out = self.path("large.svg")
        result = run("plot", self.sound, "--output", out)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertLess(os.path.getsize(out), 100 * 1024)
        lanes = ET.parse(out).getroot().findall(".//%sg[@class='lane']" % SVG)
        self.assertEqual(len(lanes), 4)


class VerifyTest(ToolCase):
    def verify_lines(self, path, code):
        result = run("verify", path)
        self.assertEqual(result.returncode, code, result.stdout + result.stderr)
        self.assertEqual(result.stderr, b"")
        return [line.split(None, 1) for line in result.stdout.decode().splitlines()]

    def test_sound_log(self):
        lines = dict(self.verify_lines(self.sound, 0))
        self.assertEqual(lines["rows"].split(",")[0], "%d rows committed" % N)
        self.assertEqual(lines["close"], "the writer closed the file")
        self.assertEqual(lines["schema"], "all 13 features of a device event log")
        self.assertEqual(lines["result"], "sound")
        self.assertNotIn("damage", lines)

    def test_killed_log_is_sound_with_every_finished_row(self):
        killed = self.path("killed.djnl")
        self.assertEqual(write_log("kill", killed, N).returncode, -9)
        lines = dict(self.verify_lines(killed, 0))
        self.assertEqual(lines["rows"].split(",")[0], "%d rows committed" % N)
        self.assertTrue(lines["close"].startswith("the writer did not close the file"), lines["close"])
        self.assertEqual(lines["result"], "sound")

    def test_torn_tail_of_a_crash_is_no_damage(self):
        torn = self.path("torn.djnl")
        self.assertEqual(write_log("torn", torn).returncode, -9)
        lines = dict(self.verify_lines(torn, 0))
        self.assertEqual(lines["rows"].split(",")[0], "3 rows committed")
        self.assertTrue(lines["tail"].startswith("1 row unsealed after the committed ones"), lines["tail"])
        self.assertTrue(lines["close"].startswith("the writer did not close the file"), lines["close"])
        self.assertEqual(lines["result"], "sound")
        result = run("dump", torn, "--format", "csv")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual([row["index"] for row in csv.DictReader(io.StringIO(result.stdout.decode()))],
                         ["0", "1", "2"])

    def test_damaged_row_is_found(self):
        damaged = self.path("damaged.djnl")
        data = bytearray(file_bytes(self.sound))
        marker = struct.pack("<q", MARKER)
        self.assertEqual(data.count(marker), 1)
        data[data.index(marker) + 3] ^= 0x10
        with open(damaged, "wb") as f:
            f.write(data)
        lines = self.verify_lines(damaged, 1)
        damage = [value for label, value in lines if label == "damage"]
        self.assertTrue(damage and damage[0].startswith("row %d is the first damaged row" % (N // 2)), lines)
        self.assertEqual(lines[-1], ["result", "damaged"])
        # dump writes the sound events before the damaged one, stops there and says so in one line.
        result = run("dump", damaged, "--format", "jsonl")
        self.assertEqual(result.returncode, 1)
        self.assertEqual([json.loads(line)["index"] for line in result.stdout.splitlines()], list(range(N // 2)))
        self.assertEqual(result.stderr.decode().splitlines(), [
            "djnl: '%s': damaged: 1 damaged row(s), first %d" % (damaged, N // 2)])

    def test_truncated_log_is_damage(self):
        data = file_bytes(self.sound)
        truncated = self.path("truncated.djnl")
        with open(truncated, "wb") as f:
            f.write(data[:len(data) * 3 // 4])
        lines = self.verify_lines(truncated, 1)
        damage = [value for label, value in lines if label == "damage"]
        self.assertEqual(len(damage), 1, lines)
        self.assertRegex(damage[0], r"^the file ends early: the writer closed it with %d rows, \d+ rows? remain" % N)
        self.assertEqual(lines[-1], ["result", "damaged"])
        # The rows that remain still read.
        remain = int(damage[0].split(", ")[1].split()[0])
        self.assertEqual(len(run("dump", truncated, "--format", "jsonl").stdout.splitlines()), remain)

    def test_inputs_that_cannot_be_opened(self):
        cut = self.path("cut.djnl")
        with open(cut, "wb") as f:
            f.write(file_bytes(self.sound)[:16])
        # Past the header, inside the feature table or the file-wide values.
        cut_layout = self.path("cut-layout.djnl")
        with open(cut_layout, "wb") as f:
            f.write(file_bytes(self.sound)[:1000])
        for name, path, reason in self.bad_inputs() + [
                ("cut in the header", cut, "not a device event log"),
                ("cut in the layout", cut_layout, "cut short: the file ends inside the layout its header states")]:
            with self.subTest(name):
                self.assert_error(run("verify", path), 2, path, reason)
                if path == cut_layout:
                    self.assert_error(run("info", path), 2, path, reason)


class DamageTest(ToolCase):
    """info, dump and verify on logs that are sound, damaged, cut short or left by a killed writer."""

    def write(self, name, data):
        path = self.path(name)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def cases(self):
        """(name, path, exit code, events dump writes, in order)."""
        data = file_bytes(self.sound)
        mid, last = bytearray(data), bytearray(data)
        mid[time_offset(data, 200) + 2] ^= 0x01
        last[time_offset(data, N - 1) + 2] ^= 0x01
        cases = [("sound", self.sound, 0, range(N)),
                 ("flipped byte in row 200", self.write("mid.djnl", bytes(mid)), 1, range(200)),
                 ("flipped byte in the last row", self.write("last.djnl", bytes(last)), 1, range(N - 1))]
        # A cut inside the "Time" value of row k leaves rows 0 .. k-1 whole.
        for k in (1, 250, N - 1):
            cut = data[:time_offset(data, k) + 3]
            cases.append(("closed, cut in row %d" % k, self.write("cut%d.djnl" % k, cut), 1, range(k)))
        cases.append(("closed, last byte cut", self.write("cut-last-byte.djnl", data[:-1]), 1, range(N - 1)))
        torn = self.path("torn.djnl")
        self.assertEqual(write_log("torn", torn).returncode, -9)
        cases.append(("killed, torn row after 3", torn, 0, range(3)))
        killed = self.path("killed.djnl")
        self.assertEqual(write_log("kill", killed, N).returncode, -9)
        killed_data = file_bytes(killed)
        cases.append(("killed, cut in row 400",
                      self.write("killed-cut.djnl", killed_data[:time_offset(killed_data, 400) + 3]), 0, range(400)))
        return cases

    def test_every_command_agrees_on_damage(self):
        for name, path, code, events in self.cases():
            with self.subTest(name):
                verify = run("verify", path)
                self.assertEqual((verify.returncode, verify.stderr), (code, b""), verify.stdout)
                summary = dict(line.split(None, 1) for line in verify.stdout.decode().splitlines())["summary"]
                # info and dump: nothing on stderr for a sound log, else verify's summary in one line.
                expected_stderr = [] if code == 0 else ["djnl: '%s': damaged: %s" % (path, summary)]
                info = run("info", path)
                self.assertEqual(info.returncode, code, info.stderr)
                self.assertEqual(info.stderr.decode().splitlines(), expected_stderr)
                self.assertEqual(info_fields(info.stdout.decode())["file"], [path])
                dump = run("dump", path, "--format", "csv")
                self.assertEqual(dump.returncode, code, dump.stderr)
                self.assertEqual(dump.stderr.decode().splitlines(), expected_stderr)
                svg = self.path("plot-%d.svg" % len(name))
                plot = run("plot", path, "--output", svg)
                self.assertEqual(plot.returncode, code, plot.stderr)
                self.assertEqual(plot.stderr.decode().splitlines(), expected_stderr)
                self.assertTrue(os.path.getsize(svg) > 0, "the sound events are still drawn")
                os.remove(svg)
                if path != self.path("torn.djnl"):  # the torn log is no formula log
                    self.check_csv(dump.stdout.decode(), list(events))
                else:
                    self.assertEqual([r["index"] for r in csv.DictReader(io.StringIO(dump.stdout.decode()))],
                                     [str(i) for i in events])

    def test_damage_past_the_window_is_not_met(self):
        data = bytearray(file_bytes(self.sound))
        data[time_offset(data, 500) + 2] ^= 0x01
        damaged = self.write("late.djnl", bytes(data))
        result = run("dump", damaged, "--format", "csv", "--count", "10")
        self.assertEqual((result.returncode, result.stderr), (0, b""))
        self.check_csv(result.stdout.decode(), range(10))
        result = run("dump", damaged, "--format", "csv", "--from", "490", "--device", "1")
        self.assertEqual(result.returncode, 1)
        self.check_csv(result.stdout.decode(), [493, 497])
        self.assertEqual(len(result.stderr.decode().splitlines()), 1, result.stderr)


class PlotTest(ToolCase):
    def lanes(self, svg_path):
        root = ET.parse(svg_path).getroot()
        self.assertEqual(root.tag, SVG + "svg")
        counts = {}
        for lane in root.findall(".//%sg[@class='lane']" % SVG):
            device = lane.get("data-device")
            per_kind = {"command": int(lane.get("data-commands")), "signal": int(lane.get("data-signals"))}
            self.assertEqual(lane.find(SVG + "title").text, "device %s: %d commands, %d signals" % (
                device, per_kind["command"], per_kind["signal"]))
            # A mark per non-empty bin: at least one when there are events, never more than events.
            for kind in ("command", "signal"):
                marks = sum(p.get("d").count("z") for p in lane.findall("%spath[@class='%ss']" % (SVG, kind)))
                self.assertEqual(marks > 0, per_kind[kind] > 0, (device, kind))
                self.assertLessEqual(marks, per_kind[kind])
            counts[device] = per_kind
        return counts

    def expected(self, low=-math.inf, high=math.inf):
        counts = {}
        for i in range(N):
            e = formula(i, N)
            if e["time_ns"] == -1 or not (low <= e["time_ns"] / 1e9 <= high):
                continue
            counts.setdefault(str(e["device"]), {"command": 0, "signal": 0})[e["kind"]] += 1
        return counts

    def test_dash_writes_the_svg_to_standard_output(self):
        result = run("plot", self.sound, "--output", "-")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertTrue(result.stdout.startswith(b"<svg") or b"<svg" in result.stdout[:200], result.stdout[:80])
        self.assertFalse(os.path.exists("-"))

    def test_one_lane_per_device_with_every_event(self):
        out = self.path("timeline.svg")
        result = run("plot", self.sound, "--output", out)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual((result.stdout, result.stderr), (b"", b""))
        self.assertEqual(self.lanes(out), self.expected())
        root = ET.parse(out).getroot()
        texts = [t.text for t in root.iter(SVG + "text")]
        self.assertIn("command", texts)
        self.assertIn("signal", texts)
        self.assertIn("time since start [s]", texts)

    def test_time_window(self):
        out = self.path("window.svg")
        # Seconds, not event indices: a window after the last event is empty, no error.
        for low, high in ((0.1, 0.2), (0.5, 5.0), (5.0, None)):
            with self.subTest(low=low, high=high):
                window = ["--from", str(low)] + (["--to", str(high)] if high is not None else [])
                result = run("plot", self.sound, "--output", out, *window)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(self.lanes(out), self.expected(low, math.inf if high is None else high))

    def test_errors_leave_no_svg(self):
        out_dir = self.path("plots")
        os.mkdir(out_dir)
        out = os.path.join(out_dir, "x.svg")
        for name, path, reason in self.bad_inputs():
            with self.subTest(name):
                self.assert_error(run("plot", path, "--output", out), 2, path, reason)
        result = run("plot", self.sound, "--output", out, "--from", "2", "--to", "1")
        self.assertEqual(result.returncode, 64)
        self.assertIn("--from must be earlier than --to", result.stderr.decode())
        self.assertEqual(os.listdir(out_dir), [])

def png_pixels(path):
    """(width, height, rows of (r, g, b) tuples) of an 8-bit RGB or RGBA PNG
    without interlacing, the form rsvg-convert writes."""
    data = file_bytes(path)
    assert data[:8] == b"\x89PNG\r\n\x1a\n", path
    pos, idat, header = 8, b"", None
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        chunk = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", chunk)
        elif kind == b"IDAT":
            idat += chunk
        pos += 12 + length
    width, height, depth, colour, _, _, interlace = header
    assert depth == 8 and colour in (2, 6) and interlace == 0, header
    channels = 3 if colour == 2 else 4
    raw = zlib.decompress(idat)
    stride = width * channels
    rows, previous = [], bytearray(stride)
    for y in range(height):
        kind, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - channels] if i >= channels else 0
            b = previous[i]
            c = previous[i - channels] if i >= channels else 0
            if kind == 1:
                line[i] = (line[i] + a) & 255
            elif kind == 2:
                line[i] = (line[i] + b) & 255
            elif kind == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append([tuple(line[x * channels:x * channels + 3]) for x in range(width)])
        previous = line
    return width, height, rows


def path_points(d):
    """The absolute points of an SVG path of the commands M m l h v, as
    (x, y, starts_subpath)."""
    tokens = re.findall(r"[MmLlHhVv]|-?\d*\.?\d+(?:e-?\d+)?", d)
    points, x, y, command, i = [], 0.0, 0.0, None, 0
    while i < len(tokens):
        if tokens[i].isalpha():
            command = tokens[i]
            i += 1
        if command in "Mm":
            dx, dy = float(tokens[i]), float(tokens[i + 1])
            x, y = (dx, dy) if command == "M" else (x + dx, y + dy)
            points.append((x, y, True))
            i += 2
            command = "l" if command == "m" else "L"
        elif command in "Ll":
            dx, dy = float(tokens[i]), float(tokens[i + 1])
            x, y = (dx, dy) if command == "L" else (x + dx, y + dy)
            points.append((x, y, False))
            i += 2
        else:
            delta = float(tokens[i])
            if command == "h":
                x += delta
            else:
                y += delta
            points.append((x, y, False))
            i += 1
    return points


@unittest.skipUnless(shutil.which("rsvg-convert") or prerequisites_required(),
                     "rsvg-convert (Debian's librsvg2-bin) is not installed")
class PlotValuesTest(ToolCase):
    """Signal values drawn as lines: the SVG rendered to a picture and the
    pixels of each lane looked at; min/max binning of a large log."""
    PLOT_LEFT, PLOT_WIDTH, SECONDS = 150, 800, 10.0  # the demo's axis: 0 s to 10 s over 800 pixels

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.demo = os.path.join(cls.dir, "values-demo.djnl")
        result = run("demo", cls.demo)
        assert result.returncode == 0, result.stderr
        cls.large = os.path.join(cls.dir, "large.djnl")
        result = write_log("write", cls.large, LARGE_N)
        assert result.returncode == 0, result.stderr

    def plot(self, log, name, *args):
        out = self.path(name)
        result = run("plot", log, "--output", out, *args)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual((result.stdout, result.stderr), (b"", b""))
        return out, ET.parse(out).getroot()

    def series(self, root):
        """{device: {signal: (path d, top y, bottom y of the values' area)}}."""
        lanes = {}
        for lane in root.findall(".//%sg[@class='lane']" % SVG):
            found = {}
            area = lane.find("%spath[@class='range']" % SVG)
            if area is not None:  # the guide lines of the values' area span the plot
                self.assertEqual(area.get("d").split(" ")[0], "M%d" % self.PLOT_LEFT)
                self.assertIn("h%d" % self.PLOT_WIDTH, area.get("d"))
            for path in lane.findall("%spath[@class='values']" % SVG):
                top, bottom = [float(v) for v in re.findall(r"M\S+ (\S+?)h", area.get("d"))]
                found[int(path.get("data-signal"))] = (path.get("d"), top, bottom)
            lanes[lane.get("data-device")] = found
        return lanes

    def x_of(self, seconds):
        return self.PLOT_LEFT + seconds / self.SECONDS * self.PLOT_WIDTH

    def test_every_lane_of_the_demo_draws_its_values(self):
        svg, root = self.plot(self.demo, "demo.svg")
        lanes = self.series(root)
        self.assertEqual({device: set(found) for device, found in lanes.items()},
                         {"1": {10}, "2": {20}, "3": {30}, "4": {40}})
        legends = [t.text for t in root.iter(SVG + "text") if t.get("class") == "legend"]
        self.assertEqual([t.split(":")[0] for t in legends], ["sig 10", "sig 20", "sig 30", "sig 40"])
        self.assertIn("1 gap", legends[1])                   # the thermometer's NaN
        self.assertRegex(legends[2], r"^sig 30: -?\d+ to \d+$")  # the encoder's min and max, exact
        # The boolean as steps: only horizontal and vertical moves.
        self.assertEqual(set(re.findall("[a-zA-Z]", lanes["1"][10][0])), {"M", "h", "v"})
        self.assertIn("l", lanes["2"][20][0])

        png = self.path("demo.png")
        result = subprocess.run(["rsvg-convert", "--format", "png", "--output", png, svg],
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
        self.assertEqual(result.returncode, 0, result.stderr)
        width, height, rows = png_pixels(png)
        self.assertEqual((width, height), (int(float(root.get("width"))), int(float(root.get("height")))))

        def drawn_columns(device, low, high):
            """Of the pixel columns from low to high seconds, those with a line's colour
            in the lane's values' area (the backgrounds and guide lines are grey)."""
            _, top, bottom = lanes[device][int(device) * 10]
            columns = range(int(self.x_of(low)), int(self.x_of(high)))
            return [x for x in columns if any(max(rows[y][x]) - min(rows[y][x]) > 20
                                              for y in range(int(top) - 1, int(bottom) + 2))]

        # Every lane drawn along its whole line: the boolean from 0.5 s and the
        # valve's durations from its first close at 1.3 s, both to 9.5 s.
        for device, low, high in [("1", 0.5, 9.5), ("2", 0.0, 6.2), ("2", 6.4, 9.9), ("3", 0.0, 9.9),
                                  ("4", 1.4, 9.5)]:
            with self.subTest(device=device, low=low):
                columns = int(self.x_of(high)) - int(self.x_of(low))
                self.assertGreaterEqual(len(drawn_columns(device, low, high)), columns - 2)
        # The thermometer's NaN at 6.3 s leaves a gap; the encoder runs on through it.
        self.assertEqual(drawn_columns("2", 6.23, 6.37), [])
        self.assertGreater(len(drawn_columns("3", 6.23, 6.37)), 0)

    def test_signal_picks_the_lines(self):
        _, root = self.plot(self.demo, "picked.svg", "--signal", "20", "--signal", "40")
        self.assertEqual({device: set(found) for device, found in self.series(root).items()},
                         {"1": set(), "2": {20}, "4": {40}})  # the encoder has no event left to show
        signals = {lane.get("data-device"): int(lane.get("data-signals"))
                   for lane in root.findall(".//%sg[@class='lane']" % SVG)}
        self.assertEqual(signals, {"1": 0, "2": 100, "4": 5})
        notes = [t.text for t in root.iter(SVG + "text")]
        self.assertIn("not shown: 210 signal events of other signals", notes)

    def test_large_log_stays_small_and_keeps_its_spike(self):
        # Of the formula log's signal 2 on device 2, one value (event 2) is
        # INT64_MAX among 25000 of at most 1.5e11: it must reach the top of the
        # lane, in the first column, and the rest stay at the bottom.
        out, root = self.plot(self.large, "large.svg")
        self.assertLess(os.path.getsize(out), 100 * 1024)
        lanes = self.series(root)
        # Signal 5 holds no valid value and draws no line.
        self.assertEqual({device: set(found) for device, found in lanes.items()},
                         {"0": {2, 4}, "1": {1, 3}, "2": {2, 4}, "3": {1, 3}})
        d, top, bottom = lanes["2"][2]
        points = path_points(d)
        self.assertAlmostEqual(min(y for _, y, _ in points), top, delta=0.05)
        self.assertAlmostEqual(max(y for _, y, _ in points), bottom, delta=0.05)
        high = [x for x, y, _ in points if y < (top + bottom) / 2]
        self.assertTrue(high and max(high) < self.PLOT_LEFT + 2, high)
        # Every point stays in the plot and the area, every column has a point.
        self.assertTrue(all(self.PLOT_LEFT <= x <= self.PLOT_LEFT + self.PLOT_WIDTH and top - 0.6 <= y <= bottom + 0.6
                            for x, y, _ in points))
        self.assertEqual(len({round(x) for x, _, _ in points}), 400)
        # The doubles of signal 3 with NaN and infinities: gaps, 1e300 the max.
        legend = [t.text for t in root.iter(SVG + "text") if t.get("class") == "legend"]
        self.assertTrue(any(t.startswith("sig 3: ") and "to 1e+300" in t and "gaps" in t for t in legend), legend)


class DemoTest(ToolCase):
    def test_demo_records_a_log_and_prints_its_info(self):
        demo = self.path("demo.djnl")
        before = time.time()
        result = run("demo", demo)
        self.assertEqual(result.returncode, 0, result.stderr)
        f = info_fields(result.stdout.decode())
        self.assertEqual(result.stdout, run("info", demo).stdout)
        self.assertEqual(f["sample rate"], ["1000 Hz"])
        self.assertEqual(f["duration"], ["10.000000000 s (10000000000 ns)"])
        self.assertEqual(f["devices"][0], "4 entries in the device table (values 1, 2, 3)")
        self.assertEqual(f["lacks"], ["none"])
        start = f["start time"][0]
        self.assertRegex(start, r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d+)?Z$")
        stamp = calendar.timegm(time.strptime(start[:19], "%Y-%m-%dT%H:%M:%S"))
        self.assertLess(abs(stamp - before), 120)
        self.assertEqual(run("verify", demo).returncode, 0)

        events = [json.loads(line) for line in run("dump", demo, "--format", "jsonl").stdout.splitlines()]
        self.assertEqual(len(events), int(f["events"][0]))
        self.assertTrue(all(e["valid"] for e in events))
        self.assertEqual({e["device"] for e in events}, {1, 2, 3, 4})
        self.assertTrue(any(e["kind"] == "command" for e in events))
        kinds = {e["value_type"] for e in events if e["kind"] == "signal"}
        self.assertEqual(kinds, {0, 1, 2, 3})
        self.assertIn("NaN", [e["value"] for e in events])
        times = [e["time_ns"] for e in events]
        self.assertEqual(times, sorted(times))

    def test_demo_replaces_a_file_and_leaves_nothing_else(self):
        folder = self.path("again")
        os.mkdir(folder)
        demo = os.path.join(folder, "demo.djnl")
        with open(demo, "w") as f:
            f.write("not a log yet")
        for _ in range(2):
            result = run("demo", demo, "--force")
            self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(os.listdir(folder), ["demo.djnl"])
        self.assertEqual(run("verify", demo).returncode, 0)

    def test_demo_refuses_an_existing_file_without_force(self):
        target = self.path("kept.djnl")
        for content in (b"", b"notes", file_bytes(self.sound)):
            with self.subTest(size=len(content)):
                with open(target, "wb") as f:
                    f.write(content)
                result = run("demo", target)
                self.assertEqual(result.returncode, 2, result.stderr)
                self.assertEqual(result.stdout, b"")
                self.assertEqual(result.stderr.decode(),
                                 "djnl: '%s' exists; 'djnl demo --force' replaces it\n" % target)
                self.assertEqual(file_bytes(target), content)

    def test_demo_never_replaces_a_log_held_open(self):
        if under_wine():
            self.skipTest("the writer is a Linux process: its lock does not reach a program under Wine")
        live = self.path("live.djnl")
        with LiveWriter(live) as writer:
            self.assertEqual(writer.add(40), 40)
            before = file_bytes(live)
            # Held by a writer.
            result = run("demo", live, "--force")
            self.assertEqual(result.returncode, 2, result.stderr)
            self.assertEqual(result.stdout, b"")
            self.assertEqual(result.stderr.decode(),
                             "djnl: cannot write '%s': a writer or reader has the log open\n" % live)
            self.assertEqual(file_bytes(live), before)
            self.assertEqual(writer.add(20), 60)
            self.assertNotEqual(writer.kill(), 0)
        # Held by a reader alone: a follower of a log whose writer was
        # killed waits for more (no --timeout) and keeps its reader open.
        follower = subprocess.Popen([ARGS.djnl, "dump", live, "--format", "csv", "--follow", "--from", "60"],
                                    stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        try:
            # The header comes once the follower has the log open.
            self.assertTrue(follower.stdout.readline().startswith(b"index,"))
            before = file_bytes(live)
            result = run("demo", live, "--force")
            self.assertEqual(result.returncode, 2, result.stderr)
            self.assertEqual(result.stderr.decode(),
                             "djnl: cannot write '%s': a writer or reader has the log open\n" % live)
            self.assertEqual(file_bytes(live), before)
        finally:
            follower.kill()
            follower.communicate(timeout=60)
        lines = run("dump", live, "--format", "csv").stdout.decode()
        self.check_csv(lines, list(range(60)))

    def test_demo_on_a_full_disk_leaves_no_file_behind(self):
        mount = shutil.which("mount") or next((p for p in ("/usr/bin/mount", "/bin/mount") if os.path.exists(p)), None)
        if under_wine():
            self.skipTest("a full disk made by Linux's mount does not reach a program under Wine")
        if not is_root() or mount is None:
            skip_unless_ci(self, "needs root and mount to make a small file system")
        disk = self.path("full-disk")
        os.mkdir(disk)
        mounted = subprocess.run([mount, "-t", "tmpfs", "-o", "size=1m", "tmpfs", disk], stdout=subprocess.PIPE,
                                 stderr=subprocess.STDOUT, timeout=60)
        if mounted.returncode != 0:
            skip_unless_ci(self, "cannot mount a tmpfs: " + mounted.stdout.decode().strip())
        try:
            # Empty, so that the create cannot write even its first block
            # and fails: a file that was there stays then.
            kept = os.path.join(disk, "kept.djnl")
            open(kept, "wb").close()
            fd = os.open(os.path.join(disk, "fill"), os.O_WRONLY | os.O_CREAT)
            try:
                with self.assertRaises(OSError) as full:
                    for _ in range(1024):
                        os.write(fd, b"\0" * 4096)
                self.assertEqual(full.exception.errno, errno.ENOSPC)
            finally:
                os.close(fd)
            new = os.path.join(disk, "d.djnl")
            for target, args in ((new, []), (kept, ["--force"])):
                with self.subTest(target=os.path.basename(target)):
                    result = run("demo", target, *args)
                    self.assertEqual(result.returncode, 1, result.stderr)
                    self.assertEqual(result.stdout, b"")
                    lines = result.stderr.decode().splitlines()
                    self.assertEqual(len(lines), 1, result.stderr)
                    self.assertTrue(lines[0].startswith("djnl: cannot write '%s': " % target), lines[0])
                    # A file the demo made is gone; one that was there stays as it was.
                    self.assertEqual(sorted(os.listdir(disk)), ["fill", "kept.djnl"])
                    self.assertEqual(file_bytes(kept), b"")
        finally:
            umount = shutil.which("umount") or "/bin/umount"
            if subprocess.run([umount, disk], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode != 0:
                subprocess.run([umount, "-l", disk], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def test_a_full_disk_is_named_in_the_oss_words(self):
        # Room for the create but not for the demo's events: the write fails.
        mount = shutil.which("mount") or next((p for p in ("/usr/bin/mount", "/bin/mount") if os.path.exists(p)), None)
        if under_wine() or not is_root() or mount is None:
            self.skipTest("needs root and mount to make a small file system")
        disk = self.path("small-disk")
        os.mkdir(disk)
        mounted = subprocess.run([mount, "-t", "tmpfs", "-o", "size=64k", "tmpfs", disk], stdout=subprocess.PIPE,
                                 stderr=subprocess.STDOUT, timeout=60)
        if mounted.returncode != 0:
            self.skipTest("cannot mount a tmpfs: " + mounted.stdout.decode().strip())
        try:
            target = os.path.join(disk, "d.djnl")
            self.assert_error(run("demo", target), 1, None,
                              "djnl: cannot write '%s': the log could not be written: no space left on the device"
                              % target)
            self.assertEqual(os.listdir(disk), [])
        finally:
            umount = shutil.which("umount") or "/bin/umount"
            if subprocess.run([umount, disk], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode != 0:
                subprocess.run([umount, "-l", disk], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def test_demo_into_a_missing_folder(self):
        target = os.path.join(self.dir, "missing", "demo.djnl")
        self.assert_error(run("demo", target), 1, None, "djnl: cannot write '%s': no such folder" % target)
        self.assertFalse(os.path.exists(os.path.dirname(target)))


class FollowTest(ToolCase):
    def read_lines(self, process, count):
        return [process.stdout.readline().decode() for _ in range(count)]

    def start(self, path, *args):
        return subprocess.Popen([ARGS.djnl, "dump", path, "--format", "csv", "--follow", *args],
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)

    @staticmethod
    def stop(follower):
        """Ends a follower still running, so a failed test leaves none waiting."""
        if follower.poll() is None:
            follower.kill()
            follower.communicate()

    def test_events_arrive_in_order_and_a_clean_close_ends_it(self):
        for args, first in (([], 0), (["--from", "3"], 3), (["--tail", "2"], 3)):
            with self.subTest(args=args):
                live = self.path("live-%d.djnl" % first)
                with LiveWriter(live) as writer:
                    writer.add(5)
                    follower = self.start(live, *args)
                    try:
                        text = "".join(self.read_lines(follower, 1 + 5 - first))
                        self.assertEqual(writer.add(35), 40)
                        self.assertEqual(writer.close(), 0)
                        rest, err = follower.communicate(timeout=120)
                    finally:
                        self.stop(follower)
                    self.assertEqual(follower.returncode, 0, err)
                    self.assertEqual(err, b"")
                    self.check_csv(text + rest.decode(), list(range(first, 40)))

    def test_lines_come_while_the_writer_writes(self):
        live = self.path("stepwise.djnl")
        with LiveWriter(live) as writer:
            follower = self.start(live)
            try:
                text = self.read_lines(follower, 1)[0]
                for total in (1, 2, 9, 30):
                    before = writer.add(0)
                    writer.add(total - before)
                    # Blocks until the follower has written the new rows:
                    # the writer is still open, so only following can give them.
                    text += "".join(self.read_lines(follower, total - before))
                    self.check_csv(text, list(range(total)))
                self.assertEqual(writer.close(), 0)
                rest, err = follower.communicate(timeout=120)
            finally:
                self.stop(follower)
        self.assertEqual(follower.returncode, 0, err)
        self.assertEqual(rest, b"")

    def test_killed_writer_leaves_it_waiting_until_the_timeout(self):
        live = self.path("killed-live.djnl")
        writer = LiveWriter(live)
        with writer:
            writer.add(8)
            follower = self.start(live, "--timeout", "0.5")
            try:
                text = "".join(self.read_lines(follower, 9))
                self.assertNotEqual(writer.kill(), 0)
                rest, err = follower.communicate(timeout=120)
            finally:
                self.stop(follower)
        self.assertEqual(follower.returncode, 3, err)
        self.assertEqual(err.decode(), "djnl: '%s': no new event for 0.5 s and the writer has not closed the "
                                       "log (--timeout)\n" % live)
        self.check_csv(text + rest.decode(), list(range(8)))

    def test_a_replaced_or_removed_file_is_said(self):
        # Another file renamed over the path is said whatever it holds: a
        # demo log (another start time), a log of the same start time and
        # more events, a copy of the followed log itself.
        def written(result):
            self.assertEqual(result.returncode, 0, result.stderr)

        replaced = "replaced by another file while followed"
        cases = (("demo", replaced, lambda live, other: written(run("demo", other, "--force"))),
                 ("same-start", replaced, lambda live, other: written(write_log("write", other, N))),
                 ("copy", replaced, shutil.copyfile),
                 ("remove", "removed while followed", None))
        for how, reason, make_other in cases:
            with self.subTest(how=how):
                live = self.path("moved-%s.djnl" % how)
                with LiveWriter(live) as writer:
                    writer.add(6)
                    follower = self.start(live)
                    try:
                        text = "".join(self.read_lines(follower, 7))
                        if make_other is None:
                            os.remove(live)
                        else:
                            other = self.path("other.djnl")
                            make_other(live, other)
                            os.replace(other, live)
                        rest, err = follower.communicate(timeout=120)
                    except PermissionError:
                        self.skipTest("this system keeps a file that is open from being replaced")
                    finally:
                        self.stop(follower)
                self.assertEqual(follower.returncode, 1, err)
                self.assertEqual(err.decode(), "djnl: '%s': %s\n" % (live, reason))
                self.check_csv(text + rest.decode(), list(range(6)))

    def test_a_start_time_set_while_followed_is_no_replacement(self):
        # The writer creates the log, the follower starts, and only then,
        # after events, the start time is set: the same file, every event.
        live = self.path("started-late.djnl")
        with LiveWriter(live, "unstarted") as writer:
            follower = self.start(live)
            try:
                text = self.read_lines(follower, 1)[0]
                self.assertEqual(writer.add(5), 5)
                text += "".join(self.read_lines(follower, 5))
                writer.start()
                self.assertEqual(writer.add(5), 10)
                text += "".join(self.read_lines(follower, 5))
                # Past the least time between two looks at the path: the
                # follower has looked at the log with its new start time.
                time.sleep(0.6)
                self.assertIsNone(follower.poll())
                self.assertEqual(writer.add(5), 15)
                self.assertEqual(writer.close(), 0)
                rest, err = follower.communicate(timeout=120)
            finally:
                self.stop(follower)
        self.assertEqual(follower.returncode, 0, err)
        self.assertEqual(err, b"")
        self.check_csv(text + rest.decode(), list(range(15)))

    def test_a_log_still_being_created_is_waited_for(self):
        if under_wine():
            self.skipTest("the writer is a Linux process: its lock does not reach a program under Wine")
        # The writer holds a file whose archive has no feature yet: the
        # follower waits, prints nothing, and follows from the first event
        # once the features are there.
        live = self.path("unlaid.djnl")
        with LiveWriter(live, "unlaid") as writer:
            follower = self.start(live, "--timeout", "60")
            try:
                time.sleep(0.6)
                self.assertIsNone(follower.poll())
                writer.lay()
                self.assertEqual(writer.add(5), 5)
                text = "".join(self.read_lines(follower, 6))
                self.assertEqual(writer.add(5), 10)
                text += "".join(self.read_lines(follower, 5))
                self.assertEqual(writer.close(), 0)
                rest, err = follower.communicate(timeout=120)
            finally:
                self.stop(follower)
        self.assertEqual(follower.returncode, 0, err)
        self.assertEqual(err, b"")
        self.check_csv(text + rest.decode(), list(range(10)))

    def test_waiting_for_a_log_ends_at_the_timeout_or_an_interrupt(self):
        if under_wine():
            self.skipTest("the writer is a Linux process: its lock does not reach a program under Wine")
        # Neither writes a line, nor creates the --output file.
        for how in ("timeout", "interrupt"):
            with self.subTest(how=how):
                live, out = self.path("never-laid-%s.djnl" % how), self.path("never-laid-%s.csv" % how)
                with LiveWriter(live, "unlaid"):
                    follower = self.start(live, "--output", out,
                                          *(["--timeout", "0.5"] if how == "timeout" else []))
                    try:
                        if how == "interrupt":
                            # Sent once the follower handles it, not after a
                            # guessed while.
                            self.assertTrue(wait_until_catching(follower, signal.SIGINT), follower.poll())
                            follower.send_signal(signal.SIGINT)
                        text, err = follower.communicate(timeout=120)
                    finally:
                        self.stop(follower)
                if how == "timeout":
                    self.assertEqual(follower.returncode, 3, err)
                    self.assertEqual(err.decode(), "djnl: '%s': not yet a log after 0.5 s and a writer still has "
                                                   "it open (--timeout)\n" % live)
                else:
                    self.assertEqual(follower.returncode, 130, err)
                    self.assertEqual(err, b"")
                self.assertEqual(text, b"")
                self.assertFalse(os.path.exists(out))

    def test_no_log_that_no_writer_holds_is_refused_at_once(self):
        # As a plain dump says it; the timeout only keeps a follower that
        # waited wrongly from waiting for ever.
        for name, path, reason in self.bad_inputs():
            with self.subTest(name):
                self.assert_error(run("dump", path, "--follow", "--timeout", "30"), 2, path, reason)

    def follow_and_interrupt(self, sig, into_file):
        """Follows a live log into a file or a pipe and sends sig once the
        follower has written a row that the writer added after it started,
        with the writer still adding. The follower's exit code, its stderr,
        what it wrote, and how many events the writer had committed."""
        name = "interrupted-%s-%s" % (sig.name, "file" if into_file else "stdout")
        live, out = self.path(name + ".djnl"), self.path(name + ".csv")
        with LiveWriter(live) as writer:
            writer.add(25)
            # Unbuffered: what readline takes in is all communicate misses.
            follower = subprocess.Popen([ARGS.djnl, "dump", live, "--format", "csv", "--follow"] +
                                        (["--output", out] if into_file else []),
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE, bufsize=0)
            stop = threading.Event()

            def keep_adding():
                # check_csv's formula is that of an N-event log, whose
                # marker at N // 2 a live log does not have: stay below it.
                # The pause spreads the rows over many of the follower's
                # polls, so that the signal comes in the middle of them.
                while not stop.is_set() and writer.add(3) < N // 2 - 3:
                    time.sleep(0.005)
            adder = threading.Thread(target=keep_adding)

            def written(count, text):
                """text and what the follower wrote next, until it wrote count lines."""
                if not into_file:
                    return text + "".join(follower.stdout.readline().decode()
                                          for _ in range(count - text.count("\n")))
                while follower.poll() is None:
                    if os.path.exists(out):
                        with open(out) as f:
                            if f.read().count("\n") >= count:
                                break
                    time.sleep(0.01)
                return text

            try:
                text = written(26, "")  # the header and the 25 rows there were
                adder.start()
                text = written(27, text)  # and one added since
                follower.send_signal(sig)
                rest, err = follower.communicate(timeout=60)
            finally:
                stop.set()
                if adder.ident is not None:
                    adder.join(timeout=60)
                self.stop(follower)
            total = writer.add(0)
        if into_file:
            self.assertEqual(rest, b"")
            with open(out) as f:
                text = f.read()
        else:
            text += rest.decode()
        return follower.returncode, err, text, total

    def test_interrupt_keeps_every_line_written(self):
        # The follower finishes the batch in hand, keeps its output whole
        # and ends with 130, whichever of the interrupts comes.
        cases = ((signal.SIGINT, True), (signal.SIGTERM, True), (signal.SIGHUP, True), (signal.SIGINT, False))
        if under_wine():
            # Wine gives a SIGINT to the program as the console's Ctrl-C
            # (CTRL_C_EVENT); SIGTERM and SIGHUP it handles itself.
            cases = [case for case in cases if case[0] == signal.SIGINT]
        for sig, into_file in cases:
            with self.subTest(signal=sig.name, output="file" if into_file else "standard output"):
                code, err, text, total = self.follow_and_interrupt(sig, into_file)
                self.assertEqual(code, 130, err)
                self.assertEqual(err, b"")
                # Every line whole, in order from the first event, none past
                # what the writer committed.
                self.assertTrue(text.endswith("\n"), text[-200:])
                rows = text.count("\n") - 1
                self.assertGreater(rows, 25)
                self.assertLessEqual(rows, total)
                self.check_csv(text, list(range(rows)))


def dumped_value(e):
    """The number a value of dump's JSON Lines draws as in djnl view, None for none."""
    v = e["value"]
    if v is None or isinstance(v, bool):
        return None if v is None else float(v)
    if e["value_type"] == 3:
        return e["value_duration_ns"] / 1e9
    return float(v) if isinstance(v, int) else float(json_double(v))


def view_data(page):
    """The data object of a djnl view page (bytes), parsed by the json module."""
    text = page.decode("utf-8")
    start = '<script type="application/json" id="djnl-data">'
    begin = text.index(start) + len(start)
    return json.loads(text[begin:text.index("</script>", begin)])


def column(data, code, n):
    """A base64 little-endian column of n elements of struct code (I, i, H, B, d, f) as a list."""
    raw = base64.b64decode(data, validate=True)
    assert len(raw) == n * struct.calcsize("<" + code), (len(raw), n, code)
    return list(struct.unpack("<%d%s" % (n, code), raw))


class ViewTest(ToolCase):
    """djnl view: the page of the formula and demo logs, its data parsed and
    checked against what dump writes of the same log; filters, damage, errors."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.demo = os.path.join(cls.dir, "view-demo.djnl")
        result = run("demo", cls.demo)
        assert result.returncode == 0, result.stderr

    def view(self, log, *args, code=0):
        out = self.path("view-%d.html" % len(os.listdir(self.dir)))
        result = run("view", log, "--output", out, *args)
        self.assertEqual(result.returncode, code, result.stderr)
        self.assertEqual(result.stdout, b"")
        if code == 0:
            self.assertEqual(result.stderr, b"")
        page = file_bytes(out)
        return page, view_data(page), result

    def dumped(self, log, low=-math.inf, high=math.inf, devices=None):
        """The timed events of dump's JSON Lines within the window and devices."""
        result = run("dump", log, "--format", "jsonl")
        events = []
        for line in result.stdout.decode().splitlines():
            e = json.loads(line)
            if e["time_ns"] == -1 or not (low <= e["time_ns"] / 1e9 <= high):
                continue
            if devices is not None and e["device"] not in devices:
                continue
            events.append(e)
        return events

    def check_against_dump(self, data, events):
        """Lanes, series and raw events of the data against dump's events."""
        lanes = {}
        for e in events:
            lane = lanes.setdefault(e["device"], {"events": 0, "commands": 0, "signals": 0, "series": {}})
            lane["events"] += 1
            if e["kind"] in ("command", "signal"):
                lane[e["kind"] + "s"] += 1
            if e["kind"] == "signal" and e["value"] is not None:
                lane["series"].setdefault(e["signal"], []).append(dumped_value(e))
        self.assertEqual([lane["device"] for lane in data["lanes"]], sorted(lanes))
        for lane in data["lanes"]:
            expected = lanes[lane["device"]]
            with self.subTest(device=lane["device"]):
                for key in ("events", "commands", "signals"):
                    self.assertEqual(lane[key], expected[key], key)
                self.assertEqual([s["signal"] for s in lane["series"]], sorted(expected["series"]))
                for series in lane["series"]:
                    values = expected["series"][series["signal"]]
                    finite = [v for v in values if math.isfinite(v)]
                    self.assertEqual(series["count"], len(values))
                    self.assertEqual(series["nan"], len(values) - len(finite))
                    self.assertEqual((series["min"], series["max"]),
                                     (min(finite), max(finite)) if finite else (None, None))
        raw = data["raw"]
        indices = [raw["first"] + i for i in column(raw["index"], "I", raw["n"])]
        times = column(raw["t"], "d", raw["n"])
        by_index = {e["index"]: e for e in events}
        for i, t in zip(indices, times):
            self.assertEqual(t, by_index[i]["time_ns"] / 1e9)
        if raw["complete"]:
            self.assertEqual(indices, [e["index"] for e in events])
        else:
            # Every event within raw.from..to is embedded.
            inside = {e["index"] for e in events if raw["from"] <= e["time_ns"] / 1e9 <= raw["to"]}
            self.assertTrue(inside <= set(indices))
        # Every level counts every event of a lane once.
        for level in data["levels"]:
            for marks in level["marks"]:
                lane = data["lanes"][marks["lane"]]
                self.assertEqual(sum(column(marks["commands"], "I", marks["n"])), lane["commands"])
                self.assertEqual(sum(column(marks["signals"], "I", marks["n"])), lane["signals"])
                idx = column(marks["idx"], "I", marks["n"])
                self.assertEqual(idx, sorted(set(idx)))
                self.assertTrue(all(0 <= b < level["buckets"] for b in idx))

    def test_page_of_the_demo_log_has_no_web_address_and_agrees_with_dump(self):
        page, data, _ = self.view(self.demo)
        self.assertTrue(page.startswith(b"<!DOCTYPE html>"))
        lower = page.lower()
        self.assertNotIn(b"http:", lower)
        self.assertNotIn(b"https:", lower)
        self.assertEqual(lower.count(b"</script>"), 3)
        self.assertIn(b"MIT License", page)
        self.assertEqual((data["format"], data["version"], data["file"]), ("djnl-view", 1, self.demo))
        info = info_fields(run("info", self.demo).stdout.decode())
        self.assertEqual(data["info"]["events"], int(info["events"][0]))
        self.assertEqual(data["info"]["content"], info["content"][0])
        self.assertEqual(data["info"]["startUtc"], info["start time"][0])
        self.assertEqual(data["info"]["sampleRate"], 1000)
        self.assertEqual(data["info"]["durationS"], 10)
        self.assertEqual([d["values"] for d in data["info"]["devices"]], [[1, 100, -1], [2, 200, -1], [3, 300, -1],
                                                                          [4, 400, -1]])
        self.assertEqual(data["status"], {"sound": True, "message": "", "soundEvents": data["info"]["events"]})
        self.assertTrue(data["raw"]["complete"])
        self.check_against_dump(data, self.dumped(self.demo))

    def test_formula_log_with_every_kind_of_value(self):
        _, data, _ = self.view(self.sound)
        self.assertEqual(data["info"]["untimed"], 1)  # event 10
        self.assertEqual(data["info"]["startNs"], "1709210096789000000")
        events = self.dumped(self.sound)
        self.check_against_dump(data, events)
        self.assertEqual(data["raw"]["n"], N - 1)
        flags = column(data["raw"]["flags"], "B", data["raw"]["n"])
        values = column(data["raw"]["value"], "d", data["raw"]["n"])
        for e, f, v in zip(events, flags, values):
            with self.subTest(index=e["index"]):
                self.assertEqual(f & 3, ["command", "signal", "neither", "both"].index(e["kind"]))
                self.assertEqual(not (f & 4), e["valid"])
                self.assertEqual(bool(f & 8), e["value_valid"])
                self.assertEqual(f >> 4, e["value_type"] if e["value_type"] in (0, 1, 2, 3) else 7)
                expected = dumped_value(e)
                if expected is None or math.isnan(expected):
                    self.assertTrue(math.isnan(v))
                else:
                    self.assertEqual(v, expected)

    def test_device_and_window_filters(self):
        _, data, _ = self.view(self.sound, "--device", "1", "--device", "3", "--from", "0.1", "--to", "0.3")
        self.assertEqual(data["window"]["from"], 0.1)
        self.assertEqual(data["window"]["to"], 0.3)
        self.assertEqual([lane["device"] for lane in data["lanes"]], [1, 3])
        self.check_against_dump(data, self.dumped(self.sound, 0.1, 0.3, {1, 3}))
        # Seconds, not event indices: a window after the last event is empty, no error.
        _, data, _ = self.view(self.sound, "--from", "5")
        self.assertEqual(data["window"]["from"], 5)
        self.check_against_dump(data, [])

    def test_large_log_embeds_its_densest_run(self):
        large = self.path("large.djnl")
        self.assertEqual(write_log("write", large, 400000).returncode, 0)
        page, data, _ = self.view(large)
        self.assertFalse(data["raw"]["complete"])
        self.assertEqual(data["raw"]["n"], 350000)
        self.assertGreater(len(data["levels"]), 1)
        buckets = sum(m["n"] for level in data["levels"] for m in level["marks"] + level["values"])
        self.assertLessEqual(buckets, 300000)
        self.assertLess(len(page), 20 * 1024 * 1024)
        self.check_against_dump(data, self.dumped(large))

    def test_dash_writes_the_page_to_standard_output(self):
        result = run("view", self.demo, "--output", "-")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(view_data(result.stdout)["info"]["events"], view_data(self.view(self.demo)[0])["info"]["events"])
        self.assertFalse(os.path.exists("-"))

    def test_damaged_logs_are_shown_up_to_the_damage(self):
        data = file_bytes(self.sound)
        flipped = bytearray(data)
        flipped[time_offset(data, 200) + 2] ^= 0x01
        cases = [("flipped byte in row 200", bytes(flipped), 200), ("cut in row 250", data[:time_offset(data, 250) + 3], 250)]
        for name, content, sound in cases:
            with self.subTest(name):
                log = self.path("damaged-%d.djnl" % sound)
                with open(log, "wb") as f:
                    f.write(content)
                summary = dict(line.split(None, 1) for line in run("verify", log).stdout.decode().splitlines())["summary"]
                _, page_data, result = self.view(log, code=1)
                self.assertEqual(result.stderr.decode(), "djnl: '%s': damaged: %s\n" % (log, summary))
                self.assertEqual(page_data["status"], {"sound": False, "soundEvents": sound,
                                                       "message": "djnl: '%s': damaged: %s" % (log, summary)})
                self.assertEqual(page_data["raw"]["n"], sound - 1)  # without the untimed event 10
                self.check_against_dump(page_data, [e for e in self.dumped(self.sound) if e["index"] < sound])

    def test_inputs_that_are_no_log_leave_no_page(self):
        out_dir = self.path("pages")
        os.mkdir(out_dir)
        out = os.path.join(out_dir, "x.html")
        for name, path, reason in self.bad_inputs():
            with self.subTest(name):
                self.assert_error(run("view", path, "--output", out), 2, path, reason)
        self.assertEqual(os.listdir(out_dir), [])


class ViewWithoutAssetsTest(ToolCase):
    """djnl view of a build made without the charting library (run in such
    builds only): one line that says how to get it, exit 1, no page."""

    def test_view_says_how_to_get_the_charting_library(self):
        out = self.path("view.html")
        for args in ([self.sound, "--output", out], [self.sound, "--output", "-"]):
            with self.subTest(args=args[1:]):
                result = run("view", *args)
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertEqual(result.stdout, b"")
                lines = result.stderr.decode().splitlines()
                self.assertEqual(len(lines), 1, result.stderr)
                self.assertTrue(lines[0].startswith("djnl view: "), lines[0])
                self.assertIn("run scripts/deps.sh", lines[0])
                self.assertFalse(os.path.exists(out))


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--djnl", required=True)
    parser.add_argument("--logs", required=True)
    parser.add_argument("--version", required=True)
    parser.add_argument("--work", required=True)
    # A build without djnl view's charting library: no test writes a page.
    parser.add_argument("--no-view", action="store_true")
    ARGS, rest = parser.parse_known_args()
    os.makedirs(ARGS.work, exist_ok=True)
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
