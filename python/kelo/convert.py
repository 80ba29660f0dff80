"""Converts detector images between VIF, TIFF and HDF5.

usage: python3 -m kelo.convert [options] IN OUT

IN is any file that kelo_rot reads, read by the same libraries:
  file.vif, file.vif.gz     VIF: every image of memory 1 (variances are not carried)
  file.tif, file.tiff       TIFF: one page per image
  file.cbf                  CBF: one image per binary array
  file.h5:/path/to/data     HDF5 dataset (also .hdf5, .nxs, .nx5); a 2-D dataset
                            is one image, a 3-D dataset one image per frame
                            (the first index); without ':/path' the NeXus
                            default data of the file (a master file's frames
                            across its linked data files), or /entry/data/data
  BSL header files
OUT is one of
  file.vif, file.vif.gz     VIF
  file.tif, file.tiff       TIFF: one page per image
  file.h5:/path/to/data     HDF5 dataset, one frame per image; without ':/path'
                            the dataset is /entry/data/data
The format of OUT follows from the extension.

Row order: rows are copied in the order in which they are stored, nothing
is flipped. Row 0 of a TIFF page or of an HDF5 frame ([k, 0, :]) is the
first row stored in the VIF image (Dim_2 index 0, the bottom row in image
coordinates), and column 0 is its first pixel; the VIF Dim_1 is the number
of columns (the last array index).

Header keys: the whole header is carried, except the keys that describe the
stored array or the block (Dim_*, DataType, ByteOrder, Compression,
DataValueOffset, DataRasterConfiguration, VIF_*, HeaderID, Size, Image),
which the writer sets. TIFF keeps them per page as a JSON object in the
ImageDescription; HDF5 keeps them as attributes of the dataset, a number
where the text is one (written back as the same text), a text otherwise:
one value when all frames share it, an array with one value per frame
otherwise (an empty text where a frame lacks the key). Read back, such
attributes are the keys of each frame again; the attributes that describe
the HDF5 or NeXus structure (NX_class, CLASS, NAME, DIMENSION_LIST,
REFERENCE_LIST, signal, axes, interpretation) are not carried. Inputs of
other formats carry what kelo_rot reads from them (the geometry keys of a
CBF mini-header or of a NeXus detector, a pixel mask as Dummy).

Data types are kept: every image is read and written in its stored type.
--dtype stores another type (a numpy name such as uint16, or a VIF name
such as UnsignedShort): a value the type cannot hold (out of range, a
fraction into an integer type, NaN or infinity into an integer type) fails
the conversion with the count of such pixels and the first one, and so
does a Dummy the type cannot hold; --clip clips to the type's range and
rounds to the nearest integer instead.

Images are converted one after another, so memory does not grow with their
number. An existing OUT file is never overwritten: a VIF or TIFF output must
not exist, and an HDF5 output file may exist only without the dataset. When
an image fails, the partial output is removed and the status is 1.
"""

import argparse
import json
import math
import os
import sys

import numpy as np

import kelo
from . import KeloError

STRUCTURAL_PREFIXES = ("dim_", "vif_")
STRUCTURAL_KEYS = {k.lower() for k in kelo.STRUCTURAL_KEYS}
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
            return "hdf5", name[:at + len(ext)], name[at + len(ext) + 1:] or None
        if lowered.endswith(ext):
            return "hdf5", name, None
    if lowered.endswith(TIFF_EXTENSIONS):
        return "tiff", name, None
    return "vif", name, None


def _carried(header):
    """The keys of a header that travel: all but the structural ones."""
    return {str(k): _text(v) for k, v in header.items()
            if str(k).lower() not in STRUCTURAL_KEYS and not str(k).lower().startswith(STRUCTURAL_PREFIXES)}


def _text(value):
    """A header value as text; bytes that are not UTF-8 are Latin-1."""
    if isinstance(value, bytes):
        try:
            return value.decode("utf-8")
        except UnicodeDecodeError:
            return value.decode("latin-1")
    if isinstance(value, str):
        try:
            value.encode("utf-8")
            return value
        except UnicodeEncodeError:  # undecodable bytes kept as surrogates
            return _text(value.encode("utf-8", "surrogateescape"))
    if isinstance(value, (float, np.floating)):
        return repr(float(value))
    if isinstance(value, np.generic):
        return _text(value.item())
    return str(value)


def _number(text):
    """The number a text is, when writing the number gives the text back."""
    try:
        integer = int(text, 10)
        if str(integer) == text and -2 ** 63 <= integer < 2 ** 63:
            return integer
    except ValueError:
        pass
    try:
        value = float(text)
        if math.isfinite(value) and repr(value) == text:
            return value
    except ValueError:
        pass
    return None


# ---- Reading: every input through the libraries' format drivers -------------------

def _source_name(kind, path, dataset):
    """The file name as the libraries take it: file.h5:/path/to/data for a
    dataset named in an HDF5 file."""
    if kind == "hdf5" and dataset is not None:
        return f"{path}:{dataset if dataset.startswith('/') else '/' + dataset}"
    return path


def _read(path, name):
    """(array, header) of every image of memory 1 of a file that kelo_rot
    reads (VIF, BSL, TIFF, CBF, HDF5/NeXus), one after another, each in its
    stored type."""
    if not os.path.exists(path):
        raise ConvertError(f"{path} does not exist")
    with kelo.open(name, "r") as f:
        numbers = f.numbers(1)
        if not numbers:
            raise ConvertError(f"{name} holds no images")
        for number in numbers:
            yield f.read(number)


# ---- Writers: each takes an iterator of (array, header) and returns the count --------

def _refuse_existing(path):
    if os.path.exists(path):
        raise ConvertError(f"{path} exists; it is not overwritten")


def _converted(data, header, dtype, clip):
    if dtype is None:
        return data
    return kelo._masked_conversion(np.ascontiguousarray(data), dtype, clip, header)


def _write_vif(path, _dataset, frames, dtype, clip):
    _refuse_existing(path)
    count = 0
    with kelo.open(path, "w") as f:
        for data, header in frames:
            count += 1
            f.write(data, _carried(header), image=count, dtype=dtype, clip=clip)
    return count


def _write_tiff(path, _dataset, frames, dtype, clip):
    import tifffile
    _refuse_existing(path)
    count = 0
    with tifffile.TiffWriter(path) as tif:
        for data, header in frames:
            count += 1
            tif.write(_converted(data, header, dtype, clip), description=json.dumps(_carried(header)),
                      metadata=None, contiguous=False)
    return count


def _attribute(values, h5py):
    """An attribute of per-frame value texts (None where a frame lacks the key)."""
    if all(v == values[0] for v in values) and values[0] is not None:
        number = _number(values[0])
        return values[0] if number is None else number
    numbers = [None if v is None else _number(v) for v in values]
    if all(n is not None for n in numbers):
        if all(isinstance(n, int) for n in numbers):
            return np.array(numbers, np.int64)
        return np.array([float(n) for n in numbers], np.float64)
    return np.array(["" if v is None else v for v in values], dtype=h5py.string_dtype())


def _write_hdf5(path, dataset, frames, dtype, clip):
    import h5py
    dataset = dataset or DEFAULT_DATASET
    with h5py.File(path, "a") as f:
        if dataset in f:
            raise ConvertError(f"{path} has a dataset {dataset} already; it is not overwritten")
        d = None
        values = {}  # key -> value text per frame so far (None where absent)
        try:
            for count, (data, header) in enumerate(frames):
                array = _converted(data, header, dtype, clip)
                if d is None:
                    shape = array.shape
                    chunks = (1,) + shape if all(shape) else None
                    d = f.create_dataset(dataset, shape=(0,) + shape, maxshape=(None,) + shape,
                                         dtype=array.dtype, chunks=chunks)
                elif array.shape != d.shape[1:]:
                    raise ConvertError(f"image {count + 1} has the shape {array.shape}, the images "
                                       f"before {d.shape[1:]}: one HDF5 dataset cannot hold them")
                d.resize(count + 1, axis=0)
                d[count] = array
                carried = _carried(header)
                for key in carried.keys() - values.keys():
                    values[key] = [None] * count
                for key, texts in values.items():
                    texts.append(carried.get(key))
            if d is None:
                return 0
            for key, texts in values.items():
                d.attrs[key] = _attribute(texts, h5py)
            return d.shape[0]
        except BaseException:
            if dataset in f:
                del f[dataset]
            raise


WRITERS = {"vif": _write_vif, "tiff": _write_tiff, "hdf5": _write_hdf5}


def _numpy_dtype(name):
    """numpy dtype of a numpy or VIF type name."""
    try:
        return kelo._numpy_type(name)
    except ValueError:
        raise ConvertError(f"unknown data type {name}") from None


def convert(source, target, dtype=None, clip=False):
    """Converts every image of source into target (names as on the command
    line), one image after another; returns the number of images. A failure
    removes the partial output."""
    in_kind, in_path, in_dataset = _kind(source)
    out_kind, out_path, out_dataset = _kind(target)
    numpy_dtype = None if dtype is None else _numpy_dtype(dtype)
    existed = os.path.lexists(out_path)
    try:
        frames = _read(in_path, _source_name(in_kind, in_path, in_dataset))
        count = WRITERS[out_kind](out_path, out_dataset, frames, numpy_dtype, clip)
        if count == 0:
            raise ConvertError(f"{source} holds no images")
    except BaseException:
        if not existed and os.path.lexists(out_path):
            os.remove(out_path)
        raise
    return count


def _one_line(error):
    """A failure as one line: a library's failure with what it reported."""
    if isinstance(error, KeloError):
        reported = [line.strip() for line in error.details.splitlines() if line.strip()]
        reported = [line[len("ERROR: "):] if line.startswith("ERROR: ") else line for line in reported]
        return "; ".join([error.message] + reported)
    text = str(error)
    return text.splitlines()[0] if text else type(error).__name__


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
    parser.add_argument("--clip", action="store_true",
                        help="clip values to the range of the data type and round them, "
                             "instead of failing")
    args = parser.parse_args(argv)
    try:
        count = convert(args.source, args.target, args.dtype, args.clip)
    except (ConvertError, KeloError, OSError, ValueError, TypeError, KeyError, RuntimeError) as e:
        print(f"kelo.convert: {_one_line(e)}", file=sys.stderr)
        return 1
    print(f"{args.source} -> {args.target}: {count} image{'s' if count != 1 else ''}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
