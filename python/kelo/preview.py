"""Draws one image of a VIF file as a PNG picture.

Valid pixels are shown on a logarithmic colour scale (dark blue to yellow),
dummy pixels in grey. Row 1 of the image is drawn at the bottom, as detector
images are usually looked at.

usage: kelo-preview INPUT.vif OUTPUT.png [IMAGE]
       python3 -m kelo.preview INPUT.vif OUTPUT.png [IMAGE]
"""
import argparse
import struct
import sys
import zlib

import numpy as np

import kelo

# Colour stops: dark blue through magenta and orange to yellow.
STOPS = np.array([0.0, 0.35, 0.7, 1.0])
COLOURS = np.array([(13, 8, 135), (156, 23, 158), (237, 121, 83), (240, 249, 33)], dtype=float)


def colours(t):
    """RGB bytes (shape t.shape + (3,)) for t in [0, 1], in 256 steps."""
    steps = np.linspace(0.0, 1.0, 256)
    table = np.stack([np.interp(steps, STOPS, COLOURS[:, k]) for k in range(3)], axis=-1).astype(np.uint8)
    return table[(t * 255.0 + 0.5).astype(np.uint8)]


def png_bytes(rgb):
    """A PNG file (8-bit RGB, no interlace) holding the rows of rgb from the top."""

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    height, width, _ = rgb.shape
    raw = np.concatenate([np.zeros((height, 1), np.uint8), rgb.reshape(height, width * 3)], axis=1)
    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
    return png + chunk(b"IDAT", zlib.compress(raw.tobytes(), 3)) + chunk(b"IEND", b"")


def picture(values, header):
    """The RGB picture of an image (row 1 at the bottom) and its valid range (low, high)."""
    values = np.asarray(values, dtype=np.float32)
    dummy = float(kelo.evaluate(header.get("Dummy", "0")))
    ddummy = float(kelo.evaluate(header["DDummy"])) if "DDummy" in header else None
    invalid = kelo.dummy_mask(values, dummy, ddummy)
    valid = values[~invalid]
    low = max(float(valid.min()), 1e-6) if valid.size else 1.0
    high = max(float(valid.max()), low * 1.0001) if valid.size else 2.0
    t = (np.log(np.maximum(values, np.float32(low))) - np.float32(np.log(low))) / np.float32(np.log(high / low))
    rgb = colours(np.clip(t, 0.0, 1.0))
    rgb[invalid] = 128
    return rgb[::-1], low, high


def main(argv=None):
    parser = argparse.ArgumentParser(prog="kelo-preview", description=__doc__.split("\n\n")[0],
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("input", help="VIF file")
    parser.add_argument("output", help="PNG file to write (an existing file is replaced)")
    parser.add_argument("image", nargs="?", type=int, default=1, help="image number (default 1)")
    args = parser.parse_args(argv)
    try:
        values, header = kelo.read(args.input, args.image)
    except kelo.KeloError as e:
        print(f"kelo-preview: {args.input}: {e}", file=sys.stderr)
        return 1
    rgb, low, high = picture(values, header)
    try:
        with open(args.output, "wb") as f:
            f.write(png_bytes(rgb))
    except OSError as e:
        print(f"kelo-preview: {e}", file=sys.stderr)
        return 1
    height, width, _ = rgb.shape
    print(f"{args.output}: image {args.image} of {args.input}, {width} x {height}, values {low:g} to {high:g}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
