"""Eight rotations of a 2048 x 2048 image by kelo.rotate, one after the other
and in eight threads at once (one worker thread each, so that only the calls
run side by side). Prints the best of three wall times of each, taken in
turns so that a burst of load on the machine strikes both alike, and their
ratio: below 1 when the calls run in parallel, as they do because the module
lets go of the interpreter lock while the library works. Needs the package
built in build/python (bash scripts/build.sh):

    PYTHONPATH=build/python /usr/bin/python3 bench/python_threads.py
"""
import threading
import time

import numpy as np

import kelo

ANGLES = [f"{a}_deg" for a in (10, 20, 30, 40, 50, 60, 70, 80)]


def image(dim=2048):
    i2, i1 = np.mgrid[0:dim, 0:dim]
    data = (100 + 50 * np.cos(np.hypot(i1 - 1000.3, i2 - 1100.7) / 20)).astype(np.float32)
    data[900:920, :] = -1.0
    return data


def serial(data):
    for alfa in ANGLES:
        kelo.rotate(data, alfa, dummy=-1.0, threads=1)


def threaded(data):
    threads = [threading.Thread(target=kelo.rotate, args=(data, alfa),
                                kwargs={"dummy": -1.0, "threads": 1}) for alfa in ANGLES]
    for t in threads:
        t.start()
    for t in threads:
        t.join()


def seconds(run, data):
    begin = time.perf_counter()
    run(data)
    return time.perf_counter() - begin


def main():
    data = image()
    serial_time = threaded_time = float("inf")
    for _ in range(3):
        serial_time = min(serial_time, seconds(serial, data))
        threaded_time = min(threaded_time, seconds(threaded, data))
    print(f"8 rotations of 2048 x 2048, serial:   {serial_time:.3f} s")
    print(f"8 rotations of 2048 x 2048, threaded: {threaded_time:.3f} s "
          f"({threaded_time / serial_time:.2f} of serial)")


if __name__ == "__main__":
    main()
