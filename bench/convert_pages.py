#!/usr/bin/env python3
"""TIFF -> VIF with python3 -m kelo.convert against kelo_rot on the same
images, for multi-page files of PAGES pages of DIM x DIM floats (default 100
and 5000 pages of 64 x 64, each page with a header of ten keys): the
conversion should take at most twice the program's time, and its time per
page should not grow with the number of pages. Wall times, best of three,
interpreter and program start included.

    PYTHONPATH=build/python /usr/bin/python3 bench/convert_pages.py [DIM] [PAGES ...]

kelo_rot is taken from $KELO_ROT, else build/kelo_rot.
"""
import json
import os
import subprocess
import sys
import tempfile
import time

import numpy as np
import tifffile

HERE = os.path.dirname(os.path.abspath(__file__))
KELO_ROT = os.environ.get("KELO_ROT") or os.path.join(HERE, "..", "build", "kelo_rot")


def best_of_three(words, before=None):
    times = []
    for _ in range(3):
        if before:
            before()
        start = time.perf_counter()
        subprocess.run(words, check=True, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
        times.append(time.perf_counter() - start)
    return min(times)


def main(argv):
    dim = int(argv[0]) if argv else 64
    counts = [int(n) for n in argv[1:]] or [100, 5000]
    with tempfile.TemporaryDirectory() as work:
        for pages in counts:
            tif = os.path.join(work, f"in{pages}.tif")
            vif = os.path.join(work, f"in{pages}.vif")
            out = os.path.join(work, "out.vif")
            header = {"Title": "page", "Dummy": "-1", "DDummy": "0.1", "Center_1": "30.5",
                      "Center_2": "31.5", "PSize_1": "7.5e-05", "PSize_2": "7.5e-05",
                      "SampleDistance": "0.25", "WaveLength": "1e-10", "ExposureTime": "0.5"}
            rng = np.random.default_rng(1)
            with tifffile.TiffWriter(tif) as w:
                for k in range(pages):
                    w.write(rng.random((dim, dim), np.float32) * 1000,
                            description=json.dumps(dict(header, Title=f"page {k}")),
                            metadata=None, contiguous=False)
            subprocess.run([sys.executable, "-m", "kelo.convert", tif, vif], check=True,
                           stdout=subprocess.DEVNULL)

            def clear():
                if os.path.exists(out):
                    os.remove(out)

            convert = best_of_three([sys.executable, "-m", "kelo.convert", tif, out], clear)
            program = best_of_three([KELO_ROT, "+pass", "-omod", "n", vif, out, "1", str(pages), "1",
                                     "=", "=", "=", "0_deg"], clear)
            print(f"{pages:6d} pages of {dim} x {dim}: kelo.convert {convert:7.3f} s "
                  f"({1e3 * convert / pages:.3f} ms/page), kelo_rot {program:7.3f} s, "
                  f"ratio {convert / program:.2f} (target at most 2)")


if __name__ == "__main__":
    main(sys.argv[1:])
