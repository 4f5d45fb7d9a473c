#!/usr/bin/env python3
"""The process tests of djnl verify, and info, dump and verify on damaged, cut and killed logs.
Run as djnl_case.py says."""
import csv
import io
import json
import os
import struct

from djnl_case import N, ToolCase, file_bytes, info_fields, main, run, write_log
from formula_log import MARKER, time_offset  # on the path djnl_case puts it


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


if __name__ == "__main__":
    main()
