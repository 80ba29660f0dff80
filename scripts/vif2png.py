#!/usr/bin/python3
"""Turns one image of a VIF file into a PNG picture.

Valid pixels are shown on a logarithmic colour scale (dark blue to yellow),
dummy pixels in grey. Row 1 of the image is drawn at the bottom, as detector
images are usually looked at. The image is read with the Python package kelo.

usage: vif2png.py INPUT.vif OUTPUT.png [image number]
"""
import struct
import sys
import zlib

import numpy as np

from _kelo_path import import_kelo

# Colour stops: dark blue through magenta and orange to yellow.
STOPS = np.array([0.0, 0.35, 0.7, 1.0])
COLOURS = np.array([(13, 8, 135), (156, 23, 158), (237, 121, 83), (240, 249, 33)], dtype=float)


def colours(t):
    """RGB bytes (shape t.shape + (3,)) for t in [0, 1], in 256 steps."""
    steps = np.linspace(0.0, 1.0, 256)
    table = np.stack([np.interp(steps, STOPS, COLOURS[:, k]) for k in range(3)], axis=-1).astype(np.uint8)
    return table[(t * 255.0 + 0.5).astype(np.uint8)]


def write_png(path, rgb):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    height, width, _ = rgb.shape
    raw = np.concatenate([np.zeros((height, 1), np.uint8), rgb.reshape(height, width * 3)], axis=1)
    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(raw.tobytes(), 3)) + chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(png)


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    kelo = import_kelo()
    number = int(sys.argv[3]) if len(sys.argv) > 3 else 1
    try:
        values, header = kelo.read(sys.argv[1], number)
    except kelo.KeloError as e:
        sys.exit(f"{sys.argv[1]}: {e}")
    dummy = float(kelo.evaluate(header.get("Dummy", "0")))
    ddummy = float(kelo.evaluate(header["DDummy"])) if "DDummy" in header else None
    invalid = kelo.dummy_mask(values, dummy, ddummy)
    valid = values[~invalid]
    low = max(float(valid.min()), 1e-6) if valid.size else 1.0
    high = max(float(valid.max()), low * 1.0001) if valid.size else 2.0
    t = (np.log(np.maximum(values, np.float32(low))) - np.float32(np.log(low))) / np.float32(np.log(high / low))
    rgb = colours(np.clip(t, 0.0, 1.0))
    rgb[invalid] = 128
    write_png(sys.argv[2], rgb[::-1])  # first row at the bottom
    dim2, dim1 = values.shape
    print(f"{sys.argv[2]}: image {number} of {sys.argv[1]}, {dim1} x {dim2}, values {low:g} to {high:g}")


if __name__ == "__main__":
    main()
