#!/usr/bin/env python3
"""The process tests of djnl info.
Run as djnl_case.py says."""
import os

from djnl_case import N, ToolCase, info_fields, main, run, write_log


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


if __name__ == "__main__":
    main()
