#!/usr/bin/env python3
"""The process tests of djnl view: the page and the data it embeds.
Run as djnl_case.py says."""
import base64
import json
import math
import os
import struct

from djnl_case import N, ToolCase, file_bytes, info_fields, json_double, main, run, write_log
from formula_log import time_offset  # on the path djnl_case puts it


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

    def test_signal_filter_keeps_commands_and_the_signals_named(self):
        for signals in ([2], [1, 4], [99]):
            with self.subTest(signals=signals):
                args = [a for n in signals for a in ("--signal", str(n))]
                _, data, _ = self.view(self.sound, *args)
                events = [e for e in self.dumped(self.sound) if e["kind"] != "signal" or e["signal"] in signals]
                self.check_against_dump(data, events)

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


if __name__ == "__main__":
    main()
