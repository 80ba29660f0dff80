#!/usr/bin/env python3
"""Turns one image of a VIF file into a PNG picture.

Valid pixels are shown on a logarithmic colour scale (dark blue to yellow),
dummy pixels in grey. Row 1 of the image is drawn at the bottom, as detector
images are usually looked at.

usage: vif2png.py INPUT.vif OUTPUT.png [image number]
"""
import gzip
import math
import struct
import sys
import zlib

TYPES = {
    "FloatValue": ("f", 4), "FloatIEEE32": ("f", 4), "DoubleValue": ("d", 8),
    "DoubleIEEE64": ("d", 8), "UnsignedShort": ("H", 2), "UnsignedShortInteger": ("H", 2),
    "SignedShort": ("h", 2), "SignedShortInteger": ("h", 2), "UnsignedInteger": ("I", 4),
    "SignedInteger": ("i", 4), "UnsignedLong": ("I", 4), "SignedLong": ("i", 4),
    "UnsignedByte": ("B", 1), "SignedByte": ("b", 1),
}


def blocks(raw):
    """Yields (header dict, binary bytes) for every block of the file."""
    pos = 0
    while True:
        start = raw.find(b"{", pos)
        if start < 0:
            return
        end = raw.find(b"\r\n}\n", start)
        if end < 0:
            end = raw.find(b"}\n", start)
            stop = end + 2
        else:
            stop = end + 4
        if end < 0:
            return
        symbols = {}
        for part in raw[start + 1:end].split(b";"):
            if b"=" in part:
                key, value = part.split(b"=", 1)
                symbols[key.decode("latin-1").strip().lower()] = value.decode("latin-1").strip()
        size = int(symbols.get("vif_binarysize", symbols.get("size", "0")))
        yield symbols, raw[stop:stop + size]
        pos = stop + size


def pixels(symbols, binary):
    dims = int(symbols["dim_1"]), int(symbols["dim_2"])
    code, width = TYPES.get(symbols.get("datatype", "FloatValue"), ("f", 4))
    compression = symbols.get("compression", "None")
    if compression == "GzipCompression":
        binary = gzip.decompress(binary.rstrip(b" ")) if binary[:2] == b"\x1f\x8b" else binary
    elif compression == "ZCompression":
        binary = zlib.decompressobj().decompress(binary)
    order = "<" if symbols.get("byteorder", "HighByteFirst") == "LowByteFirst" else ">"
    count = dims[0] * dims[1]
    values = struct.unpack(f"{order}{count}{code}", binary[:count * width])
    offset = float(symbols.get("datavalueoffset", "0") or 0)
    return dims, [v + offset for v in values]


def colour(t):
    """Dark blue through magenta and orange to yellow for t in [0, 1]."""
    stops = [(0.0, (13, 8, 135)), (0.35, (156, 23, 158)), (0.7, (237, 121, 83)), (1.0, (240, 249, 33))]
    for (t0, c0), (t1, c1) in zip(stops, stops[1:]):
        if t <= t1:
            f = (t - t0) / (t1 - t0)
            return bytes(int(a + (b - a) * f) for a, b in zip(c0, c1))
    return bytes(stops[-1][1])


def write_png(path, width, height, rows):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    raw = b"".join(b"\x00" + row for row in rows)
    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(raw, 6)) + chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(png)


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    number = sys.argv[3] if len(sys.argv) > 3 else None
    with open(sys.argv[1], "rb") as f:
        raw = f.read()
    if sys.argv[1].endswith(".gz"):
        raw = gzip.decompress(raw)
    for symbols, binary in blocks(raw):
        block_id = symbols.get("vif_datablockid", symbols.get("image", "") + ".Image.Psd")
        key, _, chain = block_id.partition(".")
        if "dim_1" in symbols and chain.lower() == "image.psd" and number in (None, key):
            break
    else:
        sys.exit("no such image in " + sys.argv[1])
    (dim1, dim2), values = pixels(symbols, binary)
    dummy = float(symbols.get("dummy", "0") or 0)
    ddummy = float(symbols.get("ddummy", "0.1") or 0.1)
    dummy_on = abs(dummy) > max(ddummy, 0.1)
    valid = [v for v in values if not (dummy_on and abs(v - dummy) <= ddummy)]
    low = max(min(valid), 1e-6) if valid else 1.0
    high = max(max(valid), low * 1.0001) if valid else 2.0
    span = math.log(high) - math.log(low)
    rows = []
    for i2 in reversed(range(dim2)):
        row = bytearray()
        for v in values[i2 * dim1:(i2 + 1) * dim1]:
            if dummy_on and abs(v - dummy) <= ddummy:
                row += b"\x80\x80\x80"
            else:
                row += colour(min(max((math.log(max(v, low)) - math.log(low)) / span, 0.0), 1.0))
        rows.append(bytes(row))
    write_png(sys.argv[2], dim1, dim2, rows)
    print(f"{sys.argv[2]}: image {key} of {sys.argv[1]}, {dim1} x {dim2}, values {low:g} to {high:g}")


if __name__ == "__main__":
    main()
