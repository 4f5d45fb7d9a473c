#!/usr/bin/env python3
"""The process tests of djnl plot: the SVG parsed as XML and drawn.
Run as djnl_case.py says."""
import math
import os
import re
import shutil
import struct
import subprocess
import unittest
import zlib
import xml.etree.ElementTree as ET

from djnl_case import LARGE_N, N, SVG, ToolCase, file_bytes, main, prerequisites_required, run, write_log
from formula_log import formula  # on the path djnl_case puts it


def png_pixels(path):
    """(width, height, rows of (r, g, b) tuples) of an 8-bit RGB or RGBA PNG
    without interlacing, the form rsvg-convert writes."""
    data = file_bytes(path)
    assert data[:8] == b"\x89PNG\r\n\x1a\n", path
    pos, idat, header = 8, b"", None
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        chunk = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", chunk)
        elif kind == b"IDAT":
            idat += chunk
        pos += 12 + length
    width, height, depth, colour, _, _, interlace = header
    assert depth == 8 and colour in (2, 6) and interlace == 0, header
    channels = 3 if colour == 2 else 4
    raw = zlib.decompress(idat)
    stride = width * channels
    rows, previous = [], bytearray(stride)
    for y in range(height):
        kind, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - channels] if i >= channels else 0
            b = previous[i]
            c = previous[i - channels] if i >= channels else 0
            if kind == 1:
                line[i] = (line[i] + a) & 255
            elif kind == 2:
                line[i] = (line[i] + b) & 255
            elif kind == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append([tuple(line[x * channels:x * channels + 3]) for x in range(width)])
        previous = line
    return width, height, rows


def path_points(d):
    """The absolute points of an SVG path of the commands M m l h v, as
    (x, y, starts_subpath)."""
    tokens = re.findall(r"[MmLlHhVv]|-?\d*\.?\d+(?:e-?\d+)?", d)
    points, x, y, command, i = [], 0.0, 0.0, None, 0
    while i < len(tokens):
        if tokens[i].isalpha():
            command = tokens[i]
            i += 1
        if command in "Mm":
            dx, dy = float(tokens[i]), float(tokens[i + 1])
            x, y = (dx, dy) if command == "M" else (x + dx, y + dy)
            points.append((x, y, True))
            i += 2
            command = "l" if command == "m" else "L"
        elif command in "Ll":
            dx, dy = float(tokens[i]), float(tokens[i + 1])
            x, y = (dx, dy) if command == "L" else (x + dx, y + dy)
            points.append((x, y, False))
            i += 2
        else:
            delta = float(tokens[i])
            if command == "h":
                x += delta
            else:
                y += delta
            points.append((x, y, False))
            i += 1
    return points


class PlotTest(ToolCase):
    def lanes(self, svg_path):
        root = ET.parse(svg_path).getroot()
        self.assertEqual(root.tag, SVG + "svg")
        counts = {}
        for lane in root.findall(".//%sg[@class='lane']" % SVG):
            device = lane.get("data-device")
            per_kind = {"command": int(lane.get("data-commands")), "signal": int(lane.get("data-signals"))}
            self.assertEqual(lane.find(SVG + "title").text, "device %s: %d commands, %d signals" % (
                device, per_kind["command"], per_kind["signal"]))
            # A mark per non-empty bin: at least one when there are events, never more than events.
            for kind in ("command", "signal"):
                marks = sum(p.get("d").count("z") for p in lane.findall("%spath[@class='%ss']" % (SVG, kind)))
                self.assertEqual(marks > 0, per_kind[kind] > 0, (device, kind))
                self.assertLessEqual(marks, per_kind[kind])
            counts[device] = per_kind
        return counts

    def expected(self, low=-math.inf, high=math.inf):
        counts = {}
        for i in range(N):
            e = formula(i, N)
            if e["time_ns"] == -1 or not (low <= e["time_ns"] / 1e9 <= high):
                continue
            counts.setdefault(str(e["device"]), {"command": 0, "signal": 0})[e["kind"]] += 1
        return counts

    def test_dash_writes_the_svg_to_standard_output(self):
        result = run("plot", self.sound, "--output", "-")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertTrue(result.stdout.startswith(b"<svg") or b"<svg" in result.stdout[:200], result.stdout[:80])
        self.assertFalse(os.path.exists("-"))

    def test_one_lane_per_device_with_every_event(self):
        out = self.path("timeline.svg")
        result = run("plot", self.sound, "--output", out)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual((result.stdout, result.stderr), (b"", b""))
        self.assertEqual(self.lanes(out), self.expected())
        root = ET.parse(out).getroot()
        texts = [t.text for t in root.iter(SVG + "text")]
        self.assertIn("command", texts)
        self.assertIn("signal", texts)
        self.assertIn("time since start [s]", texts)

    def test_time_window(self):
        out = self.path("window.svg")
        # Seconds, not event indices: a window after the last event is empty, no error.
        for low, high in ((0.1, 0.2), (0.5, 5.0), (5.0, None)):
            with self.subTest(low=low, high=high):
                window = ["--from", str(low)] + (["--to", str(high)] if high is not None else [])
                result = run("plot", self.sound, "--output", out, *window)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(self.lanes(out), self.expected(low, math.inf if high is None else high))

    def test_errors_leave_no_svg(self):
        out_dir = self.path("plots")
        os.mkdir(out_dir)
        out = os.path.join(out_dir, "x.svg")
        for name, path, reason in self.bad_inputs():
            with self.subTest(name):
                self.assert_error(run("plot", path, "--output", out), 2, path, reason)
        result = run("plot", self.sound, "--output", out, "--from", "2", "--to", "1")
        self.assertEqual(result.returncode, 64)
        self.assertIn("--from must be earlier than --to", result.stderr.decode())
        # A name that asks for another image format would get SVG bytes.
        for name in ("x.png", "x.PNG", "x.jpeg", "x.pdf"):
            with self.subTest(name):
                other = os.path.join(out_dir, name)
                result = run("plot", self.sound, "--output", other)
                self.assertEqual(result.returncode, 64)
                self.assertEqual(result.stderr.decode(),
                                 "djnl plot: --output '%s': plot writes SVG only; name the file .svg (an SVG "
                                 "converter makes other formats of it)\n" % other)
        self.assertEqual(os.listdir(out_dir), [])


@unittest.skipUnless(shutil.which("rsvg-convert") or prerequisites_required(),
                     "rsvg-convert (Debian's librsvg2-bin) is not installed")
class PlotValuesTest(ToolCase):
    """Signal values drawn as lines: the SVG rendered to a picture and the
    pixels of each lane looked at; min/max binning of a large log."""
    PLOT_LEFT, PLOT_WIDTH, SECONDS = 150, 800, 10.0  # the demo's axis: 0 s to 10 s over 800 pixels

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.demo = os.path.join(cls.dir, "values-demo.djnl")
        result = run("demo", cls.demo)
        assert result.returncode == 0, result.stderr
        cls.large = os.path.join(cls.dir, "large.djnl")
        result = write_log("write", cls.large, LARGE_N)
        assert result.returncode == 0, result.stderr

    def plot(self, log, name, *args):
        out = self.path(name)
        result = run("plot", log, "--output", out, *args)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual((result.stdout, result.stderr), (b"", b""))
        return out, ET.parse(out).getroot()

    def series(self, root):
        """{device: {signal: (path d, top y, bottom y of the values' area)}}."""
        lanes = {}
        for lane in root.findall(".//%sg[@class='lane']" % SVG):
            found = {}
            area = lane.find("%spath[@class='range']" % SVG)
            if area is not None:  # the guide lines of the values' area span the plot
                self.assertEqual(area.get("d").split(" ")[0], "M%d" % self.PLOT_LEFT)
                self.assertIn("h%d" % self.PLOT_WIDTH, area.get("d"))
            for path in lane.findall("%spath[@class='values']" % SVG):
                top, bottom = [float(v) for v in re.findall(r"M\S+ (\S+?)h", area.get("d"))]
                found[int(path.get("data-signal"))] = (path.get("d"), top, bottom)
            lanes[lane.get("data-device")] = found
        return lanes

    def x_of(self, seconds):
        return self.PLOT_LEFT + seconds / self.SECONDS * self.PLOT_WIDTH

    def test_every_lane_of_the_demo_draws_its_values(self):
        svg, root = self.plot(self.demo, "demo.svg")
        lanes = self.series(root)
        self.assertEqual({device: set(found) for device, found in lanes.items()},
                         {"1": {10}, "2": {20}, "3": {30}, "4": {40}})
        legends = [t.text for t in root.iter(SVG + "text") if t.get("class") == "legend"]
        self.assertEqual([t.split(":")[0] for t in legends], ["sig 10", "sig 20", "sig 30", "sig 40"])
        self.assertIn("1 gap", legends[1])                   # the thermometer's NaN
        self.assertRegex(legends[2], r"^sig 30: -?\d+ to \d+$")  # the encoder's min and max, exact
        # The boolean as steps: only horizontal and vertical moves.
        self.assertEqual(set(re.findall("[a-zA-Z]", lanes["1"][10][0])), {"M", "h", "v"})
        self.assertIn("l", lanes["2"][20][0])

        png = self.path("demo.png")
        result = subprocess.run(["rsvg-convert", "--format", "png", "--output", png, svg],
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
        self.assertEqual(result.returncode, 0, result.stderr)
        width, height, rows = png_pixels(png)
        self.assertEqual((width, height), (int(float(root.get("width"))), int(float(root.get("height")))))

        def drawn_columns(device, low, high):
            """Of the pixel columns from low to high seconds, those with a line's colour
            in the lane's values' area (the backgrounds and guide lines are grey)."""
            _, top, bottom = lanes[device][int(device) * 10]
            columns = range(int(self.x_of(low)), int(self.x_of(high)))
            return [x for x in columns if any(max(rows[y][x]) - min(rows[y][x]) > 20
                                              for y in range(int(top) - 1, int(bottom) + 2))]

        # Every lane drawn along its whole line: the boolean from 0.5 s and the
        # valve's durations from its first close at 1.3 s, both to 9.5 s.
        for device, low, high in [("1", 0.5, 9.5), ("2", 0.0, 6.2), ("2", 6.4, 9.9), ("3", 0.0, 9.9),
                                  ("4", 1.4, 9.5)]:
            with self.subTest(device=device, low=low):
                columns = int(self.x_of(high)) - int(self.x_of(low))
                self.assertGreaterEqual(len(drawn_columns(device, low, high)), columns - 2)
        # The thermometer's NaN at 6.3 s leaves a gap; the encoder runs on through it.
        self.assertEqual(drawn_columns("2", 6.23, 6.37), [])
        self.assertGreater(len(drawn_columns("3", 6.23, 6.37)), 0)

    def test_signal_picks_the_lines(self):
        _, root = self.plot(self.demo, "picked.svg", "--signal", "20", "--signal", "40")
        self.assertEqual({device: set(found) for device, found in self.series(root).items()},
                         {"1": set(), "2": {20}, "4": {40}})  # the encoder has no event left to show
        signals = {lane.get("data-device"): int(lane.get("data-signals"))
                   for lane in root.findall(".//%sg[@class='lane']" % SVG)}
        self.assertEqual(signals, {"1": 0, "2": 100, "4": 5})
        notes = [t.text for t in root.iter(SVG + "text")]
        self.assertIn("not shown: 210 signal events of other signals", notes)

    def test_large_log_stays_small_and_keeps_its_spike(self):
        # Of the formula log's signal 2 on device 2, one value (event 2) is
        # INT64_MAX among 25000 of at most 1.5e11: it must reach the top of the
        # lane, in the first column, and the rest stay at the bottom.
        out, root = self.plot(self.large, "large.svg")
        self.assertLess(os.path.getsize(out), 100 * 1024)
        lanes = self.series(root)
        # Signal 5 holds no valid value and draws no line.
        self.assertEqual({device: set(found) for device, found in lanes.items()},
                         {"0": {2, 4}, "1": {1, 3}, "2": {2, 4}, "3": {1, 3}})
        d, top, bottom = lanes["2"][2]
        points = path_points(d)
        self.assertAlmostEqual(min(y for _, y, _ in points), top, delta=0.05)
        self.assertAlmostEqual(max(y for _, y, _ in points), bottom, delta=0.05)
        high = [x for x, y, _ in points if y < (top + bottom) / 2]
        self.assertTrue(high and max(high) < self.PLOT_LEFT + 2, high)
        # Every point stays in the plot and the area, every column has a point.
        self.assertTrue(all(self.PLOT_LEFT <= x <= self.PLOT_LEFT + self.PLOT_WIDTH and top - 0.6 <= y <= bottom + 0.6
                            for x, y, _ in points))
        self.assertEqual(len({round(x) for x, _, _ in points}), 400)
        # The doubles of signal 3 with NaN and infinities: gaps, 1e300 the max.
        legend = [t.text for t in root.iter(SVG + "text") if t.get("class") == "legend"]
        self.assertTrue(any(t.startswith("sig 3: ") and "to 1e+300" in t and "gaps" in t for t in legend), legend)


if __name__ == "__main__":
    main()
