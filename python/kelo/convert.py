"""Converts detector images between VIF, TIFF and HDF5.

usage: python3 -m kelo.convert [options] IN OUT

Each of IN and OUT is one of
  file.vif, file.vif.gz     VIF: every image of memory 1 (variances are not carried)
  file.tif, file.tiff       TIFF: one page per image
  file.h5:/path/to/data     HDF5 dataset (also .hdf5, .nxs, .nx5); a 2-D dataset
                            is one image, a 3-D dataset one image per frame
                            (the first index); without ':/path' the dataset is
                            /entry/data/data
The format follows from the extension.

Row order: rows are copied in the order in which they are stored, nothing
is flipped. Row 0 of a TIFF page or of an HDF5 frame ([k, 0, :]) is the
first row stored in the VIF image (Dim_2 index 0, the bottom row in image
coordinates), and column 0 is its first pixel; the VIF Dim_1 is the number
of columns (the last array index).

Header keys: the dummy and geometry keys (Dummy, DDummy, Offset_*, Center_*,
BSize_*, PSize_*, SampleDistance, WaveLength, DetectorRotation_*,
RasterOrientation, ProjectionType, AxisType_*) and Title and Time are
carried. TIFF keeps them per page as a JSON object in the ImageDescription;
HDF5 keeps them as attributes of the dataset: a text for a value that all
frames share, an array of texts (one per frame) otherwise. From VIF to VIF
the whole header is carried.

Data types are kept: a VIF image is read as float32, TIFF and HDF5 data keep
theirs; --dtype stores another type (a numpy name such as uint16, or a VIF
name such as UnsignedShort). An existing OUT file is never overwritten: a VIF
or TIFF output must not exist, and an HDF5 output file may exist only
without the dataset.
"""

import argparse
import json
import os
import sys

import numpy as np

from . import GEOMETRY_KEYS, KeloError, images, read, write

CARRIED_KEYS = GEOMETRY_KEYS + ("Title", "Time")
DEFAULT_DATASET = "/entry/data/data"
HDF5_EXTENSIONS = (".h5", ".hdf5", ".hdf", ".nxs", ".nx5")
TIFF_EXTENSIONS = (".tif", ".tiff")


class ConvertError(Exception):
    """A file that cannot be converted as asked."""


def _kind(name):
    """('vif' | 'tiff' | 'hdf5', file, dataset path or None) of an argument."""
    lowered = name.lower()
    for ext in HDF5_EXTENSIONS:
        at = lowered.find(ext + ":")
        if at >= 0:
            return "hdf5", name[:at + len(ext)], name[at + len(ext) + 1:] or DEFAULT_DATASET
        if lowered.endswith(ext):
            return "hdf5", name, DEFAULT_DATASET
    if lowered.endswith(TIFF_EXTENSIONS):
        return "tiff", name, None
    return "vif", name, None


def _carried(header):
    """The carried keys of a header, as texts, in the order of CARRIED_KEYS."""
    lowered = {str(k).lower(): v for k, v in header.items()}
    return {k: str(lowered[k.lower()]) for k in CARRIED_KEYS if k.lower() in lowered}


def _text(value):
    if isinstance(value, bytes):
        return value.decode("utf-8", "replace")
    if isinstance(value, np.generic):
        return _text(value.item())
    return str(value)


# ---- Readers: each yields (array, header dict) per image ---------------------------

def _read_vif(path, _dataset):
    if not os.path.exists(path):
        raise ConvertError(f"{path} does not exist")
    numbers = [image for image, memory in images(path) if memory == 1]
    if not numbers:
        raise ConvertError(f"{path} holds no images")
    for number in numbers:
        yield read(path, number)


def _read_tiff(path, _dataset):
    import tifffile
    with tifffile.TiffFile(path) as tif:
        for page in tif.pages:
            data = page.asarray()
            header = {}
            try:
                described = json.loads(page.description) if page.description else {}
                if isinstance(described, dict):
                    header = {str(k): _text(v) for k, v in described.items()}
            except ValueError:
                pass
            frames = data.reshape((-1,) + data.shape[-2:]) if data.ndim > 2 else [data]
            if data.ndim > 3 or (data.ndim == 3 and data.shape[-1] in (3, 4)):
                raise ConvertError(f"{path}: page of shape {data.shape} is no grey-value image")
            for frame in frames:
                yield frame, header


def _read_hdf5(path, dataset):
    import h5py
    with h5py.File(path, "r") as f:
        if dataset not in f:
            raise ConvertError(f"{path} has no dataset {dataset}")
        d = f[dataset]
        if not isinstance(d, h5py.Dataset) or d.ndim not in (2, 3):
            raise ConvertError(f"{path}:{dataset} is no 2- or 3-dimensional dataset")
        count = 1 if d.ndim == 2 else d.shape[0]
        shared, per_frame = {}, {}
        for key, value in d.attrs.items():
            if isinstance(value, np.ndarray) and value.ndim == 1 and value.shape[0] == count and count > 1:
                per_frame[key] = [_text(v) for v in value]
            elif not isinstance(value, np.ndarray) or value.ndim == 0:
                shared[key] = _text(value)
        for k in range(count):
            header = dict(shared)
            header.update({key: values[k] for key, values in per_frame.items()})
            yield (d[()] if d.ndim == 2 else d[k]), header


# ---- Writers: each takes a list of (array, header) -------------------------------

def _refuse_existing(path):
    if os.path.exists(path):
        raise ConvertError(f"{path} exists; it is not overwritten")


def _write_vif(path, _dataset, frames, dtype, whole_header):
    _refuse_existing(path)
    for number, (data, header) in enumerate(frames, start=1):
        write(path, data, header if whole_header else _carried(header), image=number, dtype=dtype)


def _write_tiff(path, _dataset, frames, dtype, _whole_header):
    import tifffile
    _refuse_existing(path)
    with tifffile.TiffWriter(path) as tif:
        for data, header in frames:
            array = data if dtype is None else data.astype(dtype)
            tif.write(array, description=json.dumps(_carried(header)), metadata=None, contiguous=False)


def _write_hdf5(path, dataset, frames, dtype, _whole_header):
    import h5py
    shapes = {data.shape for data, _ in frames}
    if len(shapes) != 1:
        raise ConvertError(f"the images differ in shape {sorted(shapes)}: one HDF5 dataset cannot hold them")
    stack = np.stack([data for data, _ in frames])
    if dtype is not None:
        stack = stack.astype(dtype)
    headers = [_carried(header) for _, header in frames]
    with h5py.File(path, "a") as f:
        if dataset in f:
            raise ConvertError(f"{path} has a dataset {dataset} already; it is not overwritten")
        d = f.create_dataset(dataset, data=stack)
        for key in CARRIED_KEYS:
            values = [h.get(key) for h in headers]
            if all(v is None for v in values):
                continue
            values = ["" if v is None else v for v in values]
            if all(v == values[0] for v in values):
                d.attrs[key] = values[0]
            else:
                d.attrs.create(key, values, dtype=h5py.string_dtype())


READERS = {"vif": _read_vif, "tiff": _read_tiff, "hdf5": _read_hdf5}
WRITERS = {"vif": _write_vif, "tiff": _write_tiff, "hdf5": _write_hdf5}


def _numpy_dtype(name):
    """numpy dtype of a numpy or VIF type name."""
    from . import _kelo
    code = _kelo.datatype_code(name)
    names = {1: "uint8", 2: "int8", 3: "uint16", 4: "int16", 5: "uint32", 6: "int32",
             7: "uint64", 8: "int64", 9: "float32", 10: "float64"}
    if code in names:
        return np.dtype(names[code])
    try:
        return np.dtype(name)
    except TypeError:
        raise ConvertError(f"unknown data type {name}") from None


def convert(source, target, dtype=None):
    """Converts every image of source into target (names as on the command
    line); returns the number of images."""
    in_kind, in_path, in_dataset = _kind(source)
    out_kind, out_path, out_dataset = _kind(target)
    frames = list(READERS[in_kind](in_path, in_dataset))
    if not frames:
        raise ConvertError(f"{source} holds no images")
    numpy_dtype = None if dtype is None else _numpy_dtype(dtype)
    WRITERS[out_kind](out_path, out_dataset, frames, numpy_dtype, in_kind == "vif" and out_kind == "vif")
    return len(frames)


def _help_text():
    """The module's description without its usage line."""
    title, _usage, rest = __doc__.split("\n\n", 2)
    return title + "\n\n" + rest


def main(argv=None):
    parser = argparse.ArgumentParser(prog="python3 -m kelo.convert", description=_help_text(),
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("source", metavar="IN")
    parser.add_argument("target", metavar="OUT")
    parser.add_argument("--dtype", help="stored data type of OUT (uint16, float32, UnsignedShort, ...)")
    args = parser.parse_args(argv)
    try:
        count = convert(args.source, args.target, args.dtype)
    except (ConvertError, KeloError, OSError, ValueError, TypeError) as e:
        print(f"kelo.convert: {e}", file=sys.stderr)
        return 1
    print(f"{args.source} -> {args.target}: {count} image{'s' if count != 1 else ''}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
