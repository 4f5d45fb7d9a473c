"""Input that the C interface cannot see for what it is: a NUL inside a
path, and values that an event's field cannot hold exactly."""
import os
import pathlib

import numpy as np
import pandas as pd
import pytest

import qvdjnl

INT64_MAX, INT64_MIN = 2**63 - 1, -2**63


@pytest.mark.parametrize("spell", [str, os.fsencode, pathlib.Path], ids=["str", "bytes", "path-like"])
def test_a_nul_in_the_path_is_refused(tmp_path, formula_log, spell):
    keep = tmp_path / "keep"
    keep.write_bytes(formula_log.read_bytes())
    before = keep.read_bytes()
    for call, rest in [(qvdjnl.open, "\0rest.djnl"), (qvdjnl.create, "\0.new")]:
        with pytest.raises(ValueError, match="null"):
            call(spell(str(keep) + rest))
    assert keep.read_bytes() == before   # the create did not empty the file before the NUL


def _values(column, values, dtype):
    return {column: np.array(values, dtype)}


# column, values, their type, the row refused (None: stored unchanged).
CASES = [
    ("value_int", [0, INT64_MAX], np.uint64, None),
    ("value_int", [0, 1, 2**63], np.uint64, 2),
    ("value_int", [2**64 - 1], np.uint64, 0),
    ("value_int", [INT64_MIN, INT64_MAX], np.int64, None),
    ("time_ns", [5, 2**63 + 7], np.uint64, 1),
    ("value_duration_ns", [2**63], np.uint64, 0),
    ("device", [2**31 - 1, -2**31], np.int64, None),
    ("device", [0, 2**31], np.int64, 1),
    ("command", [-2**31 - 1], np.int64, 0),
    ("signal", [2**32 - 1], np.uint32, 0),
    ("value_type", [2**31 - 1], np.uint32, None),
    ("value_double", [2**53, -2**53, 2**60, INT64_MIN], np.int64, None),
    ("value_double", [1, 2**53 + 1], np.int64, 1),
    ("value_double", [-(2**53) - 1], np.int64, 0),
    ("value_double", [2**64 - 1], np.uint64, 0),
    ("value_double", [2**63], np.uint64, None),
]


@pytest.mark.parametrize("column, values, dtype, refused", CASES)
def test_values_a_field_cannot_hold_are_refused(tmp_path, column, values, dtype, refused):
    path = tmp_path / "values.djnl"
    data = _values(column, values, dtype)
    with qvdjnl.create(path) as writer:
        if refused is None:
            assert writer.add(data) == len(values)
        else:
            with pytest.raises(ValueError) as raised:
                writer.add(data)
            assert str(raised.value).startswith("%s: row %d holds %d" % (column, refused, values[refused]))
    with qvdjnl.open(path) as log:
        read = log.read()
    if refused is None:
        # Exactly what was given, compared as Python integers.
        assert [int(v) if column != "value_double" else v for v in read[column]] == \
            [int(v) if column != "value_double" else float(v) for v in values]
    else:
        assert len(read) == 0   # nothing of a refused call is stored


def test_a_refused_row_is_named_in_the_callers_rows_and_nothing_of_the_call_is_stored(tmp_path):
    # Far into a large call: one add() is one batch, so the rows before the
    # refused one are not stored either.
    values = np.zeros(200000, np.uint64)
    values[150001] = 2**63
    with qvdjnl.create(tmp_path / "late.djnl") as writer:
        with pytest.raises(ValueError, match=r"^value_int: row 150001 holds 9223372036854775808, outside int64"):
            writer.add(pd.DataFrame({"value_int": values}))
    with qvdjnl.open(tmp_path / "late.djnl") as log:
        assert len(log) == 0


@pytest.mark.parametrize("values, error", [
    ([1.5], TypeError),
    ([float("nan")], TypeError),
    ([float("inf")], TypeError),
])
def test_floats_are_no_integers(tmp_path, values, error):
    with qvdjnl.create(tmp_path / "float.djnl") as writer:
        with pytest.raises(error, match="device"):
            writer.add({"device": np.array(values)})


# Columns as pandas users make them, and the values a log then holds.
ACCEPTED = [
    ("device", pd.Series([1.0, -1.0, 2.0**31 - 1, -2.0**31]), [1, -1, 2**31 - 1, -2**31]),
    ("value_int", pd.Series([2.0**62, -2.0**63, 0.0, 3.0], dtype=np.float64), [2**62, -2**63, 0, 3]),
    ("signal", pd.Series([7, -1, 3, 0], dtype="Int64"), [7, -1, 3, 0]),
    ("command", pd.Series([1, 2, 3, 4], dtype="UInt8"), [1, 2, 3, 4]),
    ("value_bool", pd.Series([True, False, True, True], dtype="boolean"), [True, False, True, True]),
    ("value_valid", pd.Series([True, False, np.bool_(True), False], dtype=object), [True, False, True, False]),
    ("time_ns", pd.to_timedelta([0, 1, 1500, 10**12], unit="ns"), [0, 1, 1500, 10**12]),
    ("time_ns", pd.Series(np.array([0, 2, -3, 4], "m8[ms]")), [0, 2000000, -3000000, 4000000]),
    ("value_duration_ns", pd.Series(np.array([1, 0, 2, 9], "m8[s]")), [10**9, 0, 2 * 10**9, 9 * 10**9]),
    ("value_double", pd.Series([0.5, np.nan, -0.0, 1e300], dtype="Float64").fillna(2.5), [0.5, 2.5, -0.0, 1e300]),
]


@pytest.mark.parametrize("name, column, stored", ACCEPTED, ids=lambda v: v if isinstance(v, str) else None)
def test_frames_pandas_users_make(tmp_path, name, column, stored):
    path = tmp_path / "frame.djnl"
    with qvdjnl.create(path) as writer:
        assert writer.add(pd.DataFrame({name: column, "signal" if name != "signal" else "device": [1, 2, 3, 4]})) == 4
    with qvdjnl.open(path) as log:
        got = log[name]
    if name == "value_double":
        assert got.view(np.int64).tolist() == np.array(stored).view(np.int64).tolist()
    else:
        assert got.tolist() == stored


# Values a field cannot hold: the error, and the row it names (counted from 0).
REFUSED = [
    ("device", pd.Series([1.0, 2.0, np.nan, np.nan]), TypeError, 2),
    ("device", pd.Series([1.0, 2.0**31, 3.0, 4.0]), ValueError, 1),
    ("value_int", pd.Series([0.0, 1.0, 2.0, 2.0**63]), ValueError, 3),
    ("command", pd.Series([1.0, 2.0, 2.5, 3.0]), TypeError, 2),
    ("command", pd.Series([1.0, -np.inf, 2.0, 3.0]), TypeError, 1),
    ("signal", pd.Series([1, None, 3, 4], dtype="Int64"), TypeError, 1),
    ("signal", pd.Series([1, 2, 3, 2**31], dtype="Int64"), ValueError, 3),
    ("value_bool", pd.Series([True, False, None, True], dtype="boolean"), TypeError, 2),
    ("value_valid", pd.Series([True, None, False, True], dtype=object), TypeError, 1),
    ("device", pd.Series([1, 2, None, "x"], dtype=object), TypeError, 2),
    ("time_ns", pd.to_timedelta([0, 1, None, 3], unit="ns"), TypeError, 2),
    ("value_double", pd.Series([0.5, None, 1.0, 2.0], dtype="Float64"), TypeError, 1),   # NA is no NaN
    # Beyond pandas' own timedelta64[ns], so a numpy column.
    ("value_duration_ns", np.array([0, 10**11, 1, 2], "m8[s]"), ValueError, 1),
]


@pytest.mark.parametrize("name, column, error, row", REFUSED, ids=lambda v: v if isinstance(v, str) else None)
def test_values_a_field_cannot_hold_name_column_and_row(tmp_path, name, column, error, row):
    path = tmp_path / "refused.djnl"
    with qvdjnl.create(path) as writer:
        with pytest.raises(error, match=r"^%s\b.*\brow %d\b" % (name, row)):
            writer.add({name: column} if isinstance(column, np.ndarray) else pd.DataFrame({name: column}))
        assert len(writer) == 0
    with qvdjnl.open(path) as log:
        assert len(log) == 0
