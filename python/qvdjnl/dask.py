"""Many logs as one Dask DataFrame. Imported on its own (qvdjnl.dask), so
that `import qvdjnl` needs no Dask."""
import glob
import os
import warnings

import numpy as np
import pandas as pd
import dask
import dask.dataframe as dd

import qvdjnl
from .events import FrameColumns

_DEFAULT_ROWS = 1_000_000


def _paths(paths_or_glob):
    if isinstance(paths_or_glob, (str, os.PathLike)):
        pattern = os.fspath(paths_or_glob)
        paths = sorted(glob.glob(pattern))
        if not paths:
            if glob.has_magic(pattern):
                raise FileNotFoundError("no log matches %r" % pattern)
            paths = [pattern]   # a single path: open() says why it cannot be read
        return paths
    return [os.fspath(p) for p in paths_or_glob]


def _file_column(files, number, length):
    """The `file` column: a categorical of every log's path (a code per row, not a string)."""
    return pd.Categorical.from_codes(np.full(length, number, dtype=np.int32), categories=files)


def _meta(files):
    frame = FrameColumns(0, with_index=True).frame()
    frame.insert(0, "file", _file_column(files, 0, 0))
    return frame


def _read_part(part, files, damaged):
    """One partition: rows [start, stop) of log files[number], read there and
    only those; `base` is the frame index of row `start`."""
    number, start, stop, base = part
    path = files[number]
    with qvdjnl.open(path) as log:
        frame, skipped = log.frame_rows(start, stop, damaged=damaged, with_index=True)
    parts = []
    if skipped:
        parts.append("%d damaged row(s) left out, first %d" % (len(skipped), skipped[0]))
    if skipped.lost_end is not None:
        parts.append(skipped.lost_end)   # a log cut short: the count it was closed with and what remains
    if parts:
        warnings.warn(qvdjnl.DamagedRowsWarning("%r: %s" % (path, "; ".join(parts))))
    if skipped:
        frame.index = pd.Index(base - start + frame["index"].to_numpy())
    else:
        frame.index = pd.RangeIndex(base, base + len(frame))
    frame.insert(0, "file", _file_column(files, number, len(frame)))
    return frame


def read_logs(paths_or_glob, rows_per_partition=_DEFAULT_ROWS, damaged="raise"):
    """A dask DataFrame of the events of every log: columns `file` (the
    log's path, a categorical of all the paths), `index` (the event's index in its log), then those of
    Log.to_pandas. Each partition is a range of at most rows_per_partition
    rows of one log, so one long log is read in parallel too; the frame's
    own index is the running row number over all logs (divisions known).
    The logs' lengths are taken now: rows a live writer adds later are not
    in the frame. damaged is passed to Log.read ("raise" or "skip"); with
    "skip", skipped_rows(frame) tells the client which rows of which logs
    were left out (the workers' warnings stay in their processes)."""
    if rows_per_partition < 1:
        raise ValueError("rows_per_partition is at least 1")
    if damaged not in ("raise", "skip"):
        raise ValueError('damaged is "raise" or "skip", not %r' % (damaged,))
    files = _paths(paths_or_glob)
    if len(set(files)) < len(files):
        raise ValueError("a log is named twice")
    parts = []
    offset = 0
    for number, path in enumerate(files):
        with qvdjnl.open(path) as log:
            count = len(log)
        for start in range(0, count, rows_per_partition):
            stop = min(start + rows_per_partition, count)
            parts.append((number, start, stop, offset + start))
        offset += count
    meta = _meta(files)
    if not parts:
        frame = dd.from_pandas(meta, npartitions=1)
    else:
        divisions = [part[3] for part in parts] + [offset - 1]
        frame = dd.from_map(_read_part, parts, files=files, damaged=damaged, meta=meta, divisions=divisions,
                            enforce_metadata=False, label="read-logs")
    # The plan, for skipped_rows: which rows of which log each partition was asked for.
    frame._qvdjnl_plan = (files, parts)
    return frame


_RUNS_META = pd.DataFrame({"number": np.zeros(0, np.int64), "first": np.zeros(0, np.int64),
                           "stop": np.zeros(0, np.int64)})


def _missing_runs(indices, parts, partition_info=None):
    """The runs [first, stop) of rows a partition was asked for and lacks,
    with the number of its log."""
    number, start, stop, _ = parts[partition_info["number"]]
    missing = np.setdiff1d(np.arange(start, stop, dtype=np.int64), indices.to_numpy(np.int64))
    breaks = np.flatnonzero(np.diff(missing) != 1) + 1
    firsts = np.concatenate([missing[:1], missing[breaks]])
    stops = np.concatenate([missing[breaks - 1], missing[-1:]]) + 1
    return pd.DataFrame({"number": np.full(len(firsts), number, np.int64), "first": firsts, "stop": stops})


def _by_file(runs, files):
    skipped = {path: qvdjnl.SkippedRows() for path in files}
    for number, first, stop in runs.sort_values(["number", "first"]).itertuples(index=False):
        skipped[files[number]].add(int(first), int(stop))
    return skipped


def skipped_rows(frame):
    """The rows read_logs(..., damaged="skip") left out, as a dask Delayed:
    computed (skipped_rows(frame).compute(), or client.compute(...).result())
    it is {path: qvdjnl.SkippedRows} for every log of the frame, empty for a
    log that lost none. `frame` is the frame read_logs returned (not one
    derived from it, nor its persist()): each partition's `index` column is
    compared with the rows it was asked for. Computed with the frame in one
    call (client.compute([frame, skipped])) the logs are read once; on its
    own it reads them again. Rows a log lost at
    its end (a cleanly closed log cut short) were never asked for and are not
    listed; the worker's DamagedRowsWarning names them."""
    plan = getattr(frame, "_qvdjnl_plan", None)
    if plan is None:
        raise ValueError("skipped_rows takes a frame that qvdjnl.dask.read_logs returned")
    files, parts = plan
    if not parts:
        return dask.delayed(_by_file)(_RUNS_META, files)
    runs = frame["index"].map_partitions(_missing_runs, parts, meta=_RUNS_META, enforce_metadata=False)
    return dask.delayed(_by_file)(runs, files)
