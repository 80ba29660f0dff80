#!/usr/bin/python3
"""Writes a small synthetic detector sequence as a VIF file.

Each image shows Debye-Scherrer rings about a beam centre with brighter arcs
along one direction, a beam-stop arm and a horizontal detector gap of dummy
pixels, so that a rotation is easy to see. The header carries the beam
centre, pixel size, sample distance and wavelength. The file is written with
the Python package kelo (numpy for the pixels).

usage: vif_sample.py OUTPUT [images] [dim1] [dim2]
"""
import os
import sys

import numpy as np

from _kelo_path import import_kelo

DUMMY = -1.0


def image(number, dim1, dim2):
    """Pixels (float32, shape (dim2, dim1)) and beam centre of image `number`."""
    c1, c2 = 0.55 * dim1, 0.45 * dim2
    tilt = 0.3 * number  # the arcs move a little from image to image
    f = np.float32
    x = (np.arange(dim1, dtype=f) + f(0.5 - c1))[np.newaxis, :]
    y = (np.arange(dim2, dtype=f) + f(0.5 - c2))[:, np.newaxis]
    r2 = x * x + y * y
    r = np.sqrt(r2)
    rings = np.zeros_like(r)
    for r0, a in ((0.18 * dim1, 900.0), (0.3 * dim1, 500.0), (0.42 * dim1, 300.0)):
        d = (r - f(r0)) * f(1 / 2.5)
        rings += f(a) * np.exp(-d * d)
    c = np.cos(np.arctan2(y, x) - f(tilt + 0.6))
    c4 = (c * c) ** 2
    value = f(20.0) + f(4000.0) / (f(1.0) + f(0.02) * r2) + rings * (f(0.3) + f(2.0) * c4 * c4 * c4)
    in_arm = (x > 0) & (np.abs(y) < 4.0)
    in_stop = r < 8.0
    in_gap = np.abs(np.arange(dim2)[:, np.newaxis] - int(0.75 * dim2)) < 3
    value[in_arm | in_stop | in_gap] = DUMMY
    return value, c1, c2


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    kelo = import_kelo()
    path = sys.argv[1]
    images = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    dim1 = int(sys.argv[3]) if len(sys.argv) > 3 else 320
    dim2 = int(sys.argv[4]) if len(sys.argv) > 4 else 280
    if os.path.exists(path):
        sys.exit(f"{path} exists; remove it first")
    for n in range(1, images + 1):
        data, c1, c2 = image(n, dim1, dim2)
        header = {
            "Title": f"synthetic detector image {n}",
            "Dummy": "-1", "DDummy": "0.1",
            "Offset_1": "0", "Offset_2": "0",
            "Center_1": f"{c1:g}", "Center_2": f"{c2:g}",
            "PSize_1": "0.0001", "PSize_2": "0.0001",
            "SampleDistance": "0.1", "WaveLength": "1e-10",
        }
        kelo.write(path, data, header, image=n)


if __name__ == "__main__":
    main()
