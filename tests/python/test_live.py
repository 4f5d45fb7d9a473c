"""A log read while another process writes it: len() follows the writer,
every batch the writer reported is there whole, and the final close is seen."""
import subprocess
import sys

import numpy as np

import qvdjnl

BATCHES = 40
BATCH = 500

# The writer: batch k holds events whose time is k * BATCH + j and whose
# integer slot is k; it reports each batch on stdout once add() returned and
# waits for the reader's go before the next one.
WRITER = """
import sys
import numpy as np
import qvdjnl
with qvdjnl.create(sys.argv[1]) as w:
    for k in range(%d):
        a = np.zeros(%d, qvdjnl.EVENT_DTYPE)
        a["time_ns"] = k * %d + np.arange(len(a))
        a["device"] = 1
        a["value_int"] = k
        assert w.add(a) == len(a)
        print(k, flush=True)
        sys.stdin.readline()
""" % (BATCHES, BATCH, BATCH)


def check_rows(events, first):
    assert events["time_ns"].tolist() == list(range(first, first + len(events)))
    assert (events["value_int"] == events["time_ns"] // BATCH).all()


def test_reader_follows_a_writer_in_another_process(tmp_path):
    path = tmp_path / "live.djnl"
    writer = subprocess.Popen([sys.executable, "-c", WRITER, str(path)], stdin=subprocess.PIPE,
                              stdout=subprocess.PIPE, text=True)
    try:
        assert writer.stdout.readline().strip() == "0"
        with qvdjnl.open(path) as log:
            seen = 0
            for k in range(BATCHES):
                if k > 0:
                    assert writer.stdout.readline().strip() == str(k)
                count = len(log)
                assert count == (k + 1) * BATCH    # the writer waits: nothing beyond its batch
                events = log.read(seen)
                check_rows(events, seen)
                seen += len(events)
                writer.stdin.write("\n")
                writer.stdin.flush()
            assert writer.wait(timeout=60) == 0
            assert len(log) == BATCHES * BATCH
            check_rows(log.read(), 0)
    finally:
        if writer.poll() is None:
            writer.kill()
            writer.wait()


def test_reader_and_writer_threads_in_one_process(tmp_path):
    # The library calls release the interpreter lock: a reader thread reads
    # whole rows while the writer adds batches.
    import threading
    path = tmp_path / "threads.djnl"
    with qvdjnl.create(path) as writer:
        with qvdjnl.open(path) as log:
            done = threading.Event()
            problems = []

            def follow():
                seen = 0
                while not done.is_set() or seen < len(log):
                    try:
                        events = log.read(seen)
                        check_rows(events, seen)
                        seen += len(events)
                    except Exception as error:  # reported to the main thread
                        problems.append(error)
                        return
            reader = threading.Thread(target=follow)
            reader.start()
            for k in range(BATCHES):
                a = np.zeros(BATCH, qvdjnl.EVENT_DTYPE)
                a["time_ns"] = k * BATCH + np.arange(BATCH)
                a["value_int"] = k
                writer.add(a)
            done.set()
            reader.join(timeout=60)
            assert not reader.is_alive() and problems == []
            assert len(log) == BATCHES * BATCH
