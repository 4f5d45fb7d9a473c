#!/usr/bin/python3
"""How fast djnl serve answers a page's views, and in how much memory, for a
log of 1e8 events (about 5.6 GB, written first with tests/view/make_logs.py,
the large log of the browser tests: four devices, a dense burst in the
middle; removed at the end unless --keep). Target: every answer <= 50 ms on
the server's side (the Server-Timing header: the handler's time, the JSON
included, the transfer not), at any zoom level, and the server's memory
<= 256 MiB.

    /usr/bin/python3 bench/serve_bench.py --djnl build/release/bin/djnl \
        [--library build/release/lib/libQVDjnl.so] [--events 100000000] [--dir DIR] [--keep]

Run it on a Release build. It checks free disk space first (the log's size
and 1 GB more). Views: the whole log, then windows of 1/10, 1/100, ...
down to about 1 ms, each centred on the middle, on a quarter and inside
the burst, each at 1200 css px (a page of 1280 px asks for its plots'
width plus margins); then pans of a 1 s and a 60 s window across the log.
For each it prints the median and maximum of 5 requests, the answer's kind
(raw events or summary level) and size. Memory: the server's peak resident
set (VmHWM), its anonymous part now (RssAnon: the index and the answers)
and its file pages (RssFile: the log's mapped pages, which the OS may
reclaim).
"""
import argparse
import http.client
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(HERE)
BYTES_PER_EVENT = 56  # about what a log of the large pattern takes on disk


def status_kib(pid, key):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1])
    return 0


def get(port, target):
    c = http.client.HTTPConnection("127.0.0.1", port, timeout=600)
    c.request("GET", target)
    r = c.getresponse()
    body = r.read()
    timing = r.getheader("Server-Timing") or ""
    c.close()
    assert r.status == 200, (target, r.status, body[:200])
    ms = float(timing.split("dur=")[1]) if "dur=" in timing else float("nan")
    return ms, body


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--djnl", required=True)
    p.add_argument("--library")
    p.add_argument("--events", type=int, default=100000000)
    p.add_argument("--dir", default=os.path.join(SOURCE, "build", "bench"))
    p.add_argument("--keep", action="store_true", help="keep the log (and reuse one of the same size)")
    p.add_argument("--width", type=int, default=1200)
    args = p.parse_args()

    os.makedirs(args.dir, exist_ok=True)
    log = os.path.join(args.dir, "serve-%d.djnl" % args.events)
    need = args.events * BYTES_PER_EVENT + (1 << 30)
    if not os.path.exists(log):
        free = shutil.disk_usage(args.dir).free
        if free < need:
            sys.exit("serve_bench: %d GB free in %s, %d GB needed" % (free >> 30, args.dir, need >> 30))
        env = dict(os.environ, PYTHONPATH=os.path.join(SOURCE, "python"), PYTHONDONTWRITEBYTECODE="1")
        if args.library:
            env["QVDJNL_LIBRARY"] = args.library
        began = time.monotonic()
        subprocess.run(["/usr/bin/python3", os.path.join(SOURCE, "tests", "view", "make_logs.py"), "large",
                        str(args.events), log], check=True, env=env)
        print("wrote %s: %d events, %.1f GB, in %.0f s" % (log, args.events, os.path.getsize(log) / 1e9,
                                                           time.monotonic() - began))
    server = subprocess.Popen([args.djnl, "serve", log], stdout=subprocess.PIPE)
    try:
        line = server.stdout.readline().decode()
        port = int(line.rstrip("/\n").rsplit(":", 1)[1])
        began = time.monotonic()
        while True:
            state = json.loads(get(port, "/api/logs/0/state")[1])
            if state["indexed"] == state["events"] and state["events"] > 0:
                break
            time.sleep(0.2)
        print("index of %d events built in %.1f s; server peak resident %.0f MiB" % (
            state["events"], time.monotonic() - began, status_kib(server.pid, "VmHWM") / 1024))
        whole = json.loads(get(port, "/api/logs/0/data?width=%d" % args.width)[1])
        w0, w1 = whole["window"]["from"], whole["window"]["to"]
        span = w1 - w0
        burst = w0 + 0.5 * span  # the middle of the log lies in its dense burst
        views = [("whole log", w0, w1)]
        width = span / 10
        while width > 5e-4:
            for name, centre in (("middle", burst), ("quarter", w0 + 0.25 * span), ("burst edge", w0 + 0.497 * span)):
                views.append(("%s %.3g s" % (name, width), max(w0, centre - width / 2), min(w1, centre + width / 2)))
            width /= 10
        for width_s in (1.0, 60.0):
            for k in range(10):
                a = w0 + (span - width_s) * k / 9
                views.append(("pan %g s #%d" % (width_s, k), a, a + width_s))
        worst = 0.0
        print("%-22s %9s %9s  %-12s %9s" % ("view", "median ms", "max ms", "answer", "bytes"))
        for name, a, b in views:
            times = []
            for _ in range(5):
                ms, body = get(port, "/api/logs/0/data?from=%r&to=%r&width=%d" % (a, b, args.width))
                times.append(ms)
            data = json.loads(body)
            kind = "raw %d" % data["raw"]["n"] if data["raw"]["n"] or not data["levels"] else \
                "level %d" % (len(data["levels"]) - 1)
            worst = max(worst, max(times))
            print("%-22s %9.2f %9.2f  %-12s %9d" % (name, statistics.median(times), max(times), kind, len(body)))
        print("slowest answer %.2f ms (target <= 50 ms: %s)" % (worst, "met" if worst <= 50 else "missed"))
        hwm = status_kib(server.pid, "VmHWM") / 1024
        print("server memory: peak resident %.0f MiB, anonymous now %.0f MiB, file pages now %.0f MiB "
              "(target <= 256 MiB)" % (hwm, status_kib(server.pid, "RssAnon") / 1024,
                                       status_kib(server.pid, "RssFile") / 1024))
    finally:
        server.send_signal(2)
        server.wait(timeout=60)
        if not args.keep:
            os.remove(log)


if __name__ == "__main__":
    main()
