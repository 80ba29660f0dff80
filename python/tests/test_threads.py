"""Calls from many threads at once: reads, writes and rotations running side by
side give what the same calls give one after the other (the GIL is released
while the libraries work; bench/python_threads.py measures what the threads
gain in wall time)."""
import threading

import numpy as np

import kelo
from conftest import SAMPLE_HEADER, detector_image

THREADS = 8
ROUNDS = 200


def round_settings(k):
    """The rotation of round k: the angle, the interpolation mode and whether
    variances go along (mixed, so that calls with different settings overlap)."""
    return {"alfa": f"{7.5 * (k % 12)}_deg", "antialiased": k % 3 == 1, "with_variance": k % 4 == 2}


def rotated(source, k):
    """Round k on one thread: reads image 1 or 2 and rotates it."""
    array, header = kelo.read(source, image=1 + k % 2)
    settings = round_settings(k)
    variance = np.abs(array) * 0.01 if settings["with_variance"] else None
    result = kelo.rotate(array, settings["alfa"], dummy=-1.0, variance=variance,
                         antialiased=settings["antialiased"], threads=1)
    return result, header


def as_tuple(result):
    return result if isinstance(result, tuple) else (result,)


def test_threads_read_write_and_rotate_as_serial_calls(sample, tmp_path):
    kinds = 24  # round_settings repeats after 12 rounds, the images after 2
    expected = {k: rotated(sample, k) for k in range(kinds)}
    failures = []
    start = threading.Barrier(THREADS)

    def work(thread):
        own = tmp_path / f"thread{thread}.vif"  # written by this thread alone
        try:
            start.wait()
            for r in range(ROUNDS):
                k = (thread * 5 + r) % kinds
                result, header = rotated(sample, k)
                want, want_header = expected[k]
                for got, wanted in zip(as_tuple(result), as_tuple(want)):
                    np.testing.assert_array_equal(got, wanted)
                assert header == want_header
                first = as_tuple(result)[0]
                with kelo.open(own, "w", overwrite=True) as f:
                    f.write(first, {"Title": f"thread {thread} round {r}", "Dummy": "-1"})
                back, back_header = kelo.read(own)
                np.testing.assert_array_equal(back, first)
                assert back_header["Title"] == f"thread {thread} round {r}"
        except Exception as error:  # noqa: BLE001 - reported by the main thread
            failures.append((thread, repr(error)))

    threads = [threading.Thread(target=work, args=(t,)) for t in range(THREADS)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert failures == []


def test_threads_keep_their_own_failures(sample, tmp_path):
    # A failing call on one thread and succeeding calls on the others: each
    # gets its own outcome, none sees the other's messages.
    outcomes = {}

    def work(thread):
        try:
            if thread % 2:
                kelo.read(sample, image=99)
                outcomes[thread] = "read"
            else:
                outcomes[thread] = kelo.read(sample)[1]["Title"]
        except kelo.KeloError as error:
            outcomes[thread] = error.name

    threads = [threading.Thread(target=work, args=(t,)) for t in range(THREADS)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert outcomes == {t: "CouldNotFindHeader" if t % 2 else SAMPLE_HEADER["Title"]
                        for t in range(THREADS)}
