"""File-wide times between the C interface's nanosecond counts and datetime.
datetime and timedelta hold microseconds: the *_ns properties keep the exact count."""
from datetime import datetime, timedelta, timezone

EPOCH = datetime(1970, 1, 1, tzinfo=timezone.utc)
_MICROSECOND = timedelta(microseconds=1)


def datetime_from_ns(ns):
    return EPOCH + timedelta(microseconds=ns // 1000)


def timedelta_from_ns(ns):
    return timedelta(microseconds=ns // 1000)


def ns_from_datetime(value):
    if isinstance(value, int):
        return value
    if not isinstance(value, datetime):
        raise TypeError("a start time is a datetime or nanoseconds since 1970, not %s" % type(value).__name__)
    if value.tzinfo is None or value.utcoffset() is None:
        raise ValueError("a start time needs a time zone (a naive datetime is ambiguous); use timezone.utc")
    # pandas.Timestamp carries the nanoseconds below its microseconds.
    return (value - EPOCH) // _MICROSECOND * 1000 + getattr(value, "nanosecond", 0)


def ns_from_timedelta(value):
    """None is -1, the count of a duration not set."""
    if value is None:
        return -1
    if isinstance(value, int):
        return value
    if not isinstance(value, timedelta):
        raise TypeError("a duration is a timedelta or nanoseconds, not %s" % type(value).__name__)
    return value // _MICROSECOND * 1000 + getattr(value, "nanoseconds", 0)
