#!/usr/bin/python3
"""Speed of the Python package beside what a user would otherwise do, in one
run, printed as the README's table (not a test: nothing is asserted).

  log.read()         vs numpy.fromfile of the same file's bytes (the copy limit)
  log.to_pandas()    vs pandas.read_csv of `djnl dump --format csv` output
  dask read_logs     16 logs on a local cluster of 4 worker processes vs one process

Usage: /usr/bin/python3 bench/python_bench.py [--events N] [--logs-events N] [--dir DIR] [--build DIR]
Each figure is the best of --repeat runs (default 3; read_csv runs once).
The files go to --dir (default build/python-bench) and are removed at the end."""
import argparse
import os
import shutil
import subprocess
import sys
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]


def best(repeat, function):
    times = []
    for _ in range(repeat):
        begin = time.perf_counter()
        function()
        times.append(time.perf_counter() - begin)
    return min(times)


def synthetic(n, seed):
    """n events of four devices: commands, integer, double and duration signals."""
    import numpy as np
    import qvdjnl
    rng = np.random.default_rng(seed)
    a = np.zeros(n, qvdjnl.EVENT_DTYPE)
    i = np.arange(n, dtype=np.int64)
    a["time_ns"] = i * 1000 + rng.integers(0, 1000, n)
    a["device"] = i % 4
    kind = i % 4
    a["command"] = np.where(kind == 0, 7, -1)
    a["signal"] = np.where(kind == 0, -1, kind)
    a["value_valid"] = kind != 0
    a["value_type"] = np.where(kind == 0, -1, kind)
    a["value_int"] = np.where(kind == 1, rng.integers(-10**6, 10**6, n), 0)
    a["value_double"] = np.where(kind == 2, rng.normal(20.0, 2.0, n), 0.0)
    a["value_duration_ns"] = np.where(kind == 3, rng.integers(0, 10**9, n), -1)
    return a


def write_log(path, events):
    import qvdjnl
    with qvdjnl.create(path) as writer:
        writer.add(events)
        writer.sample_rate = 1000.0


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--events", type=int, default=10_000_000)
    parser.add_argument("--logs-events", type=int, default=5_000_000, help="events in each of the 16 logs")
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--dir", type=Path, default=ROOT / "build" / "python-bench")
    parser.add_argument("--build", type=Path, default=ROOT / "build" / "linux")
    args = parser.parse_args()

    os.environ.setdefault("QVDJNL_LIBRARY", str(args.build / "lib" / "libQVDjnl.so"))
    os.environ["PYTHONPATH"] = os.pathsep.join(filter(None, [str(ROOT / "python"), os.environ.get("PYTHONPATH")]))
    sys.path.insert(0, str(ROOT / "python"))
    import numpy as np
    import pandas as pd
    import qvdjnl
    import qvdjnl.dask
    import dask
    import distributed

    args.dir.mkdir(parents=True, exist_ok=True)
    rows = []
    try:
        big = args.dir / "big.djnl"
        events = synthetic(args.events, 1)
        write = best(1, lambda: write_log(big, events))
        rows.append(("Writer.add, %d events" % args.events, write, None, None))
        del events
        size = big.stat().st_size

        with qvdjnl.open(big) as log:
            read = best(args.repeat, log.read)
            fromfile = best(args.repeat, lambda: np.fromfile(big, dtype=np.uint8))
            rows.append(("log.read() vs numpy.fromfile (%.0f MB)" % (size / 1e6), read, fromfile, fromfile / read))
            to_pandas = best(args.repeat, log.to_pandas)

        csv = args.dir / "big.csv"
        subprocess.run([str(args.build / "bin" / "djnl"), "dump", str(big), "--format", "csv", "--output", str(csv)],
                       check=True)
        read_csv = best(1, lambda: pd.read_csv(csv))
        rows.append(("log.to_pandas() vs pandas.read_csv (%.0f MB CSV)" % (csv.stat().st_size / 1e6),
                     to_pandas, read_csv, read_csv / to_pandas))
        csv.unlink()
        big.unlink()

        paths = []
        for k in range(16):
            paths.append(args.dir / ("log%02d.djnl" % k))
            write_log(paths[-1], synthetic(args.logs_events, 100 + k))

        runs = iter(range(1_000_000))

        def frame():
            # A fresh key each run: the cluster would hand back a result it still holds.
            whole = qvdjnl.dask.read_logs(paths, rows_per_partition=1_000_000)
            return whole.map_partitions(lambda part, run: part, next(runs), meta=whole._meta)

        analyses = [("sum of value_double", lambda: frame()["value_double"].sum()),
                    ("mean value_double by device", lambda: frame().groupby("device")["value_double"].mean())]
        single = {name: best(args.repeat, lambda: make().compute(scheduler="synchronous"))
                  for name, make in analyses}
        # Distributed starts its workers with MALLOC_TRIM_THRESHOLD_=65536, so
        # every partition's arrays come from fresh pages, which the kernel
        # zeroes first, a cost that grows less than linearly with processes.
        # Run once with that default and once with glibc keeping freed memory.
        keep = {"MALLOC_TRIM_THRESHOLD_": str(1 << 34), "MALLOC_MMAP_THRESHOLD_": str(1 << 32)}
        for setting, environ in (("default", {}), ("malloc keeps freed memory", keep)):
            with dask.config.set({"distributed.nanny.pre-spawn-environ": environ}), \
                    distributed.LocalCluster(n_workers=4, threads_per_worker=1, processes=True,
                                             dashboard_address=None) as cluster, distributed.Client(cluster) as client:
                client.compute(analyses[0][1]()).result()   # workers warm: imports and library loaded
                for name, make in analyses:
                    cluster_time = best(args.repeat, lambda: client.compute(make()).result())
                    rows.append(("read_logs, 16 x %d events, %s: 4 workers (%s) vs 1 process"
                                 % (args.logs_events, name, setting), cluster_time, single[name],
                                 single[name] / cluster_time))
    finally:
        shutil.rmtree(args.dir, ignore_errors=True)

    print("| measurement | package [s] | baseline [s] | speed ratio |")
    print("|---|---|---|---|")
    for name, ours, baseline, ratio in rows:
        print("| %s | %.3f | %s | %s |" % (name, ours, "-" if baseline is None else "%.3f" % baseline,
                                          "-" if ratio is None else "%.2f x" % ratio))


if __name__ == "__main__":
    main()
