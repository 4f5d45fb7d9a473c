#!/usr/bin/env python3
"""The process tests of djnl dump: its three text forms, filters, outputs and a log above the progress threshold.
Run as djnl_case.py says."""
import json
import os
import pty
import signal
import subprocess
import tempfile
import threading
import time
import xml.etree.ElementTree as ET

from djnl_case import ARGS, CSV_COLUMNS, LARGE_N, N, SVG, ToolCase, file_bytes, json_double, main, run, same_double, under_wine, write_log
from formula_log import formula  # on the path djnl_case puts it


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


if __name__ == "__main__":
    main()
