"""qvdjnl.dask.read_logs on a real local cluster of worker processes."""
import os

import numpy as np
import pandas as pd
import pytest

import qvdjnl
import qvdjnl.dask
from conftest import N, time_offset, write_formula_log

# scripts/deps.sh installs it; only outside CI may its absence skip the module.
if os.environ.get("CI", "").lower() in ("", "0", "false", "no", "off"):
    distributed = pytest.importorskip("distributed")
else:
    import distributed

SIZES = [700, 0, 1, 2345]


@pytest.fixture(scope="module")
def client():
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True, dashboard_address=None,
                                  silence_logs=40) as cluster, distributed.Client(cluster) as client:
        yield client


@pytest.fixture(scope="module")
def logs(tmp_path_factory):
    folder = tmp_path_factory.mktemp("many")
    return [write_formula_log(folder / ("log%d.djnl" % i), n) for i, n in enumerate(SIZES)]


def expected_frame(paths):
    frames = []
    for path in paths:
        with qvdjnl.open(path) as log:
            frame = log.to_pandas()
        frame.insert(0, "index", np.arange(len(frame), dtype=np.int64))
        frame.insert(0, "file", str(path))
        frames.append(frame)
    return pd.concat(frames, ignore_index=True)


def test_many_logs_in_row_range_partitions(client, logs):
    frame = qvdjnl.dask.read_logs(logs, rows_per_partition=300)
    # 700 rows: 3 partitions, 0 rows: none, 1 row: 1, 2345 rows: 8.
    assert frame.npartitions == 3 + 0 + 1 + 8
    assert frame.known_divisions
    assert list(frame.columns) == ["file", "index"] + qvdjnl.COLUMNS
    got = client.compute(frame).result()
    assert list(got["file"].cat.categories) == [str(path) for path in logs]
    got["file"] = got["file"].astype(str)
    want = expected_frame(logs)
    pd.testing.assert_frame_equal(got.reset_index(drop=True), want, check_dtype=False)
    assert got.index.tolist() == list(range(sum(SIZES)))
    assert got["value_valid"].dtype == bool
    # Work spread over both workers' processes.
    assert len(client.scheduler_info()["workers"]) == 2


def test_a_glob_and_a_computation_on_the_cluster(client, logs):
    folder = logs[0].parent
    frame = qvdjnl.dask.read_logs(str(folder / "log*.djnl"), rows_per_partition=1000)
    per_file = client.compute(frame.groupby("file")["index"].count()).result()
    assert {name: int(count) for name, count in per_file.items() if count} == {
        str(path): n for path, n in zip(logs, SIZES) if n}


def test_a_partition_reads_only_its_rows(client, damaged_logs):
    # Row 200 of this log is damaged: the partitions before it read, the one
    # holding it raises, the one after it reads.
    path, row = damaged_logs["mid"]
    frame = qvdjnl.dask.read_logs([path], rows_per_partition=100)
    assert client.compute(frame.get_partition(1)).result()["index"].tolist() == list(range(100, 200))
    assert client.compute(frame.get_partition(3)).result()["index"].tolist() == list(range(300, 400))
    with pytest.raises(qvdjnl.DamagedLogError) as raised:
        client.compute(frame.get_partition(2)).result()
    assert raised.value.row == row
    skipped = client.compute(qvdjnl.dask.read_logs([path], rows_per_partition=100, damaged="skip")).result()
    assert skipped["index"].tolist() == [i for i in range(600) if i != row]


def test_no_rows_and_no_match(tmp_path):
    empty = write_formula_log(tmp_path / "empty.djnl", 0)
    frame = qvdjnl.dask.read_logs([empty])
    assert list(frame.columns) == ["file", "index"] + qvdjnl.COLUMNS
    assert len(frame.compute()) == 0
    with pytest.raises(FileNotFoundError):
        qvdjnl.dask.read_logs(str(tmp_path / "none-*.djnl"))
    with pytest.raises(FileNotFoundError):
        qvdjnl.dask.read_logs([tmp_path / "missing.djnl"])


def test_a_partition_at_the_end_of_a_log_cut_short_says_how_many_rows_it_was_closed_with(damaged_logs):
    # Run in this process, where its warning can be seen: the part that
    # reaches the end of a cleanly closed log cut inside row 250.
    path, row = damaged_logs["cut"]
    with qvdjnl.open(path) as log:
        assert len(log) == row
    with pytest.warns(qvdjnl.DamagedRowsWarning, match=r"file ends early: closed with \d+ row\(s\), %d remain" % row):
        frame = qvdjnl.dask._read_part((0, 200, row, 200), [str(path)], "skip")
    assert frame["index"].tolist() == list(range(200, row))


def test_the_client_learns_which_rows_were_skipped(client, formula_log, damaged_logs, tmp_path):
    # A log whose rows [300, 400) are all damaged: a partition of it reads empty.
    data = bytearray(formula_log.read_bytes())
    for row in range(300, 400):
        data[time_offset(bytes(data), row) + 2] ^= 0x01
    stretch = tmp_path / "stretch.djnl"
    stretch.write_bytes(bytes(data))
    paths = [damaged_logs["mid"][0], formula_log, stretch, damaged_logs["last"][0]]
    want = {str(paths[0]): [200], str(formula_log): [], str(stretch): list(range(300, 400)), str(paths[3]): [N - 1]}
    for rows_per_partition in (100, 1000, 7):
        frame = qvdjnl.dask.read_logs(paths, rows_per_partition=rows_per_partition, damaged="skip")
        got, skipped = client.compute([frame, qvdjnl.dask.skipped_rows(frame)], sync=True)
        assert {path: list(rows) for path, rows in skipped.items()} == want
        assert all(isinstance(rows, qvdjnl.SkippedRows) for rows in skipped.values())
        # The frame holds exactly the rows not listed.
        got["file"] = got["file"].astype(str)
        for path, rows in want.items():
            assert got[got["file"] == path]["index"].tolist() == [i for i in range(N) if i not in rows]
    assert qvdjnl.dask.skipped_rows(frame).compute()[str(stretch)].runs == [(300, 400)]
    # Read without damage, nothing is listed; no partition at all, neither.
    sound = qvdjnl.dask.read_logs([formula_log], rows_per_partition=100, damaged="skip")
    assert {path: len(rows) for path, rows in qvdjnl.dask.skipped_rows(sound).compute().items()} == {
        str(formula_log): 0}
    empty = write_formula_log(tmp_path / "empty.djnl", 0)
    assert {p: list(r) for p, r in qvdjnl.dask.skipped_rows(qvdjnl.dask.read_logs([empty])).compute().items()} == {
        str(empty): []}
    with pytest.raises(ValueError, match="read_logs"):
        qvdjnl.dask.skipped_rows(frame[frame.device == 1])
