#!/usr/bin/env python3
"""Prints the table of a qv_bench run (--benchmark_format=json output).

Usage: report.py RESULTS.json [MORE_RESULTS.json ...]

Every figure of the first file is shown with its speed ratio to the raw
limit and to SQLite measured in the same run: ratio = our rate / their rate
(for times: their time / our time), so above 1 is faster. The targets of
the suite follow, each marked met or missed. Last comes the spread: for the
figures the targets rest on, the lowest and highest repetition over all the
files given, and each file's median. Nothing here fails a run: speed is
reported, not asserted.
"""

import json
import re
import sys

MIB = 1024.0 * 1024.0


def load(path):
    with open(path, encoding="utf-8") as f:
        data = json.load(f)
    runs = {}
    medians = {}
    repetitions = {}  # every single run of a benchmark, for the spread
    errors = []
    for b in data.get("benchmarks", []):
        # With --benchmark_repetitions the median of the repetitions stands
        # for the benchmark; a single run stands for itself.
        is_median = b.get("run_type") == "aggregate" and b.get("aggregate_name") == "median"
        if b.get("run_type", "iteration") != "iteration" and not is_median:
            continue
        name = b.get("run_name", b["name"]) if is_median else b["name"]
        if b.get("error_occurred"):
            errors.append((name, b.get("error_message", "")))
            continue
        family = name.split("/")[0]
        args = dict((k, int(v)) for k, v in re.findall(r"/([a-z]+):(\d+)", name) if k != "iterations")
        scale = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}[b.get("time_unit", "ns")]
        run = {
            "seconds": b["real_time"] * scale,  # per iteration
            "rate": b.get("items_per_second"),
            "bytes_per_event": b.get("file_bytes_per_event"),
            "peak_mib": b.get("peak_rss_growth_MiB"),
        }
        key = (family, tuple(sorted(args.items())))
        (medians if is_median else runs)[key] = run
        if not is_median:
            repetitions.setdefault(key, []).append(run)
    runs.update(medians)
    return data.get("context", {}), runs, errors, repetitions


def find(runs, family, **args):
    return runs.get((family, tuple(sorted(args.items()))))


def sizes(runs, family, key="events"):
    return sorted({dict(a)[key] for (f, a) in runs if f == family and key in dict(a)})


def fmt_rate(r):
    if r is None:
        return "-"
    for unit, div in (("G", 1e9), ("M", 1e6), ("k", 1e3)):
        if r >= div:
            return "%.3g %s/s" % (r / div, unit)
    return "%.3g /s" % r


def fmt_time(s):
    if s is None:
        return "-"
    for unit, mul in (("s", 1.0), ("ms", 1e3), ("us", 1e6)):
        if s >= 1.0 / mul:
            return "%.3g %s" % (s * mul, unit)
    return "%.3g ns" % (s * 1e9)


def ratio(a, b):
    if a is None or b is None or b == 0:
        return "-"
    v = a / b
    return ("%.2f x" if v >= 0.1 else "%.2g x") % v


def num(v, digits=2):
    return "-" if v is None else ("%.*f" % (digits, v))


def table(title, header, rows):
    print("\n### " + title + "\n")
    print("| " + " | ".join(header) + " |")
    print("|" + "|".join("---" for _ in header) + "|")
    for row in rows:
        print("| " + " | ".join(row) + " |")


def rate_of(run):
    return None if run is None else run["rate"]


def main():
    if len(sys.argv) < 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    context, runs, errors, _ = load(sys.argv[1])
    others = [load(path) for path in sys.argv[2:]]
    print("qv_bench: scale %s, build %s, %s CPUs at %s MHz, %s"
          % (context.get("qv_scale", "?"), context.get("qv_build", "?"), context.get("num_cpus", "?"),
             context.get("mhz_per_cpu", "?"), context.get("date", "")))

    appenders = [("BM_AddEvent", "log AddEvent"), ("BM_RawMappedAppend", "raw mapped append (limit)"),
                 ("BM_FwriteAppend", "buffered fwrite"), ("BM_PwriteAppend", "one pwrite per event"),
                 ("BM_SqliteInsert", "SQLite, one transaction")]
    rows = []
    for n in sizes(runs, "BM_AddEvent") or sizes(runs, "BM_RawMappedAppend"):
        raw = rate_of(find(runs, "BM_RawMappedAppend", events=n))
        sql = rate_of(find(runs, "BM_SqliteInsert", events=n))
        entries = [(label, find(runs, fam, events=n)) for fam, label in appenders]
        for b in sizes(runs, "BM_AddEvents", "batch"):
            entries.insert(1, ("log AddEvents, batch %d" % b, find(runs, "BM_AddEvents", events=n, batch=b)))
        for label, run in entries:
            if run is None:
                continue
            rows.append(["%d" % n, label, fmt_rate(run["rate"]), ratio(run["rate"], raw), ratio(run["rate"], sql),
                         num(run["bytes_per_event"])])
    table("Append (events per second)", ["events", "what", "rate", "vs raw", "vs SQLite", "file bytes/event"], rows)

    rows = []
    for mode, ours, raw_f, sql_f in (("sequential", "BM_GetEventSequential", "BM_RawMappedReadSequential",
                                      "BM_SqliteScan"),
                                     ("random", "BM_GetEventRandom", "BM_RawMappedReadRandom",
                                      "BM_SqliteSelectRandom")):
        for (fam, args), run in sorted(runs.items()):
            if fam not in (ours, raw_f, sql_f):
                continue
            raw = rate_of(runs.get((raw_f, args)))
            sql = rate_of(runs.get((sql_f, args)))
            label = {ours: "log GetEvent", raw_f: "raw mapped (limit)", sql_f: "SQLite"}[fam]
            if fam == sql_f:
                label += " cursor scan" if mode == "sequential" else " SELECT by rowid"
            desc = ", ".join("%s %d" % kv for kv in args)
            rows.append([mode, desc, label, fmt_rate(run["rate"]), ratio(run["rate"], raw), ratio(run["rate"], sql)])
    for (fam, args), run in sorted(runs.items()):
        if fam != "BM_GetEventsSequential":
            continue
        plain = tuple(kv for kv in args if kv[0] != "batch")
        raw = rate_of(runs.get(("BM_RawMappedReadSequential", plain)))
        sql = rate_of(runs.get(("BM_SqliteScan", plain)))
        rows.append(["sequential", ", ".join("%s %d" % kv for kv in plain),
                     "log GetEvents, %d per call" % dict(args)["batch"], fmt_rate(run["rate"]), ratio(run["rate"], raw),
                     ratio(run["rate"], sql)])
    rows.sort(key=lambda r: (r[0] != "sequential", r[1], 0 if r[2].startswith("log") else 1, r[2]))
    table("Read (events per second)", ["order", "log", "what", "rate", "vs raw", "vs SQLite"], rows)

    rows = []
    for n in sizes(runs, "BM_Open") or sizes(runs, "BM_RawMappedOpen"):
        raw = find(runs, "BM_RawMappedOpen", events=n)
        sql = find(runs, "BM_SqliteOpen", events=n)
        for fam, label in (("BM_Open", "log"), ("BM_RawMappedOpen", "raw mapped"), ("BM_SqliteOpen", "SQLite")):
            run = find(runs, fam, events=n)
            if run is None:
                continue
            rows.append(["%d" % n, label, fmt_time(run["seconds"]),
                         ratio(raw["seconds"] if raw else None, run["seconds"]),
                         ratio(sql["seconds"] if sql else None, run["seconds"])])
    table("Open until the last row is read (time per open)", ["events", "what", "time", "vs raw", "vs SQLite"], rows)

    add1 = find(runs, "BM_AddEvent", events=(sizes(runs, "BM_AddEvent") or [0])[0])
    per_add = (1.0 / add1["rate"]) if add1 and add1["rate"] else None
    rows = []
    raw_c = find(runs, "BM_RawMappedCreateDestroy")
    sql_c = find(runs, "BM_SqliteCreateDestroy")
    for fam, label in (("BM_CreateDestroy", "log: create and destroy an empty log"),
                       ("BM_RawMappedCreateDestroy", "raw mapped: create and close"),
                       ("BM_SqliteCreateDestroy", "SQLite: create table and close"),
                       ("BM_SetDevicesInfo", "log: SetDevicesInfo, 1024 entries"),
                       ("BM_GetDevicesInfo", "log: GetDevicesInfo, 1024 entries")):
        run = find(runs, fam)
        if run is None:
            continue
        in_adds = "%.0f" % (run["seconds"] / per_add) if per_add else "-"
        is_create = "CreateDestroy" in fam
        rows.append([label, fmt_time(run["seconds"]), in_adds,
                     ratio(raw_c["seconds"], run["seconds"]) if is_create and raw_c else "-",
                     ratio(sql_c["seconds"], run["seconds"]) if is_create and sql_c else "-"])
    table("File-wide operations (time per call)", ["what", "time", "in AddEvent calls", "vs raw", "vs SQLite"], rows)

    rows = []
    for fam, label in (("BM_AddEvent_PeakMemory", "log"), ("BM_RawMappedAppend_PeakMemory", "raw mapped, whole file"),
                       ("BM_FwriteAppend_PeakMemory", "buffered fwrite"),
                       ("BM_SqliteInsert_PeakMemory", "SQLite, one transaction")):
        for n in sizes(runs, fam):
            run = find(runs, fam, events=n)
            rows.append(["%d" % n, label, num(run["peak_mib"], 1), fmt_rate(run["rate"]), num(run["bytes_per_event"])])
    table("Writer in a process of its own", ["events", "writer", "peak RSS growth MiB", "rate", "file bytes/event"],
          rows)

    rows = []
    for fam, label in (("BM_GetEvents_PeakMemory", "log, GetEvents in blocks of 4096"),
                       ("BM_RawMappedRead_PeakMemory", "raw mapped, whole file")):
        for n in sizes(runs, fam):
            run = find(runs, fam, events=n)
            rows.append(["%d" % n, label, num(run["peak_mib"], 1), fmt_rate(run["rate"])])
    table("Reader scanning the whole file in a process of its own", ["events", "reader", "peak RSS growth MiB", "rate"],
          rows)

    targets = []

    def target(text, value, ok):
        targets.append([text, value, "-" if ok is None else ("met" if ok else "MISSED")])

    for n in sizes(runs, "BM_AddEvent"):
        ours = rate_of(find(runs, "BM_AddEvent", events=n))
        raw = rate_of(find(runs, "BM_RawMappedAppend", events=n))
        sql = rate_of(find(runs, "BM_SqliteInsert", events=n))
        if ours and raw:
            target("AddEvent >= 0.6 x raw mapped append (%d)" % n, ratio(ours, raw), ours >= 0.6 * raw)
        if ours and sql:
            target("AddEvent >= 10 x SQLite insert (%d)" % n, ratio(ours, sql), ours >= 10 * sql)
    for ours_f, raw_f, factor, text in (("BM_GetEventRandom", "BM_RawMappedReadRandom", 0.5, "random"),
                                        ("BM_GetEventSequential", "BM_RawMappedReadSequential", 0.4, "sequential")):
        for (fam, args), run in sorted(runs.items()):
            if fam != ours_f:
                continue
            raw = rate_of(runs.get((raw_f, args)))
            if raw:
                target("GetEvent %s >= %.1f x raw mapped (%d)" % (text, factor, dict(args)["events"]),
                       ratio(run["rate"], raw), run["rate"] >= factor * raw)
    open_sizes = sizes(runs, "BM_Open")
    if len(open_sizes) >= 2:
        small = find(runs, "BM_Open", events=open_sizes[0])["seconds"]
        big = find(runs, "BM_Open", events=open_sizes[-1])["seconds"]
        target("open %d events <= 2 x open %d events" % (open_sizes[-1], open_sizes[0]),
               "%.2f x the time" % (big / small), big <= 2 * small)
        sql = find(runs, "BM_SqliteOpen", events=open_sizes[-1])
        if sql:
            target("open %d events no slower than SQLite" % open_sizes[-1],
                   "%.2f x SQLite's time" % (big / sql["seconds"]), big <= sql["seconds"])
    for fam, what in (("BM_AddEvent", "AddEvent"), ("BM_AddEvent_PeakMemory", "writer process")):
        for n in sizes(runs, fam):
            bpe = find(runs, fam, events=n)["bytes_per_event"]
            if bpe is not None and n >= 1000000:
                target("file <= 1.10 x 50 bytes per event (%s, %d)" % (what, n), "%.2f bytes" % bpe, bpe <= 55.0)
    for n in sizes(runs, "BM_AddEvent_PeakMemory"):
        mib = find(runs, "BM_AddEvent_PeakMemory", events=n)["peak_mib"]
        target("writer peak memory grows < 64 MiB (%d events)" % n, "%.1f MiB" % mib, mib < 64.0)
    for n in sizes(runs, "BM_GetEvents_PeakMemory"):
        mib = find(runs, "BM_GetEvents_PeakMemory", events=n)["peak_mib"]
        target("reader peak memory growth, GetEvents scan (%d events)" % n, "%.1f MiB" % mib, None)
    create = find(runs, "BM_CreateDestroy")
    if create and per_add:
        calls = create["seconds"] / per_add
        target("create + destroy < 10,000 AddEvent calls", "%.0f calls" % calls, calls < 10000)
    table("Targets", ["target", "measured", "status"], targets)

    # The spread behind the figures: every repetition of every file given.
    spread = [("BM_AddEvent", "log AddEvent"), ("BM_AddEvents", "log AddEvents"),
              ("BM_RawMappedAppend", "raw mapped append"), ("BM_GetEventSequential", "log GetEvent, sequential"),
              ("BM_GetEventsSequential", "log GetEvents"), ("BM_RawMappedReadSequential", "raw mapped read, sequential"),
              ("BM_GetEventRandom", "log GetEvent, random"), ("BM_RawMappedReadRandom", "raw mapped read, random"),
              ("BM_Open", "log open"), ("BM_CreateDestroy", "log create + destroy"),
              ("BM_AddEvent_PeakMemory", "log writer process"), ("BM_GetEvents_PeakMemory", "log reader process")]
    all_runs = [(runs, load(sys.argv[1])[3])] + [(o[1], o[3]) for o in others]
    rows = []
    for fam, label in spread:
        for key in sorted(k for k in runs if k[0] == fam):
            reps = [r for _, rep_runs in all_runs for r in rep_runs.get(key, [])]
            if not reps:
                continue
            by_time = rate_of(reps[0]) is None or fam in ("BM_Open", "BM_CreateDestroy")
            values = [r["seconds"] if by_time else r["rate"] for r in reps]
            show = fmt_time if by_time else fmt_rate
            meds = [m.get(key) for m, _ in all_runs]
            rows.append([label, ", ".join("%s %d" % kv for kv in key[1]), "%d" % len(values),
                         "%s .. %s" % (show(min(values)), show(max(values))),
                         " / ".join("-" if m is None else show(m["seconds"] if by_time else m["rate"]) for m in meds)])
    table("Spread over %d file(s) of results" % len(all_runs),
          ["what", "arguments", "repetitions", "lowest .. highest", "median of each file"], rows)

    if errors:
        print("benchmarks that failed:", file=sys.stderr)
        for name, msg in errors:
            print("  %s: %s" % (name, msg), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
