#!/usr/bin/env python3
"""Runs the built djnl program on files that are no plain log file: a log
another process grew sparsely far past its rows (its count made up, one
byte of the hole not zero), standard input that never ends, and --output
naming a device node, a FIFO, a block device or a socket.

Memory is the peak resident size of the djnl process (os.wait4), checked
against a bound far below the sparse file's apparent size; nothing is
timed. A command that does not end is stopped by a generous time-out and
counts as a failure.

Usage: odd_files_test.py --djnl PATH --logs PATH --work DIR [TestClass ...]
"""
import os
import shutil
import socket
import stat
import struct
import subprocess
import sys
import threading
import time

import djnl_case
from djnl_case import ARGS, N, LiveWriter, file_bytes, is_root, main, run, under_wine

HANG = 120                            # seconds after which a command that should have ended is stopped
SPARSE_SIZE = 4 << 30                 # apparent size of the grown log
MAX_RESIDENT = 256 << 20              # peak resident bytes a command may reach on it
OFF_COMMITTED_ROWS = 80               # the archive header's committed count (docs/format.md)


def write_log(mode, path, n=None):
    result = djnl_case.write_log(mode, path, n)
    assert result.returncode == 0, result.stderr


def run_measured(args, folder):
    """(exit code, stdout, stderr, peak resident bytes) of djnl run with args."""
    out_path = os.path.join(folder, "measured.out")
    err_path = os.path.join(folder, "measured.err")
    with open(out_path, "wb") as out, open(err_path, "wb") as err:
        process = subprocess.Popen([ARGS.djnl, *[str(a) for a in args]], stdout=out, stderr=err)
        code, resident = wait_measured(process)
    return code, file_bytes(out_path), file_bytes(err_path), resident


def wait_measured(process):
    """Waits for the process (stopped after HANG s): its exit code and peak resident bytes."""
    stopper = threading.Timer(HANG, process.kill)
    stopper.start()
    try:
        _, status, usage = os.wait4(process.pid, 0)
    finally:
        stopper.cancel()
    process.returncode = os.waitstatus_to_exitcode(status)
    return process.returncode, usage.ru_maxrss * 1024  # Linux gives KiB


def keeps_holes(path):
    """True when the file system keeps the file's tail as a hole (costs no disk)."""
    size = os.path.getsize(path)
    fd = os.open(path, os.O_RDONLY)
    try:
        return os.lseek(fd, 0, os.SEEK_HOLE) < size - (1 << 20)
    except OSError:
        return False
    finally:
        os.close(fd)


def grow_sparsely(path, size):
    """What a hostile neighbour does: a hole up to size, its last byte not
    zero, and a committed count far past anything the file holds."""
    with open(path, "r+b") as f:
        f.truncate(size)
        f.seek(size - 1)
        f.write(b"\x01")
        f.seek(OFF_COMMITTED_ROWS)
        f.write(struct.pack("<Q", 1 << 40))


class ToolCase(djnl_case.ToolCase):
    def folder(self, name):
        folder = self.path(name)
        os.makedirs(folder)
        return folder


class SparseLogTest(ToolCase):
    """A log grown sparsely to 4 GiB must cost what it really holds: the
    commands find its 600 events and the damage without reading the hole."""

    def sparse_copy(self, name):
        if under_wine():
            self.skipTest("holes of a file are not told to a program under Wine")
        path = self.path(name)
        shutil.copyfile(self.sound, path)
        grow_sparsely(path, SPARSE_SIZE)
        if not keeps_holes(path):
            os.remove(path)
            self.skipTest("the file system does not keep holes")
        return path

    def test_every_command_finds_the_events_in_flat_memory(self):
        log = self.sparse_copy("closed.djnl")
        damage = "djnl: '%s': damaged: committed count fails its check" % log
        # (command line, the line on stderr, what stdout must hold)
        cases = [
            (["info", log], damage, b"events        %d\n" % N),
            (["dump", log, "--format", "csv"], damage, b"\n%d," % (N - 1)),
            (["verify", log], None, b"result    damaged"),
            (["plot", log, "--output", "-"], damage, b"</svg>"),
        ]
        if not ARGS.no_view:
            cases.append((["view", log, "--output", "-"], damage, b"</html>"))
        for args, line, shown in cases:
            with self.subTest(command=args[0]):
                code, out, err, resident = run_measured(args, self.dir)
                self.assertEqual(code, 1, err)
                if line is not None:
                    self.assertEqual(err.decode().splitlines(), [line])
                self.assertIn(shown, out)
                self.assertLess(resident, MAX_RESIDENT, "peak resident bytes of %s" % args[0])
        # The dump is every event of the log, not one of the made-up count.
        code, out, _, _ = run_measured(["dump", log, "--format", "csv"], self.dir)
        self.assertEqual(out, run("dump", self.sound, "--format", "csv").stdout)

    def test_follow_of_a_log_grown_sparsely_stops_in_flat_memory(self):
        if under_wine():
            self.skipTest("holes of a file are not told to a program under Wine")
        log = self.path("live.djnl")
        output = self.path("followed.csv")
        with LiveWriter(log) as writer:
            self.assertEqual(writer.add(50), 50)
            err_path = self.path("follow.err")
            with open(err_path, "wb") as err:
                process = subprocess.Popen([ARGS.djnl, "dump", log, "--follow", "--format", "csv", "--output", output,
                                            "--timeout", str(HANG)], stdout=subprocess.DEVNULL, stderr=err)
                # Header and 50 events written: the follower is at the end.
                deadline = time.monotonic() + HANG
                while (not os.path.exists(output) or file_bytes(output).count(b"\n") < 51) and \
                        time.monotonic() < deadline and process.poll() is None:
                    time.sleep(0.01)
                grow_sparsely(log, SPARSE_SIZE)
                if not keeps_holes(log):
                    process.kill()
                    process.wait()
                    self.skipTest("the file system does not keep holes")
                code, resident = wait_measured(process)
            writer.kill()  # no clean close of a file grown past its rows
        lines = file_bytes(err_path).decode().splitlines()
        self.assertEqual(code, 1, lines)
        self.assertEqual(len(lines), 1, lines)
        self.assertTrue(lines[0].startswith("djnl: '%s': damaged: " % log), lines[0])
        self.assertEqual(file_bytes(output).count(b"\n"), 51)
        self.assertLess(resident, MAX_RESIDENT)


class EndlessInputTest(ToolCase):
    """`-` as FILE: standard input that never ends is looked at as it comes."""

    def feed_endlessly(self, process, prefix):
        """Writes prefix, then zeros until the reader goes; the bytes it got to write."""
        written = [0]

        def feed():
            block = b"\0" * (1 << 16)
            try:
                process.stdin.write(prefix)
                written[0] += len(prefix)
                while True:
                    process.stdin.write(block)
                    written[0] += len(block)
            except (BrokenPipeError, ValueError, OSError):
                pass

        thread = threading.Thread(target=feed, daemon=True)
        thread.start()
        return thread, written

    def run_endless(self, prefix, temporary):
        out_path = self.path("endless.out")
        err_path = self.path("endless.err")
        with open(out_path, "wb") as out, open(err_path, "wb") as err:
            process = subprocess.Popen([ARGS.djnl, "info", "-"], stdin=subprocess.PIPE, stdout=out, stderr=err, bufsize=0,
                                       env=dict(os.environ, TMPDIR=temporary))
            thread, written = self.feed_endlessly(process, prefix)
            try:
                process.wait(timeout=HANG)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
                self.fail("djnl read standard input for %d s and did not stop" % HANG)
            finally:
                thread.join(timeout=HANG)
                process.stdin.close()
        return process.returncode, file_bytes(out_path), file_bytes(err_path), written[0]

    def test_no_log_is_refused_as_soon_as_its_header_has_arrived(self):
        foreign = self.path("foreign.cla")
        write_log("foreign", foreign)
        header = file_bytes(self.sound)[:136]
        bad_crc = bytearray(header)
        bad_crc[20] ^= 0x01
        cases = [
            ("zeros", b"", "not a device event log"),
            ("text", b"index,time\n0,1.5\n" * 10, "not a device event log"),
            ("a header failing its check", bytes(bad_crc), "damaged header"),
            ("another content type", file_bytes(foreign), "not a device event log (a column archive of content type 7)"),
        ]
        for name, prefix, reason in cases:
            with self.subTest(name):
                # Refused as a file that begins so is refused.
                as_file = self.path("as-file")
                with open(as_file, "wb") as f:
                    f.write(prefix + b"\0" * (1 << 20))
                by_file = run("info", as_file)
                self.assertEqual((by_file.returncode, by_file.stderr.decode()),
                                 (2, "djnl: cannot open '%s': %s\n" % (as_file, reason)))
                temporary = self.folder("tmp-" + name.replace(" ", "-"))
                code, out, err, written = self.run_endless(prefix, temporary)
                self.assertEqual((code, out), (2, b""), err)
                self.assertEqual(err.decode(), "djnl: cannot open '-' (standard input): %s\n" % reason)
                # It stopped reading at the header (what pipes hold aside).
                self.assertLess(written, 16 << 20)
                if not under_wine():  # whose folder for temporary files is not TMPDIR
                    self.assertEqual(os.listdir(temporary), [])

    def test_full_folder_for_temporary_files_stops_the_copy_and_leaves_nothing(self):
        if under_wine():
            self.skipTest("the folder for temporary files of a program under Wine is not TMPDIR")
        if not is_root():
            self.skipTest("mounting a small tmpfs needs root")
        temporary = self.folder("small-tmp")
        mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=1m", "tmpfs", temporary],
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        if mounted.returncode != 0:
            self.skipTest("cannot mount a tmpfs here: " + mounted.stderr.decode().strip())
        try:
            # A sound log, then more rows' worth of bytes than the folder holds, without end.
            code, out, err, _ = self.run_endless(file_bytes(self.sound), temporary)
            self.assertEqual(code, 1, err)
            self.assertEqual(out, b"")
            self.assertEqual(err.decode().splitlines(),
                             ["djnl: cannot copy standard input into the folder for temporary files '%s': "
                              "no space left on the device" % temporary])
            self.assertEqual(os.listdir(temporary), [])
        finally:
            subprocess.run(["umount", temporary])


class NodeOutputTest(ToolCase):
    """--output naming what is no regular file: written into, never replaced."""

    @property
    def COMMANDS(self):
        return ("dump", "plot") + (() if ARGS.no_view else ("view",))

    def expected(self, command):
        result = run(command, self.sound, "--output", "-")
        self.assertEqual(result.returncode, 0, result.stderr)
        return result.stdout

    def assert_kept(self, path, before):
        """The node at path is the one that was there: type, device, owner, permissions."""
        now = os.lstat(path)
        self.assertEqual(stat.S_IFMT(now.st_mode), stat.S_IFMT(before.st_mode))
        self.assertEqual((now.st_ino, now.st_rdev, now.st_uid, now.st_gid, stat.S_IMODE(now.st_mode)),
                         (before.st_ino, before.st_rdev, before.st_uid, before.st_gid, stat.S_IMODE(before.st_mode)))

    def test_character_device_is_written_into_and_stays_as_it_was(self):
        if under_wine():
            self.skipTest("device nodes do not reach a program under Wine")
        if not is_root():
            self.skipTest("mknod of a device node needs root")
        folder = self.folder("devices")
        node = os.path.join(folder, "discard")
        os.mknod(node, 0o620 | stat.S_IFCHR, os.makedev(1, 3))  # the null device's numbers, a node of its own
        os.chown(node, 4321, 8765)
        os.chmod(node, 0o620)
        before = os.lstat(node)
        # A link to the node too: what the link names is the node.
        link = os.path.join(folder, "link")
        os.symlink("discard", link)
        for command in self.COMMANDS:
            for given in (node, link):
                with self.subTest(command=command, output=os.path.basename(given)):
                    result = run(command, self.sound, "--output", given)
                    self.assertEqual((result.returncode, result.stderr), (0, b""))
                    self.assert_kept(node, before)
                    self.assertTrue(os.path.islink(link))
        self.assertEqual(sorted(os.listdir(folder)), ["discard", "link"], "no temporary file is left")

    def test_fifo_is_written_into_for_its_reader(self):
        if under_wine():
            self.skipTest("FIFOs do not reach a program under Wine")
        folder = self.folder("fifos")
        fifo = os.path.join(folder, "pipe")
        os.mkfifo(fifo, 0o640)
        os.chmod(fifo, 0o640)
        before = os.lstat(fifo)
        for command in self.COMMANDS:
            with self.subTest(command=command):
                reader = subprocess.Popen(
                    [sys.executable, "-c", "import shutil, sys; shutil.copyfileobj(open(sys.argv[1], 'rb'), "
                     "sys.stdout.buffer)", fifo], stdout=subprocess.PIPE)
                result = run(command, self.sound, "--output", fifo)
                try:
                    got, _ = reader.communicate(timeout=10)
                except subprocess.TimeoutExpired:
                    reader.kill()
                    got, _ = reader.communicate()
                self.assertEqual((result.returncode, result.stderr), (0, b""))
                self.assertEqual(got, self.expected(command))
                self.assert_kept(fifo, before)
        self.assertEqual(os.listdir(folder), ["pipe"], "no temporary file is left")

    def test_block_device_and_socket_are_refused_in_one_line(self):
        if under_wine():
            self.skipTest("device nodes and sockets do not reach a program under Wine")
        folder = self.folder("refused")
        cases = []
        server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        sock = os.path.join(folder, "socket")
        server.bind(sock)
        cases.append((sock, "is a socket, not a file to write text into"))
        if is_root():
            block = os.path.join(folder, "disk")
            # A loop device's numbers nothing is attached to.
            os.mknod(block, 0o600 | stat.S_IFBLK, os.makedev(7, 4095))
            cases.append((block, "is a block device, not a file to write text into"))
        try:
            for path, reason in cases:
                before = os.lstat(path)
                for command in self.COMMANDS:
                    with self.subTest(command=command, output=os.path.basename(path)):
                        result = run(command, self.sound, "--output", path)
                        self.assertEqual(result.returncode, 1)
                        self.assertEqual(result.stderr.decode().splitlines(),
                                         ["djnl: cannot write '%s': %s" % (path, reason)])
                        self.assert_kept(path, before)
        finally:
            server.close()
        self.assertEqual(sorted(os.listdir(folder)), sorted(os.path.basename(p) for p, _ in cases))


if __name__ == "__main__":
    main()
