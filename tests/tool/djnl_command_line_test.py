#!/usr/bin/env python3
"""The process tests of the command line of the tool and of every command: help, version, wrong options and numbers.
Run as djnl_case.py says."""
import os
import shutil
import signal
import stat
import subprocess
import time

from djnl_case import ARGS, N, ToolCase, file_bytes, is_root, main, run, under_wine


EMPTY_OUTPUT = "djnl: --output: an empty path names no file; give a file name, or '-' for standard output"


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
            # Nodes that are no regular file, this test's own, whatever the machine's
            # /dev holds: a FIFO, and as root a device like /dev/null.
            nodes = [self.path("fifo")]
            if not os.path.exists(nodes[0]):
                os.mkfifo(nodes[0])
            if is_root():
                nodes.append(self.path("null-device"))
                if not os.path.exists(nodes[1]):
                    os.mknod(nodes[1], stat.S_IFCHR | 0o666, os.makedev(1, 3))
            for node in nodes:
                for command in ("info", "dump", "verify", "plot", "view"):
                    extra = ["--output", svg] if command in ("plot", "view") else []
                    cases.append(([command, node, *extra], 2,
                                  "djnl: cannot open '%s': not a regular file" % node))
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


if __name__ == "__main__":
    main()
