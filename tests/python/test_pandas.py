"""to_pandas against what `djnl dump --format csv` gives, read by pandas."""
import io

import numpy as np
import pandas as pd
import pytest

import qvdjnl
from conftest import DJNL, N, run, same_bits


def test_to_pandas_matches_the_tools_csv(formula_log):
    csv = pd.read_csv(io.BytesIO(run(DJNL, "dump", formula_log, "--format", "csv").stdout))
    with qvdjnl.open(formula_log) as log:
        frame = log.to_pandas()
    assert list(frame.columns) == qvdjnl.COLUMNS
    assert len(frame) == len(csv) == N
    assert frame["value_valid"].dtype == bool and frame["value_bool"].dtype == bool
    for name in qvdjnl.COLUMNS:
        if name == "value_double":
            assert same_bits(frame[name], csv[name].astype(np.float64)), name
        else:
            assert frame[name].tolist() == csv[name].tolist(), name
    assert frame.index.tolist() == csv["index"].tolist()


def test_to_pandas_of_a_range(formula_log):
    with qvdjnl.open(formula_log) as log:
        whole = log.to_pandas()
        part = log.to_pandas(250, 260)
    pd.testing.assert_frame_equal(part, whole.iloc[250:260].reset_index(drop=True))


def test_to_pandas_in_small_chunks_and_with_damage_left_out(formula_log, damaged_logs, monkeypatch):
    with qvdjnl.open(formula_log) as log:
        whole = log.to_pandas()
    monkeypatch.setattr(qvdjnl.reader, "_FRAME_CHUNK", 7)
    with qvdjnl.open(formula_log) as log:
        pd.testing.assert_frame_equal(log.to_pandas(3, N - 2), whole.iloc[3:N - 2].reset_index(drop=True))
    path, row = damaged_logs["mid"]
    with qvdjnl.open(path) as log:
        with pytest.warns(qvdjnl.DamagedRowsWarning, match="1 damaged row"):
            kept = log.to_pandas(damaged="skip")
    pd.testing.assert_frame_equal(kept, whole.drop(index=row).reset_index(drop=True))


def test_the_plain_pandas_path_gives_the_same_frame(formula_log, monkeypatch):
    # Without pandas' block interface the columns go through the DataFrame constructor.
    import pandas.core.internals.api as api
    with qvdjnl.open(formula_log) as log:
        whole = log.to_pandas()
        monkeypatch.delattr(api, "make_block")
        plain = log.to_pandas()
    pd.testing.assert_frame_equal(plain, whole)
