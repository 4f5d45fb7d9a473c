#!/usr/bin/env python3
"""The process tests of djnl serve: its command line, what it serves and
refuses (paths, malformed, huge and slow requests, many connections), the
data answers against dump, a live writer, and a log cut or damaged while
served. Run as djnl_case.py says."""
import http.client
import json
import math
import os
import shutil
import signal
import socket
import struct
import subprocess
import time

from djnl_case import ARGS, N, LiveWriter, ToolCase, main, run, under_wine, write_log
from djnl_view_test import column, dumped_value, view_data

SUMMARY_N = 400000  # events of a log whose whole view is too many for a raw answer (200,000 rows)


class Server:
    """A djnl serve process and requests to it."""

    def __init__(self, *args):
        self.process = subprocess.Popen([ARGS.djnl, "serve", *[str(a) for a in args]], stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE)
        self.first_line = self.process.stdout.readline().decode()
        assert self.first_line.startswith("serving http://127.0.0.1:"), (self.first_line, self.stop())
        self.port = int(self.first_line.rstrip("/\n").rsplit(":", 1)[1])

    def request(self, target, method="GET", headers=None):
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=60)
        try:
            connection.putrequest(method, target, skip_accept_encoding=True)
            for key, value in (headers or {}).items():
                connection.putheader(key, value)
            connection.endheaders()
            response = connection.getresponse()
            return response.status, response.read(), response
        finally:
            connection.close()

    def json(self, target):
        status, body, _ = self.request(target)
        assert status == 200, (target, status, body)
        return json.loads(body)

    def raw(self, data, wait_close=True):
        """Sends bytes as they are; the answer's bytes until the server closes."""
        with socket.create_connection(("127.0.0.1", self.port), timeout=60) as s:
            s.sendall(data)
            chunks = []
            while wait_close:
                try:
                    chunk = s.recv(65536)
                except ConnectionResetError:
                    break  # closed unanswered
                if not chunk:
                    break
                chunks.append(chunk)
            return b"".join(chunks)

    def stop(self):
        """Ctrl-C; the exit code and standard error."""
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGINT)
        try:
            _, err = self.process.communicate(timeout=60)
        except subprocess.TimeoutExpired:
            self.process.kill()
            _, err = self.process.communicate()
        return self.process.returncode, err.decode()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()


def wait_until(condition, what, seconds=60):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(0.02)
    raise AssertionError("never seen: " + what)


def raw_events(data):
    """The raw events of a data object: (index, time, lane, id, value) per event."""
    raw = data["raw"]
    n = raw["n"]
    return list(zip([raw["first"] + i for i in column(raw["index"], "I", n)], column(raw["t"], "d", n),
                    column(raw["lane"], "H", n), column(raw["id"], "i", n), column(raw["value"], "d", n)))


def f32(v):
    """The nearest float of a double, as the summary's columns hold it."""
    if math.isfinite(v) and abs(v) > 3.4028234663852886e38:
        v = math.copysign(3.4028234663852886e38, v)
    return struct.unpack("<f", struct.pack("<f", v))[0]


class ServeTest(ToolCase):
    """djnl serve of the formula log: the protocol, the path and request
    rules, and the answers against what dump writes."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.large = os.path.join(cls.dir, "large.djnl")
        result = write_log("write", cls.large, SUMMARY_N)
        assert result.returncode == 0, result.stderr
        cls.server = Server(cls.sound, cls.large)
        # The index of both logs is whole before the tests look.
        wait_until(lambda: all(log["indexed"] == log["events"] > 0 for log in cls.server.json("/api/logs")),
                   "both logs indexed")

    @classmethod
    def tearDownClass(cls):
        code, err = cls.server.stop()
        assert code == 130 and err == "", (code, err)
        super().tearDownClass()

    def dumped(self, log):
        result = run("dump", log, "--format", "jsonl")
        self.assertEqual(result.returncode, 0, result.stderr)
        return [json.loads(line) for line in result.stdout.decode().splitlines()]

    def test_logs_are_listed_by_their_names_as_given(self):
        logs = self.server.json("/api/logs")
        self.assertEqual([log["name"] for log in logs], [self.sound, self.large])
        self.assertEqual([log["events"] for log in logs], [N, SUMMARY_N])
        self.assertEqual([log["status"] for log in logs], [0, 0])
        self.assertEqual([log["closed"] for log in logs], [True, True])
        self.assertEqual(self.server.json("/api/logs/1/state")["events"], SUMMARY_N)
        # The start page lists both; each log's page is the viewer with its first answer embedded.
        status, body, response = self.server.request("/")
        self.assertEqual(status, 200)
        self.assertIn(b'href="/logs/1/"', body)
        for i, log in enumerate((self.sound, self.large)):
            status, body, response = self.server.request("/logs/%d/" % i)
            self.assertEqual(status, 200)
            self.assertEqual(response.getheader("Content-Type"), "text/html; charset=utf-8")
            self.assertIn("connect-src 'self'", response.getheader("Content-Security-Policy"))
            self.assertIn(b'id="djnl-serve">{"log":%d,' % i, body)
            self.assertEqual(view_data(body)["file"], log)

    def test_nothing_but_the_assets_and_the_logs_named(self):
        link = self.path("link.djnl")
        if not os.path.lexists(link):
            os.symlink(self.sound, link)
        targets = ["/..", "/../", "/../etc/passwd", "/%2e%2e/%2e%2e/etc/passwd", "/%2E%2E%2Fetc%2Fpasswd",
                   "/logs/0/../../etc/passwd", "/logs/0/..%2f..%2fetc%2fpasswd", "//etc/passwd",
                   self.sound, "/" + os.path.basename(self.sound), "/link.djnl", "/" + link, "/logs/2/",
                   "/logs/00/", "/logs/-1/", "/logs/0", "/logs/0/sound.djnl", "/api/logs/2/state",
                   "/api/logs/0/../1/state", "/api/logs/0/%2e%2e/state", "/api/logs/0/", "/api/logs/0/data/x",
                   "/api/logs/01/state", "/api/logs/+0/state", "/api/logs/0x0/state", "/api", "/favicon.ico",
                   "/viewer.css", "/api/logs/0/state/..", "http://127.0.0.1/etc/passwd", "*"]
        with open(self.sound, "rb") as f:
            head = f.read(64)
        for target in targets:
            with self.subTest(target=target):
                status, body, _ = self.server.request(target)
                self.assertEqual(status, 404, body)
                self.assertNotIn(head, body)

    def test_malformed_and_foreign_requests_get_4xx_and_others_are_served_on(self):
        cases = [
            (b"GARBAGE\r\n\r\n", b"HTTP/1.1 400"),
            (b"GET / HTTP/9.9\r\nHost: 127.0.0.1\r\n\r\n", b"HTTP/1.1 400"),
            (b"POST /api/logs HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\n\r\n", b"HTTP/1.1 405"),
            (b"HEAD /api/logs HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", b"HTTP/1.1 405"),
            (b"GET /api/logs HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 5\r\n\r\nhello", b"HTTP/1.1 400"),
            (b"GET /api/logs HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Big: " + b"a" * 20000 + b"\r\n\r\n", b"HTTP/1.1 431"),
            (b"GET /api/logs HTTP/1.1\r\nHost: 127.0.0.1\r\n" + b"X-Many: a\r\n" * 2000 + b"\r\n", b"HTTP/1.1 431"),
            (b"GET /" + b"a" * 20000 + b" HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", b"HTTP/1.1 431"),
            # Another site's name for this address (a DNS rebinding) reads nothing.
            (b"GET /api/logs HTTP/1.1\r\nHost: evil.example:80\r\nConnection: close\r\n\r\n", b"HTTP/1.1 403"),
            (b"GET /api/logs HTTP/1.1\r\nConnection: close\r\n\r\n", b"HTTP/1.1 403"),
        ]
        for data, answer in cases:
            with self.subTest(request=data[:60]):
                self.assertTrue(self.server.raw(data).startswith(answer))
                self.assertEqual(self.server.json("/api/logs")[0]["events"], N)

    def test_bad_queries_get_400(self):
        for query in ("from=abc", "from=1&to=1", "from=2&to=1", "from=nan", "from=inf", "to=-inf", "width=0",
                      "width=1e9", "width=4097", "width=x", "device=1.5", "signal=99999999999", "unknown=1", "from",
                      "from=1%20", "from=0x10"):
            with self.subTest(query=query[:40]):
                status, body, _ = self.server.request("/api/logs/0/data?" + query)
                self.assertEqual(status, 400, body)
        # A query on the other routes is no part of them.
        self.assertEqual(self.server.request("/api/logs?x=1")[0], 200)

    def test_a_slow_client_is_dropped_and_others_are_served_meanwhile(self):
        with socket.create_connection(("127.0.0.1", self.server.port), timeout=60) as s:
            s.sendall(b"GET /api/logs HTTP/1.1\r\nHost: 127.0.0.1\r\n")  # and never the end of the header
            self.assertEqual(self.server.json("/api/logs")[0]["events"], N)
            began = time.monotonic()
            self.assertEqual(s.recv(1), b"")  # closed by the server, not answered
            self.assertLess(time.monotonic() - began, 59)

    def test_connections_beyond_the_cap_are_closed_and_serving_goes_on(self):
        idle = []
        try:
            for _ in range(40):
                idle.append(socket.create_connection(("127.0.0.1", self.server.port), timeout=60))
            time.sleep(0.2)  # accepted, counted
            # Beyond the cap (32 at once) a new connection is closed unanswered.
            self.assertEqual(self.server.raw(b"GET /api/logs HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"), b"")
        finally:
            for s in idle:
                s.close()
        wait_until(lambda: self.server.raw(b"GET /api/logs HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n")
                   .startswith(b"HTTP/1.1 200"), "an answer once the idle connections closed")

    def test_raw_answers_hold_exactly_the_events_dump_lists(self):
        events = [e for e in self.dumped(self.sound) if e["time_ns"] != -1]
        for low, high in ((0.1, 0.2), (0.0, 0.6), (0.3105, 0.3106), (0.59, 1.0)):
            with self.subTest(window=(low, high)):
                data = self.server.json("/api/logs/0/data?from=%r&to=%r&width=800" % (low, high))
                self.assertEqual(data["format"], "djnl-view")
                self.assertEqual(data["version"], 1)
                devices = [lane["device"] for lane in data["lanes"]]
                expected = [e for e in events if low <= e["time_ns"] / 1e9 <= high]
                got = raw_events(data)
                self.assertEqual([g[0] for g in got], [e["index"] for e in expected])
                for g, e in zip(got, expected):
                    self.assertEqual(g[1], e["time_ns"] / 1e9)
                    self.assertEqual(devices[g[2]], e["device"])
                    self.assertEqual(g[3], e["command"] if e["kind"] == "command" else e["signal"])
                    v = dumped_value(e) if e["kind"] == "signal" else None
                    if v is None or math.isnan(v):
                        self.assertTrue(math.isnan(g[4]))
                    else:
                        self.assertEqual(g[4], v)
                self.assertEqual((data["raw"]["from"], data["raw"]["to"]),
                                 (max(low, data["window"]["from"]), min(high, data["window"]["to"])))
                # Lanes and window are the whole log's in every answer.
                self.assertEqual((data["window"]["from"], data["window"]["to"]),
                                 (events[0]["time_ns"] / 1e9, max(e["time_ns"] for e in events) / 1e9))
                self.assertEqual(devices, sorted({e["device"] for e in events}))

    def test_summary_buckets_agree_with_dump_event_by_event(self):
        """A view of more rows than a raw answer holds: each bucket's counts
        and values against dump's events, also where an index block straddles
        a bucket border."""
        events = [e for e in self.dumped(self.large) if e["time_ns"] != -1]
        w0 = events[0]["time_ns"] / 1e9
        w1 = max(e["time_ns"] for e in events) / 1e9
        for low, high, width in ((None, None, 800), (10.0, 390.0, 333), (30.5, 399.0, 2000), (0.0, 400.0, 4096)):
            with self.subTest(view=(low, high, width)):
                query = "width=%d" % width + ("&from=%r&to=%r" % (low, high) if low is not None else "")
                data = self.server.json("/api/logs/1/data?" + query)
                self.assertEqual(data["raw"]["n"], 0)
                levels = data["levels"]
                self.assertGreater(len(levels), 0)
                level = levels[-1]
                buckets = level["buckets"]
                a, b = (w0, w1) if low is None else (low, high)
                # The finest level of at most 2 buckets a pixel across the view (else level 0).
                if len(levels) > 1:
                    self.assertLessEqual((b - a) / level["bucket"], 2 * width)
                self.assertGreater((b - a) / (level["bucket"] / 4), 2 * width)
                lanes = [lane["device"] for lane in data["lanes"]]

                def bucket(t):
                    p = math.floor((t - w0) / (w1 - w0) * buckets)
                    return min(max(p, 0), buckets - 1)
                lo, hi = max(bucket(a) - 1, 0), min(bucket(b) + 1, buckets - 1)
                marks, values = {}, {}
                for e in events:
                    k = bucket(e["time_ns"] / 1e9)
                    if not lo <= k <= hi:
                        continue
                    m = marks.setdefault((e["device"], k), [0, 0])
                    if e["kind"] == "command":
                        m[0] += 1
                    if e["kind"] == "signal":
                        m[1] += 1
                    v = dumped_value(e) if e["kind"] == "signal" else None
                    if v is not None:
                        values.setdefault((e["device"], e["signal"], k), []).append(v)
                got_marks = {}
                for m in level["marks"]:
                    idx = column(m["idx"], "I", m["n"])
                    for k, c, s in zip(idx, column(m["commands"], "I", m["n"]), column(m["signals"], "I", m["n"])):
                        got_marks[(lanes[m["lane"]], k)] = [c, s]
                self.assertEqual(got_marks, marks)
                got_values = {}
                for v in level["values"]:
                    cols = [column(v[c], t, v["n"]) for c, t in
                            (("idx", "I"), ("min", "f"), ("max", "f"), ("first", "f"), ("last", "f"),
                             ("count", "I"), ("gap", "B"))]
                    for k, mn, mx, first, last, count, gap in zip(*cols):
                        got_values[(lanes[v["lane"]], v["signal"], k)] = (mn, mx, first, last, count, gap)
                expected_values = {}
                for key, vs in values.items():
                    finite = [f32(x) for x in vs if math.isfinite(x)]
                    gap = int(len(finite) < len(vs))
                    expected_values[key] = ((min(finite), max(finite), finite[0], finite[-1], len(finite), gap)
                                            if finite else (0.0, 0.0, 0.0, 0.0, 0, gap))
                self.assertEqual(got_values, expected_values)


class ServeLiveTest(ToolCase):
    """djnl serve of a log while a writer adds to it, and of logs cut,
    removed or damaged while served."""

    def test_a_live_writer_s_events_are_served_as_they_come(self):
        live = self.path("live.djnl")
        with LiveWriter(live) as writer:
            writer.add(5)
            with Server(live) as server:
                wait_until(lambda: server.json("/api/logs")[0]["indexed"] == 5, "5 events indexed")
                state = server.json("/api/logs/0/state")
                if not under_wine():  # the writer is a Linux process: its lock does not reach a program under Wine
                    self.assertTrue(state["writer"])
                self.assertFalse(state["closed"])
                self.assertEqual(writer.add(35), 40)
                wait_until(lambda: server.json("/api/logs")[0]["events"] == 40, "40 events")
                wait_until(lambda: len(raw_events(server.json("/api/logs/0/data?width=500"))) == 39,
                           "every timed event of the 40 in an answer (event 10 has no time)")
                self.assertEqual(writer.close(), 0)
                state = wait_until(lambda: (lambda s: s if s["closed"] else None)(server.json("/api/logs/0/state")),
                                   "the clean close")
                self.assertFalse(state["writer"])
                self.assertEqual(state["status"], 0)
                code, err = server.stop()
                self.assertEqual((code, err), (130, ""))

    def test_a_log_cut_removed_or_damaged_is_reported_and_serving_goes_on(self):
        for how, status in (("cut", 9), ("removed", 1), ("damaged", 9)):
            with self.subTest(how=how):
                log = self.path("served-%s.djnl" % how)
                shutil.copyfile(self.sound, log)
                if how == "damaged":
                    with open(log, "r+b") as f:
                        f.seek(os.path.getsize(log) // 2)
                        byte = f.read(1)
                        f.seek(-1, os.SEEK_CUR)
                        f.write(bytes([byte[0] ^ 0xFF]))
                    expected_line = run("info", log).stderr.decode().strip()
                with Server(log) as server:
                    if how != "damaged":
                        wait_until(lambda: server.json("/api/logs")[0]["indexed"] == N, "the whole log indexed")
                    if how == "cut":
                        os.truncate(log, os.path.getsize(log) // 2)
                    if how == "removed":
                        os.remove(log)
                    logs = wait_until(lambda: (lambda l: l if l[0]["status"] else None)(server.json("/api/logs")),
                                      "the problem reported")
                    self.assertEqual(logs[0]["status"], status)
                    self.assertIn({"cut": "cut short while served", "removed": "removed while served",
                                   "damaged": "damaged"}[how], logs[0]["message"])
                    if how == "damaged":
                        self.assertEqual(logs[0]["message"], expected_line)
                    # The page's data says so (its banner) and the server answers on.
                    data = server.json("/api/logs/0/data?width=300")
                    self.assertFalse(data["status"]["sound"])
                    self.assertEqual(data["status"]["message"], logs[0]["message"])
                    self.assertEqual(server.request("/logs/0/")[0], 200)
                    code, err = server.stop()
                    self.assertEqual((code, err), (130, ""))


class ServeCommandLineTest(ToolCase):
    """What djnl serve refuses before it serves anything."""

    def test_refusals(self):
        missing = self.path("missing.djnl")
        cases = [
            (["--port", "70000", self.sound], 64, "--port"),
            (["--port", "x", self.sound], 64, "--port"),
            (["--device", "x", self.sound], 64, "--device"),
            (["-"], 64, "standard input cannot be served"),
            ([missing], 2, "cannot open '%s'" % missing),
            ([self.sound, missing], 2, "cannot open '%s'" % missing),
            (["--host", "localhost", self.sound], 1, "not a numeric IPv4 or IPv6 address"),
            ([], 64, ""),
        ]
        for args, code, text in cases:
            with self.subTest(args=args):
                result = run("serve", *args)
                self.assertEqual(result.returncode, code, result.stderr)
                self.assertEqual(result.stdout, b"")
                self.assertIn(text, result.stderr.decode())

    def test_a_port_in_use_is_said_and_another_host_is_warned_of(self):
        with Server(self.sound) as first:
            result = run("serve", "--port", str(first.port), self.sound)
            self.assertEqual(result.returncode, 1)
            self.assertIn("cannot listen on 127.0.0.1 port %d" % first.port, result.stderr.decode())
        for host, shown, warned in (("::1", "[::1]", False), ("0.0.0.0", "0.0.0.0", True)):
            with self.subTest(host=host):
                process = subprocess.Popen([ARGS.djnl, "serve", "--host", host, self.sound], stdout=subprocess.PIPE,
                                           stderr=subprocess.PIPE)
                line = process.stdout.readline().decode()
                process.send_signal(signal.SIGINT)
                _, err = process.communicate(timeout=60)
                if not line and b"cannot listen" in err:
                    continue  # a machine without IPv6
                self.assertTrue(line.startswith("serving http://%s:" % shown), line)
                self.assertEqual(process.returncode, 130)
                self.assertEqual("visible to the network" in err.decode(), warned, err)


if __name__ == "__main__":
    main()
