#!/usr/bin/env python3
"""One notion of a log's health through every door: for flipped bytes of
the head of a demo log (every byte of the header and state, a sample of the
feature table and global area) and for cuts, `djnl verify` and info, dump,
plot, view and the Python package agree on sound or damaged, in verify's
words; and verify's resident memory stays bounded on a log larger than the
bound.

Usage: health_test.py --djnl PATH --library PATH --python-dir DIR --work DIR [TestClass ...]
"""
import argparse
import json
import os
import re
import shutil
import struct
import subprocess
import sys
import unittest

ARGS = None
MIB = 1 << 20


def run(*args):
    return subprocess.run([str(a) for a in args], capture_output=True, timeout=120)


def head_offsets(data):
    """Every byte of the header (with the committed count, the state and the
    sample rate slots) and of the first 400 bytes of the global area (the
    file-wide values and the first device entries, both copies), and a
    sample of the feature table and of the rest of the global area, so that
    each kind of field and slot is met."""
    table = struct.unpack_from("<Q", data, 32)[0]
    globals_at = struct.unpack_from("<Q", data, 48)[0]
    rows = struct.unpack_from("<Q", data, 64)[0]
    return (list(range(table)) + list(range(table, globals_at, 61)) + list(range(globals_at, globals_at + 400)) +
            list(range(globals_at + 400, rows, 53)))


class HealthCase(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = os.path.join(ARGS.work, cls.__name__)
        shutil.rmtree(cls.work, ignore_errors=True)
        os.makedirs(cls.work)

    def path(self, name):
        return os.path.join(self.work, name)


class DoorsAgreeTest(HealthCase):
    """Every door tells the same story about a log as `djnl verify`."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.demo = os.path.join(cls.work, "demo.djnl")
        result = run(ARGS.djnl, "demo", cls.demo)
        assert result.returncode == 0, result.stderr
        with open(cls.demo, "rb") as f:
            cls.data = f.read()
        cls.sound_dump = run(ARGS.djnl, "dump", cls.demo, "--format", "csv").stdout
        # The Python package, in this process: the C interface and the
        # Python door at once.
        sys.path.insert(0, ARGS.python_dir)
        os.environ["QVDJNL_LIBRARY"] = ARGS.library
        import qvdjnl  # noqa: E402 - found only once the arguments are known
        cls.qvdjnl = qvdjnl

    def cases(self):
        """(name, bytes): flipped bytes of the head, then cuts of a cleanly closed log."""
        for offset in head_offsets(self.data):
            flipped = bytearray(self.data)
            flipped[offset] ^= 0x01 << (offset % 8)
            yield "byte %d flipped" % offset, bytes(flipped)
        rows = struct.unpack_from("<Q", self.data, 64)[0]
        for keep in (rows + 1, (rows + len(self.data)) // 2, len(self.data) - 1):
            yield "cut to %d bytes" % keep, self.data[:keep]

    def python_story(self, path):
        """(status, verify's result, verify's lines, head damage) the package gives; None when it cannot open."""
        qvdjnl = self.qvdjnl
        try:
            log = qvdjnl.open(path)
        except (OSError, qvdjnl.LogError):
            return None
        with log:
            verification = log.verify()
            return log.status, verification.sound, verification.lines, log.damage, len(log)

    def test_every_door_agrees_with_verify(self):
        path = self.path("case.djnl")
        shown = {0: 0, 1: 0, 2: 0}
        for name, data in self.cases():
            with open(path, "wb") as f:
                f.write(data)
            with self.subTest(name):
                verify = run(ARGS.djnl, "verify", path)
                code = verify.returncode
                self.assertIn(code, (0, 1, 2), verify.stderr)
                shown[code] += 1
                fields = dict(line.split(None, 1) for line in verify.stdout.decode().splitlines())
                if code == 1:
                    expected = ["djnl: '%s': damaged: %s" % (path, fields["summary"])]
                elif code == 0:
                    expected = []
                else:
                    expected = None  # cannot open: one line of its own
                for command in (["info"], ["dump", "--format", "csv"], ["plot", "--output", self.path("p.svg")],
                                ["view", "--output", self.path("v.html")]):
                    result = run(ARGS.djnl, command[0], path, *command[1:])
                    self.assertEqual(result.returncode, code, (command[0], result.stderr))
                    lines = result.stderr.decode().splitlines()
                    if expected is None:
                        self.assertEqual(len(lines), 1, (command[0], lines))
                    else:
                        self.assertEqual(lines, expected, command[0])
                    if command[0] == "dump" and code == 1 and "row" not in fields["summary"]:
                        # Damage in the head alone: every event is still shown, from the sound copies.
                        self.assertEqual(result.stdout, self.sound_dump)
                if code != 2:
                    with open(self.path("p.svg"), encoding="utf-8") as f:
                        captions = re.findall(r'<text class="damage"[^>]*>([^<]*)</text>', f.read())
                    self.assertEqual(captions, [] if code == 0 else
                                     [expected[0][len("djnl: "):].replace("'", "&apos;")])
                    with open(self.path("v.html"), encoding="utf-8") as f:
                        status = json.loads(re.search(r'"status":(\{[^}]*\})', f.read()).group(1))
                    self.assertEqual((status["sound"], status["message"]), (code == 0, "".join(expected)))
                story = self.python_story(path)
                if code == 2:
                    self.assertIsNone(story)
                    continue
                self.assertIsNotNone(story)
                status, sound, lines, damage, count = story
                self.assertEqual(status == self.qvdjnl.errors.DAMAGED, code == 1, status)
                self.assertEqual((sound, lines), (code == 0, verify.stdout.decode().splitlines()))
                if code == 1 and "row" not in fields["summary"].split(";")[0]:
                    self.assertEqual(damage, fields["summary"])
                if "remain" in fields.get("summary", ""):
                    # A log cut short: the count it was closed with and the count that remains.
                    self.assertIn("closed with 327 row(s), %d remain" % count, damage)
        # The sample meets each kind of finding.
        self.assertTrue(all(shown.values()), shown)


class VerifyMemoryTest(HealthCase):
    """djnl verify hands back the pages it has checked, as dump does."""

    BOUND = 256 * MIB

    def test_verify_of_a_log_larger_than_the_bound_stays_under_it(self):
        path = self.path("large.djnl")
        script = (
            "import sys, numpy as np, qvdjnl\n"
            "n, chunk = int(sys.argv[2]), 1 << 20\n"
            "with qvdjnl.create(sys.argv[1]) as w:\n"
            "    for first in range(0, n, chunk):\n"
            "        e = np.zeros(min(chunk, n - first), qvdjnl.EVENT_DTYPE)\n"
            "        e['time_ns'] = np.arange(first, first + len(e)) * 1000\n"
            "        e['device'], e['command'], e['signal'], e['value_type'] = 1, 7, -1, -1\n"
            "        w.add(e)\n")
        events = (self.BOUND + 64 * MIB) // 51  # rows of at least 51 bytes
        env = dict(os.environ, PYTHONPATH=ARGS.python_dir, QVDJNL_LIBRARY=ARGS.library)
        made = subprocess.run(["/usr/bin/python3", "-c", script, path, str(events)], env=env,
                              capture_output=True, timeout=600)
        self.assertEqual(made.returncode, 0, made.stderr)
        try:
            self.assertGreater(os.path.getsize(path), self.BOUND + 32 * MIB)
            with open(self.path("verify.out"), "w+b") as out:
                child = subprocess.Popen([ARGS.djnl, "verify", path], stdout=out, stderr=subprocess.STDOUT)
                # This child's own peak (ru_maxrss in KiB), not that of every child so far.
                _, status, usage = os.wait4(child.pid, 0)
                child.returncode = os.waitstatus_to_exitcode(status)
                out.seek(0)
                text = out.read().decode()
            peak = usage.ru_maxrss * 1024
            self.assertEqual(child.returncode, 0, text)
            self.assertRegex(text, r"(?m)^result\s+sound$")
            self.assertLess(peak, self.BOUND, "peak resident set %d MiB" % (peak // MIB))
        finally:
            os.remove(path)


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--djnl", required=True)
    parser.add_argument("--library", required=True)
    parser.add_argument("--python-dir", required=True)
    parser.add_argument("--work", required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
