#!/usr/bin/python3
"""Speed of the Python package beside what a user would otherwise do, in one
run, printed as the table of python/README.md (not a test: nothing is
asserted; a target's column says met or missed).

  Writer.add         vs the C qvdjnl_writer_add_events on the same array (ctypes)
  create, add, close vs h5py's File and create_dataset of the same records
  log.read()         vs numpy.fromfile of the same file's bytes (the copy limit),
                     beside the library's read calls alone (where read() spends)
  log.view()         vs numpy.fromfile (when the package has view())
  log.to_pandas()    vs pandas.DataFrame of h5py's read of the same records,
                     and vs pandas.read_csv of `djnl dump --format csv` output
  dask read_logs     16 logs on a local cluster of 4 worker processes vs one process

Usage: /usr/bin/python3 bench/python_bench.py [--events N] [--logs-events N] [--dir DIR] [--build DIR]
Each figure is the best of --repeat runs (default 3; read_csv runs once).
h5py (Debian's python3-h5py) is for the comparison only: without it those
rows are left out. The files go to --dir (default build/python-bench) and
are removed at the end."""
import argparse
import ctypes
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


def c_add_events(path, events):
    """The C call alone on the caller's array, through ctypes, timed
    between its own create and close."""
    from qvdjnl import _library
    lib = _library.lib
    handle, stored = ctypes.c_void_p(), ctypes.c_size_t()
    if lib.qvdjnl_writer_create(_library.encode_path(path), ctypes.byref(handle)) != 0:
        raise RuntimeError("qvdjnl_writer_create failed for %s" % path)
    try:
        begin = time.perf_counter()
        status = lib.qvdjnl_writer_add_events(handle, events.ctypes.data, len(events), ctypes.byref(stored))
        elapsed = time.perf_counter() - begin
    finally:
        lib.qvdjnl_writer_close(handle)
    if status != 0 or stored.value != len(events):
        raise RuntimeError("qvdjnl_writer_add_events stored %d of %d" % (stored.value, len(events)))
    return elapsed


def package_add(path, events):
    """Writer.add alone, timed between its own create and close."""
    import qvdjnl
    with qvdjnl.create(path) as writer:
        begin = time.perf_counter()
        writer.add(events)
        return time.perf_counter() - begin


def race(repeat, *functions):
    """The best time of each function over `repeat` rounds, the functions
    taking turns within a round, so that the machine's load falls on all
    alike. A function that returns a number has timed itself."""
    times = [[] for _ in functions]
    for _ in range(repeat):
        for function, kept in zip(functions, times):
            begin = time.perf_counter()
            result = function()
            kept.append(result if type(result) is float else time.perf_counter() - begin)
    return [min(kept) for kept in times]


def c_reads(log, out):
    """The library's read calls alone, as read() makes them, into `out`."""
    from qvdjnl import _library, reader
    read = ctypes.c_size_t()
    for begin in range(0, len(out), reader._CHUNK):
        ask = min(reader._CHUNK, len(out) - begin)
        address = out.ctypes.data + begin * out.dtype.itemsize
        if _library.lib.qvdjnl_reader_read_events(log._live(), begin, ask, address, ctypes.byref(read)) != 0 \
                or read.value != ask:
            raise RuntimeError("qvdjnl_reader_read_events failed at %d" % begin)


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
    try:
        import h5py
    except ImportError:
        h5py = None
        print("h5py not installed: its rows are left out (Debian package python3-h5py)")

    args.dir.mkdir(parents=True, exist_ok=True)
    rows = []   # (measurement, package [s], baseline [s] or None, least speed ratio wanted or None)
    try:
        big = args.dir / "big.djnl"
        h5 = args.dir / "big.h5"
        events = synthetic(args.events, 1)
        n = args.events
        rows.append(("Writer.add vs the C add_events on the same array (ctypes), %d events" % n,
                     *race(args.repeat, lambda: package_add(big, events), lambda: c_add_events(big, events)), 0.9))
        if h5py is not None:
            def h5py_write():
                with h5py.File(h5, "w") as f:
                    f.create_dataset("events", data=events)
            rows.append(("create, Writer.add, close vs h5py File, create_dataset, close",
                         *race(args.repeat, lambda: write_log(big, events), h5py_write), 0.5))
        else:
            write_log(big, events)
        events = None   # its memory back before the reads
        size = big.stat().st_size

        with qvdjnl.open(big) as log:
            read, fromfile = race(args.repeat, log.read, lambda: np.fromfile(big, dtype=np.uint8))
            rows.append(("log.read() vs numpy.fromfile (%.0f MB)" % (size / 1e6), read, fromfile, 0.8))
            # Where read() spends: the library's calls alone, into a fresh
            # array (its pages faulted in as they are filled) and into one
            # whose pages are in memory already.
            warm = np.ones(n, qvdjnl.EVENT_DTYPE)
            fresh, in_memory = race(args.repeat, lambda: c_reads(log, np.empty(n, qvdjnl.EVENT_DTYPE)),
                                    lambda: c_reads(log, warm))
            warm = None
            rows.append(("the library's read calls into a fresh array vs numpy.fromfile", fresh, fromfile, None))
            rows.append(("the library's read calls into an array in memory vs numpy.fromfile", in_memory, fromfile,
                         None))
            if hasattr(log, "view"):
                view, fromfile_now = race(args.repeat, log.view, lambda: np.fromfile(big, dtype=np.uint8))
                rows.append(("log.view(), verified, vs numpy.fromfile", view, fromfile_now, 1.0))
            else:
                print("log.view(): not built")
            if h5py is not None:
                def h5py_frame():
                    with h5py.File(h5, "r") as f:
                        return pd.DataFrame(f["events"][()])
                to_pandas, h5py_read = race(args.repeat, log.to_pandas, h5py_frame)
                rows.append(("log.to_pandas() vs pandas.DataFrame of h5py's read", to_pandas, h5py_read, 2.0))
                h5.unlink()
            else:
                to_pandas, = race(args.repeat, log.to_pandas)
            # The columns pandas users hand over: every one checked, then copied into the records.
            frame = log.to_pandas()
            again = args.dir / "frame.djnl"
            rows.append(("Writer.add of the DataFrame of to_pandas() (each column checked, then copied)",
                         *race(args.repeat, lambda: package_add(again, frame)), None, None))
            frame = None
            again.unlink()

        csv = args.dir / "big.csv"
        subprocess.run([str(args.build / "bin" / "djnl"), "dump", str(big), "--format", "csv", "--output", str(csv)],
                       check=True)
        read_csv = best(1, lambda: pd.read_csv(csv))
        rows.append(("log.to_pandas() vs pandas.read_csv (%.0f MB CSV)" % (csv.stat().st_size / 1e6),
                     to_pandas, read_csv, None))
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
                                 None))
    finally:
        shutil.rmtree(args.dir, ignore_errors=True)

    print("| measurement | package [s] | baseline [s] | speed ratio | target |")
    print("|---|---|---|---|---|")
    for name, ours, baseline, wanted in rows:
        ratio = None if baseline is None else baseline / ours
        target = "-" if wanted is None else "%.1f x: %s" % (wanted, "met" if ratio >= wanted else "missed")
        print("| %s | %.3f | %s | %s | %s |" % (name, ours, "-" if baseline is None else "%.3f" % baseline,
                                               "-" if ratio is None else "%.2f x" % ratio, target))

if __name__ == "__main__":
    main()
