#!/usr/bin/env python3
"""Writes a small synthetic detector sequence as a VIF file.

Each image shows Debye-Scherrer rings about a beam centre with brighter arcs
along one direction, a beam-stop arm and a horizontal detector gap of dummy
pixels, so that a rotation is easy to see. The header carries the beam
centre, pixel size, sample distance and wavelength.

usage: vif_sample.py OUTPUT [images] [dim1] [dim2]
"""
import math
import struct
import sys

DUMMY = -1.0
BOUNDARY = 512
MIN_HEADER = 8192
PAD_WIDTH = 78


def ceil_mod(value, mod):
    return (value + mod - 1) // mod * mod


def padding(length):
    out = bytearray()
    line = 0
    while len(out) < length - 2:
        if line < PAD_WIDTH:
            out += b" "
            line += 1
        else:
            out += b"\r\n"
            line = 0
    while len(out) < length:
        out += b" "
    return bytes(out)


def header(symbols):
    """Header section bytes of (key, value) pairs, with VIF_HeaderSize filled in."""
    def body(values):
        return b"".join(f"{k} = {v} ;\r\n".encode("ascii") for k, v in values)

    undetermined = [(k, "Undetermined" if k == "VIF_HeaderSize" else v) for k, v in symbols]
    net = 3 + len(body(undetermined)) + 4
    length = ceil_mod(max(net, MIN_HEADER), BOUNDARY)
    final = [(k, str(length) if k == "VIF_HeaderSize" else v) for k, v in symbols]
    lines = body(final)
    return b"{\r\n" + lines + padding(length - 3 - len(lines) - 4) + b"\r\n}\n"


def image(number, dim1, dim2):
    c1, c2 = 0.55 * dim1, 0.45 * dim2
    tilt = 0.3 * number  # the arcs move a little from image to image
    data = []
    for i2 in range(dim2):
        for i1 in range(dim1):
            x, y = i1 + 0.5 - c1, i2 + 0.5 - c2
            r = math.hypot(x, y)
            phi = math.atan2(y, x)
            rings = sum(a * math.exp(-((r - r0) / 2.5) ** 2)
                        for r0, a in ((0.18 * dim1, 900.0), (0.3 * dim1, 500.0), (0.42 * dim1, 300.0)))
            arcs = 0.3 + 2.0 * math.cos(phi - tilt - 0.6) ** 12
            value = 20.0 + 4000.0 / (1.0 + 0.02 * r * r) + rings * arcs
            in_arm = x > 0 and abs(y) < 4.0
            in_stop = r < 8.0
            in_gap = abs(i2 - int(0.75 * dim2)) < 3
            data.append(DUMMY if (in_arm or in_stop or in_gap) else value)
    return data, c1, c2


def block(number, dim1, dim2, sequence):
    data, c1, c2 = image(number, dim1, dim2)
    binary = struct.pack(f"<{len(data)}f", *data)
    binary_size = ceil_mod(len(binary), BOUNDARY)
    symbols = [
        ("VIF_DataBlockID", f"{number}.Image.Psd"),
        ("VIF_BinarySize", str(binary_size)),
        ("VIF_HeaderSize", "Undetermined"),
        ("ByteOrder", "LowByteFirst"),
        ("DataType", "FloatValue"),
        ("Dim_1", str(dim1)),
        ("Dim_2", str(dim2)),
        ("Title", f"synthetic detector image {number}"),
        ("Dummy", "-1"),
        ("DDummy", "0.1"),
        ("Offset_1", "0"),
        ("Offset_2", "0"),
        ("Center_1", f"{c1:g}"),
        ("Center_2", f"{c2:g}"),
        ("PSize_1", "0.0001"),
        ("PSize_2", "0.0001"),
        ("SampleDistance", "0.1"),
        ("WaveLength", "1e-10"),
        ("HeaderID", f"EH:{sequence:06d}:000000:000000"),
        ("Compression", "None"),
        ("Image", str(number)),
        ("Size", str(binary_size)),
    ]
    return header(symbols) + binary + b" " * (binary_size - len(binary))


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    path = sys.argv[1]
    images = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    dim1 = int(sys.argv[3]) if len(sys.argv) > 3 else 320
    dim2 = int(sys.argv[4]) if len(sys.argv) > 4 else 280
    with open(path, "wb") as f:
        for n in range(1, images + 1):
            f.write(block(n, dim1, dim2, n))


if __name__ == "__main__":
    main()
