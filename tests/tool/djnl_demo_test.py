#!/usr/bin/env python3
"""The process tests of djnl demo.
Run as djnl_case.py says."""
import calendar
import errno
import json
import os
import shutil
import subprocess
import time

from djnl_case import ARGS, LiveWriter, ToolCase, file_bytes, info_fields, is_root, main, prerequisites_required, run, under_wine


def skip_unless_ci(case, reason):
    """Skips the test case for want of a prerequisite, or fails it in CI."""
    if prerequisites_required():
        case.fail("required in CI: " + reason)
    case.skipTest(reason)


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


if __name__ == "__main__":
    main()
