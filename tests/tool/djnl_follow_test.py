#!/usr/bin/env python3
"""The process tests of djnl dump --follow of a live writer.
Run as djnl_case.py says."""
import os
import shutil
import signal
import subprocess
import threading
import time

from djnl_case import (ARGS, SLEEP_SYSCALLS, LiveWriter, N, ToolCase, catches, main, run, sleeping, under_wine,
                       voluntary_switches, wait_for, write_log)


def wait_until_catching(process, sig):
    """Waits until process handles sig, or has ended; True when it handles it."""
    deadline = time.monotonic() + 60
    while process.poll() is None and time.monotonic() < deadline:
        if catches(process, sig):
            return True
        time.sleep(0.001)
    return False


class FollowTest(ToolCase):
    def read_lines(self, process, count):
        return [process.stdout.readline().decode() for _ in range(count)]

    def start(self, path, *args):
        return subprocess.Popen([ARGS.djnl, "dump", path, "--format", "csv", "--follow", *args],
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)

    def check_end(self, follower, err, code, said, text, indices):
        """The follower ended with exit code `code` and the one text `said`
        on stderr ("" for none), its CSV text holding the events `indices`."""
        self.assertEqual(follower.returncode, code, err)
        self.assertEqual(err.decode(), said)
        self.check_csv(text, list(indices))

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
                    self.check_end(follower, err, 0, "", text + rest.decode(), range(first, 40))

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
        self.check_end(follower, err, 3, "djnl: '%s': no new event for 0.5 s and the writer has not closed the "
                       "log (--timeout)\n" % live, text + rest.decode(), range(8))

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
                self.check_end(follower, err, 1, "djnl: '%s': %s\n" % (live, reason), text + rest.decode(), range(6))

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
                # Twelve polls of 50 ms are past the least time between two
                # looks at the path (250 ms): the follower has looked at the
                # log with its new start time, however slow the machine.
                switches = voluntary_switches(follower)
                self.assertIsNotNone(switches, "the follower's polls cannot be counted")
                wait_for(lambda: (voluntary_switches(follower) or 0) >= switches + 12, follower,
                         "twelve polls of the follower")
                self.assertIsNone(follower.poll())
                self.assertEqual(writer.add(5), 15)
                self.assertEqual(writer.close(), 0)
                rest, err = follower.communicate(timeout=120)
            finally:
                self.stop(follower)
        self.check_end(follower, err, 0, "", text + rest.decode(), range(15))

    def test_a_log_still_being_created_is_waited_for(self):
        if under_wine():
            self.skipTest("the writer is a Linux process: its lock does not reach a program under Wine")
        # The writer holds a file whose archive has no feature yet: the
        # follower waits, prints nothing, and follows from the first event
        # once the features are there.
        if not SLEEP_SYSCALLS:
            self.skipTest("the sleep calls of this machine are not known to the test")
        live = self.path("unlaid.djnl")
        with LiveWriter(live, "unlaid") as writer:
            follower = self.start(live, "--timeout", "60")
            try:
                # The follower sleeps only between two tries at the log: once
                # seen sleeping, it has found the log not laid out yet.
                wait_for(lambda: sleeping(follower), follower, "the follower waiting for the log")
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
        self.check_end(follower, err, 0, "", text + rest.decode(), range(10))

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

    def test_a_missing_file_is_waited_for_until_it_appears(self):
        if under_wine():
            self.skipTest("the writer is a Linux process: its lock does not reach a program under Wine")
        if not SLEEP_SYSCALLS:
            self.skipTest("the sleep calls of this machine are not known to the test")
        live = self.path("later.djnl")
        follower = self.start(live, "--timeout", "60")
        try:
            self.assertEqual(follower.stderr.readline().decode(),
                             "djnl: '%s': no such file yet; waiting for it to appear\n" % live)
            wait_for(lambda: sleeping(follower), follower, "the follower waiting for the file")
            with LiveWriter(live) as writer:
                self.assertEqual(writer.add(7), 7)
                text = "".join(self.read_lines(follower, 8))
                self.assertEqual(writer.close(), 0)
            rest, err = follower.communicate(timeout=120)
        finally:
            self.stop(follower)
        self.check_end(follower, err, 0, "", text + rest.decode(), range(7))  # the one line, and no other

    def test_a_file_that_never_appears_ends_at_the_timeout(self):
        missing = self.path("never.djnl")
        result = run("dump", missing, "--follow", "--timeout", "0.3")
        self.assertEqual(result.returncode, 3, result.stderr)
        self.assertEqual(result.stderr.decode(), "djnl: '%s': no such file yet; waiting for it to appear\n"
                                                 "djnl: '%s': did not appear within 0.3 s (--timeout)\n"
                                                 % (missing, missing))
        self.assertEqual(result.stdout, b"")

    def test_no_log_that_no_writer_holds_is_refused_at_once(self):
        # As a plain dump says it; the timeout only keeps a follower that
        # waited wrongly from waiting for ever. A missing file is waited
        # for instead (above).
        for name, path, reason in self.bad_inputs():
            if name == "missing":
                continue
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


if __name__ == "__main__":
    main()
