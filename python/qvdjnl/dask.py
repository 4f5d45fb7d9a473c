"""Many logs as one Dask DataFrame. Imported on its own (qvdjnl.dask), so
that `import qvdjnl` needs no Dask."""
import glob
import os
import warnings

import numpy as np
import pandas as pd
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
    in the frame. damaged is passed to Log.read ("raise" or "skip")."""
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
        return dd.from_pandas(meta, npartitions=1)
    divisions = [part[3] for part in parts] + [offset - 1]
    return dd.from_map(_read_part, parts, files=files, damaged=damaged, meta=meta, divisions=divisions,
                       enforce_metadata=False, label="read-logs")
