"""Detector images of VIF files and their rotation, from Python.

The package calls the libraries of kelo_rot: the vif library reads and
writes the files, and the rotation is the affine transformation that
kelo_rot itself runs for every image, so results match the program's.

    import kelo
    image, header = kelo.read("sample.vif")              # image 1: float32 array, header dict
    rotated = kelo.rotate(image, "30_deg", dummy=float(header["Dummy"]))
    kelo.write("rotated.vif", rotated, header)           # appended as the next image
    print(kelo.images("rotated.vif"))                    # [(1, 1)]

Arrays: an image of Dim_1 columns and Dim_2 rows is an array of shape
(Dim_2, Dim_1); array[i2, i1] is pixel (i1, i2), and array[0] is the first
row stored in the file, the bottom row in image coordinates (the lower left
corner of the first pixel is the origin). Nothing is flipped on reading or
writing.

Failures of the libraries raise KeloError with the status name and a
message; unusable arguments raise TypeError or ValueError.
"""

import math as _math
import os as _os

import numpy as _np

from . import _kelo
from ._errors import KeloError

__version__ = _kelo.version  # of kelo_rot and its libraries

__all__ = ["KeloError", "read", "images", "write", "rotate", "evaluate", "dummy_mask", "GEOMETRY_KEYS"]

#: Header keys of the dummy convention and of the geometry of an image.
GEOMETRY_KEYS = (
    "Dummy", "DDummy", "Offset_1", "Offset_2", "Center_1", "Center_2",
    "BSize_1", "BSize_2", "PSize_1", "PSize_2", "SampleDistance", "WaveLength",
    "DetectorRotation_1", "DetectorRotation_2", "DetectorRotation_3",
    "RasterOrientation", "ProjectionType", "AxisType_1", "AxisType_2",
)


def read(path, image=1, memory=1):
    """Reads one image of a VIF (or BSL) file.

    Returns (array, header): the array as float32 of shape (Dim_2, Dim_1) in
    the normal raster orientation with the stored value offset applied, and
    the header as a dict of key -> value text (the general block's keys
    included, the file's own VIF_ keys left out). Memory 1 holds the images,
    memory -1 their variances.
    """
    return _kelo.read(_os.fspath(path), int(image), int(memory))


def images(path):
    """Lists the (image, memory) pairs of a file: memory 1 first, then its
    variances (memory -1), then memories 2, -2, ...; images ascending."""
    return _kelo.images(_os.fspath(path))


def _datatype_code(dtype):
    """VIF data type code of a numpy dtype or a VIF type name; 0 for None."""
    if dtype is None:
        return 0
    if isinstance(dtype, str):
        code = _kelo.datatype_code(dtype)
        if code:
            return code
    try:
        code = _kelo.machine_datatype(_np.dtype(dtype))
    except TypeError:
        code = 0
    if not code:
        raise ValueError(f"VIF has no data type {dtype!r}")
    return code


def _compression_code(compression):
    if compression is None or compression is False:
        return 1
    code = _kelo.compression_code(str(compression))
    if not code:
        raise ValueError(f"unknown compression {compression!r}: use None, 'gzip' or 'z'")
    return code


def _image_array(array, name, dtype=None):
    """A 2-dimensional, C-contiguous array in the machine's byte order."""
    a = _np.asarray(array)
    if a.dtype.kind not in "uif":
        raise TypeError(f"{name}: an array of real numbers is needed, not {a.dtype}")
    if a.ndim != 2:
        raise ValueError(f"{name}: a 2-dimensional array is needed, not {a.ndim}-dimensional")
    if dtype is not None:
        a = a.astype(dtype, copy=False)
    elif not a.dtype.isnative:
        a = a.astype(a.dtype.newbyteorder("="))
    return _np.ascontiguousarray(a)


def _header_text(value):
    if isinstance(value, bytes):
        return value.decode("latin-1")
    if isinstance(value, (float, _np.floating)):
        return repr(float(value)) if isinstance(value, float) else str(value)
    return str(value)


def write(path, array, header=None, image=None, dtype=None, compression=None, memory=1):
    """Writes a 2-dimensional array as an image of a VIF file.

    The file is created when it does not exist; otherwise the image is
    added to it. image=None takes the number after the highest image of the
    memory (1 in a new file); an image that exists already is never
    overwritten (KeloError ImageProtected).

    header: a dict of header keys (values are written as text; numbers as
        Python prints them). Keys that describe the stored array or the
        block (Dim_*, DataType, ByteOrder, Compression, VIF_*, ...) are set
        by the writer and skipped, so the header of kelo.read can be passed.
    dtype: the stored data type: None stores the array's own type (uint8,
        int8, uint16, int16, uint32, int32, uint64, int64, float32 or
        float64: every type of the format), or a numpy type or a VIF name
        ("UnsignedShort", "FloatValue", ...); conversions round to the
        nearest integer and clip to the type's range, as the vif library
        does. The library converts to 16-, 32- (signed), 64-bit (signed)
        integers and floats; give the array in the other types.
    compression: None, "gzip" or "z": compression of the binary section.
    memory: 1 for images, -1 for their variance arrays.

    Returns the image number written. A file name ending in .gz or .Z is
    written compressed as a whole; such a file cannot be added to.
    """
    a = _image_array(array, "array")
    text = {str(k): _header_text(v) for k, v in (header or {}).items()}
    number = None if image is None else int(image)
    return _kelo.write(_os.fspath(path), a, text, number, int(memory), _datatype_code(dtype),
                       _compression_code(compression))


def _angle(alfa):
    if isinstance(alfa, str):
        return _kelo.expression(alfa)
    return float(_np.float32(alfa))


def rotate(array, alfa, center=None, dummy=None, ddummy=None, variance=None, antialiased=False,
           output_shape=None, threads=None):
    """Rotates an image counter-clockwise by alfa about a centre.

    The rotation is kelo_rot's with the centre reference system
    (kelo_rot -rsys center): for the same image, angle, centre and dummy
    the output is bit for bit the program's.

    alfa: radian (a number), or an expression text with a unit ("30_deg");
        like the program, the angle is taken in single precision.
    center: (c1, c2) in pixel coordinates: the lower left corner of the
        first pixel is (0, 0), pixel (i1, i2) has its centre at
        (i1 + 0.5, i2 + 0.5); these are the header's Center_1 and Center_2
        when the offsets are 0. None: the middle of the array. The centre
        keeps these coordinates in the output.
    dummy, ddummy: pixels within ddummy of dummy carry no data: they are
        left out of the interpolation, and output pixels that receive no
        value hold dummy. None: dummy 0, which is not in force; ddummy
        None: the library's default for the dummy, max(0.1, |dummy| 1e-5).
    variance: the variance array of the image (same shape); given, every
        output pixel is the average over the unit square at its position,
        and the result is (rotated, rotated variance); otherwise bilinear
        interpolation and the result is the rotated array.
    antialiased: average over the area of the output pixel instead.
    output_shape: (rows, columns) of the output; None: the input's.
    threads: number of threads for the rotation, a positive integer, or
        None for the library's choice (the environment variable
        KELO_THREADS, else the processors available). The result does not
        depend on it.

    The array is converted to float32 (the library works in single
    precision). The GIL is released while the rotation runs.
    """
    a = _image_array(array, "array", _np.float32)
    dim2, dim1 = a.shape
    if center is None:
        c1, c2 = dim1 / 2.0, dim2 / 2.0
    else:
        c1, c2 = (float(c) for c in center)
    d = 0.0 if dummy is None else float(dummy)
    dd = _kelo.ddset(d) if ddummy is None else float(ddummy)
    var = None if variance is None else _image_array(variance, "variance", _np.float32)
    if var is not None and var.shape != a.shape:
        raise ValueError(f"variance: shape {var.shape} differs from the image's {a.shape}")
    if output_shape is None:
        rows, columns = dim2, dim1
    else:
        rows, columns = (int(n) for n in output_shape)
        if rows < 0 or columns < 0:
            raise ValueError(f"output_shape: {output_shape} is negative")
    for name, value in (("center", c1), ("center", c2), ("dummy", d), ("ddummy", dd)):
        if not _math.isfinite(value):
            raise ValueError(f"{name}: {value} is not a finite number")
    if dd < 0:
        raise ValueError(f"ddummy: {dd} is negative: a dummy width cannot be negative")
    if threads is not None and (int(threads) != threads or threads < 1):
        raise ValueError(f"threads: a positive integer or None, not {threads!r}")
    return _kelo.rotate(a, _angle(alfa), c1, c2, d, dd, var, bool(antialiased), rows, columns,
                        0 if threads is None else int(threads))


def evaluate(text):
    """The value of a number as kelo_rot reads it: an expression that may
    carry units and constants ("30_deg" gives 0.5236, "0.1_mm" 1e-4), in
    double precision. Header values are such texts."""
    return _kelo.evaluate(str(text))


def dummy_mask(array, dummy, ddummy=None):
    """Boolean array, True where a pixel of array is a dummy: within ddummy
    of dummy, while the dummy is in force (|dummy| > max(ddummy, 0.1)).
    ddummy None: the default for the dummy, max(0.1, |dummy| 1e-5)."""
    a = _np.asarray(array)
    if a.dtype.kind not in "uif":
        raise TypeError(f"array: an array of real numbers is needed, not {a.dtype}")
    a = _np.ascontiguousarray(a, dtype=_np.float32)
    d = float(dummy)
    return _kelo.dummy_mask(a, d, _kelo.ddset(d) if ddummy is None else float(ddummy))
