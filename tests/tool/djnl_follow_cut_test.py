#!/usr/bin/env python3
"""djnl dump --follow of a log that another process cuts (truncate(1)) while
it is followed, its writer live or killed: the follower ends with exit 1 and
one line, the events it printed are the log's, and a live writer's next add
fails as an error of its own instead of killing it.

Usage: djnl_follow_cut_test.py --djnl PATH --logs PATH --version X.Y.Z --work DIR
"""
import csv
import io
import os
import subprocess

import djnl_test as base

EVENTS = 3000   # some 150 KB: pages past every cut


class FollowCutTest(base.ToolCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        # Row area and stride, from two closed logs one event apart.
        small, large = os.path.join(cls.dir, "a.djnl"), os.path.join(cls.dir, "b.djnl")
        for path, n in ((small, 10), (large, 11)):
            assert base.write_log("write", path, n).returncode == 0
        cls.stride = os.path.getsize(large) - os.path.getsize(small)
        cls.area = os.path.getsize(small) - 10 * cls.stride

    def check_events(self, text, count):
        rows = list(csv.DictReader(io.StringIO(text)))
        self.assertEqual([int(row["index"]) for row in rows], list(range(count)))
        for i, row in enumerate(rows):
            self.assertEqual(int(row["time_ns"]), base.formula(i, 1 << 40)["time_ns"], i)

    def test_a_cut_ends_the_follower_with_one_line(self):
        cuts = (("half, inside a row", self.area + EVENTS // 2 * self.stride + self.stride // 2),
                ("one row", self.area + self.stride),
                ("the header", self.area),
                ("zero", 0))
        for writer_state in ("live", "killed"):
            for name, length in cuts:
                with self.subTest(writer=writer_state, cut=name):
                    live = self.path("cut-%s-%d.djnl" % (writer_state, length))
                    writer = base.LiveWriter(live)
                    with writer:
                        self.assertEqual(writer.add(EVENTS), EVENTS)
                        if writer_state == "killed":
                            self.assertNotEqual(writer.kill(), 0)
                        follower = subprocess.Popen([base.ARGS.djnl, "dump", live, "--format", "csv", "--follow"],
                                                    stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                        try:
                            text = "".join(follower.stdout.readline().decode() for _ in range(1 + EVENTS))
                            subprocess.run(["truncate", "-s", str(length), live], check=True)
                            if writer_state == "live":
                                # The writer's next add fails, and the writer says so and ends.
                                writer.order("add %d" % EVENTS)
                                self.assertEqual(writer.process.wait(timeout=60), 1,
                                                 writer.process.stderr.read())
                            rest, err = follower.communicate(timeout=120)
                        finally:
                            if follower.poll() is None:
                                follower.kill()
                                follower.communicate()
                    self.assertEqual(follower.returncode, 1, err)
                    lines = err.decode().splitlines()
                    self.assertEqual(len(lines), 1, err)
                    self.assertTrue(lines[0].startswith("djnl: '%s': " % live), lines[0])
                    self.assertRegex(lines[0], "cut short|damaged")
                    self.check_events(text + rest.decode(), EVENTS)


if __name__ == "__main__":
    base.main()  # the test classes of this module, with djnl_test's arguments
