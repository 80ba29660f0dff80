"""Detector images of VIF files and their rotation, from Python.

The package calls the libraries of kelo_rot: the vif library reads and
writes the files, and the rotation is the affine transformation that
kelo_rot itself runs for every image. rotate_image rotates an image with
its header as the program does (it runs the program); rotate rotates an
array alone, about a centre in pixel coordinates.

    >>> import kelo
    >>> image, header = kelo.read("sample.vif")        # image 1 in its stored type, header dict
    >>> rotated, new_header = kelo.rotate_image(image, header, "30_deg")   # about the beam centre
    >>> new_header["Center_1"] == header["Center_1"]    # the centre stays where the beam is
    True
    >>> kelo.write("rotated.vif", rotated, new_header)  # appended as the next image
    1
    >>> kelo.images("rotated.vif")
    [(1, 1)]
    >>> with kelo.open("rotated.vif") as f:              # the file stays open
    ...     for image, header in f:                      # image by image
    ...         print(image.shape, header["Dummy"])
    (29, 37) -1

Arrays: an image of Dim_1 columns and Dim_2 rows is an array of shape
(Dim_2, Dim_1); array[i2, i1] is pixel (i1, i2), and array[0] is the first
row stored in the file, the bottom row in image coordinates (the lower left
corner of the first pixel is the origin). Nothing is flipped on reading or
writing.

Values keep their type: an image is read in the type it is stored in, and
a write or a conversion into a type that cannot hold a value (out of range,
a fraction into an integer type, NaN or infinity into an integer type)
raises ValueError naming the count of such pixels and the first one, and
writes nothing, unless clip=True asks to clip and round.

Failures of the libraries raise KeloError, an OSError (a missing file raises
one that is also a FileNotFoundError); what the libraries report on the way
of a call that succeeds becomes a warning of the category KeloWarning, and
nothing is printed. Unusable arguments raise TypeError or ValueError before
anything is written.
"""

import math as _math
import operator as _operator
import os as _os

import numpy as _np

from . import _kelo
from . import _rotate_image
from ._errors import KeloError, KeloWarning, _warn

__version__ = _kelo.version  # of kelo_rot and its libraries

__all__ = ["KeloError", "KeloWarning", "File", "open", "read", "images", "write", "rotate",
           "rotate_image", "evaluate", "dummy_mask", "GEOMETRY_KEYS"]

#: Header keys of the dummy convention and of the geometry of an image.
GEOMETRY_KEYS = (
    "Dummy", "DDummy", "Offset_1", "Offset_2", "Center_1", "Center_2",
    "BSize_1", "BSize_2", "PSize_1", "PSize_2", "SampleDistance", "WaveLength",
    "DetectorRotation_1", "DetectorRotation_2", "DetectorRotation_3",
    "RasterOrientation", "ProjectionType", "AxisType_1", "AxisType_2",
)

#: Keys that describe the stored array or the block: the writer sets them
#: (a header read from another image may be passed; they are left out).
STRUCTURAL_KEYS = ("DataType", "ByteOrder", "Compression", "DataValueOffset",
                   "DataRasterConfiguration", "HeaderID", "Size", "Image")

_LONG_MIN, _LONG_MAX = -(2 ** 63), 2 ** 63 - 1
_KEY_FORBIDDEN = set("=;{}~")


# ---- Arguments -------------------------------------------------------------------

def _path(path):
    """A file name as text; ValueError for an empty one or one holding NUL."""
    name = _os.fspath(path)
    if isinstance(name, bytes):
        name = _os.fsdecode(name)
    if not name:
        raise ValueError("path: the file name is empty")
    if "\0" in name:
        raise ValueError(f"path: {name!r} holds a NUL character")
    return name


def _integer(value, what):
    try:
        number = _operator.index(value)
    except TypeError:
        raise TypeError(f"{what}: an integer is needed, not {value!r}") from None
    if isinstance(value, bool):
        raise TypeError(f"{what}: an integer is needed, not {value!r}")
    return number


def _image_number(image):
    number = _integer(image, "image")
    if not _LONG_MIN <= number <= _LONG_MAX:
        raise ValueError(f"image: {number} is out of range ({_LONG_MIN} to {_LONG_MAX})")
    return number


def _memory(memory):
    number = _integer(memory, "memory")
    if number == 0 or abs(number) > _kelo.max_memories:
        raise ValueError(f"memory: {number} is no memory of images (1 to {_kelo.max_memories} "
                         f"for images, -1 to -{_kelo.max_memories} for their variances)")
    return number


def _numpy_type(dtype):
    """numpy dtype of a numpy type or a VIF type name ("UnsignedShort")."""
    if isinstance(dtype, str):
        code = _kelo.datatype_code(dtype)
        machine = _kelo.datatype_machine(code) if code else 0
        if machine:
            return _np.dtype(_kelo.numpy_dtype(machine))
    try:
        result = _np.dtype(dtype)
    except TypeError:
        raise ValueError(f"VIF has no data type {dtype!r}") from None
    if not _kelo.machine_type(result) or not result.isnative:
        raise ValueError(f"VIF has no data type {dtype!r}")
    return result


def _datatype_code(dtype):
    """VIF data type code of a numpy dtype or a VIF type name; 0 for None."""
    return 0 if dtype is None else _kelo.machine_datatype(_numpy_type(dtype))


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
    """A header value as text: bytes that are not UTF-8 are taken as Latin-1,
    as the program takes header bytes (so are undecodable bytes that a str
    keeps as surrogates)."""
    if isinstance(value, str):
        try:
            value.encode("utf-8")
            return value
        except UnicodeEncodeError:
            value = value.encode("utf-8", "surrogateescape")
    if isinstance(value, bytes):
        try:
            return value.decode("utf-8")
        except UnicodeDecodeError:
            return value.decode("latin-1")
    if isinstance(value, (float, _np.floating)):
        return repr(float(value)) if isinstance(value, float) else str(value)
    return str(value)


def _same_key(key):
    """Keys compare as the library compares them: without case and without
    white space or other invisible characters."""
    return "".join(c for c in key if c.isprintable() and not c.isspace()).lower()


def _check_key(key):
    if not isinstance(key, str):
        raise TypeError(f"header key {key!r}: a str is needed")
    if not key or key != key.strip():
        raise ValueError(f"header key {key!r}: empty or with white space around it")
    if len(key.encode()) > _kelo.max_key_length:
        raise ValueError(f"header key {key[:20]!r}...: longer than {_kelo.max_key_length} bytes")
    bad = sorted({c for c in key if c in _KEY_FORBIDDEN or not c.isprintable()})
    if bad or key.startswith("#"):
        shown = "".join(bad) or "#"
        raise ValueError(f"header key {key!r}: VIF keys cannot hold {shown!r} "
                         "(the header's delimiters, line breaks and control characters)")


def _header_items(header):
    """The (key, value text) pairs of a header dict to write, checked: keys
    the format cannot hold raise ValueError before anything is written."""
    items, seen = [], {}
    for key, value in (header or {}).items():
        _check_key(key)
        same = _same_key(key)
        if same in seen:
            raise ValueError(f"header keys {seen[same]!r} and {key!r} are the same VIF key")
        seen[same] = key
        text = _header_text(value)
        if "\0" in text:
            raise ValueError(f"header value of {key!r} holds a NUL character")
        size = len(text.encode())
        if size > 1000:  # split over continuation keys KEY~1, KEY~2, ...
            pieces = 2 * size // 1000 + 1
            if len(key.encode()) + 1 + len(str(pieces)) > _kelo.max_key_length:
                raise ValueError(f"header value of {key!r} ({size} bytes) is too long for a key "
                                 f"of {len(key.encode())} bytes")
        items.append((key, text))
    return items


# ---- Types -----------------------------------------------------------------------

def _first_pixel(bad):
    i2, i1 = (int(i) for i in _np.argwhere(bad)[0])
    return i1, i2


def _convert(array, target, clip, name="array"):
    """array in numpy type target: every value as it is, or ValueError
    naming the count of pixels that target cannot hold and the first one;
    with clip, values are clipped to target's range (integers rounded to the
    nearest, halves up, as the vif library rounds)."""
    a = array
    if a.dtype == target:
        return a
    if target.kind == "f":
        if a.dtype.kind == "f":
            with _np.errstate(over="ignore", invalid="ignore"):
                out = a.astype(target)
            bad = _np.isfinite(a) & ~_np.isfinite(out)
            reason = "beyond the type's range"
            if clip and bad.any():
                top = _np.finfo(target).max
                out = _np.clip(a, -top, top).astype(target)
                bad = _np.zeros(a.shape, bool)
        else:
            out = a.astype(target)
            bad = out.astype(_np.longdouble) != a.astype(_np.longdouble)
            reason = "integers the type does not hold exactly"
            if clip:
                bad = _np.zeros(a.shape, bool)
    else:
        info = _np.iinfo(target)
        if a.dtype.kind == "f":
            x = a.astype(_np.float64)
            finite = _np.isfinite(x)
            top_exclusive = float(info.max) if info.bits == 64 else float(info.max) + 1.0
            with _np.errstate(invalid="ignore"):
                out_of_range = finite & ((x < info.min) | (x >= top_exclusive))
                fraction = finite & (_np.floor(x) != x)
            if clip:
                bad = _np.isnan(x)
                reason = "NaN, which has no integer value"
                if not bad.any():
                    with _np.errstate(invalid="ignore"):
                        r = _np.floor(x + 0.5)
                    high = r >= top_exclusive
                    low = r < info.min
                    r = _np.where(high | low, 0.0, r)
                    out = r.astype(target)
                    out[high] = info.max
                    out[low] = info.min
            else:
                bad = ~finite | out_of_range | fraction
                reason = "out of range, fractions, NaN or infinity"
                if not bad.any():
                    out = x.astype(target)
        else:
            source = _np.iinfo(a.dtype)
            low = a < info.min if info.min > source.min else _np.zeros(a.shape, bool)
            high = a > info.max if info.max < source.max else _np.zeros(a.shape, bool)
            reason = "out of range"
            if clip:
                out = _np.clip(a, max(info.min, source.min), min(info.max, source.max)).astype(target)
                bad = _np.zeros(a.shape, bool)
            else:
                bad = low | high
                if not bad.any():
                    out = a.astype(target)
    if bad.any():
        i1, i2 = _first_pixel(bad)
        raise ValueError(
            f"{name}: {int(bad.sum())} pixel{'s' if bad.sum() != 1 else ''} cannot be stored as "
            f"{target} ({reason}); the first is pixel (i1={i1}, i2={i2}) = {a[i2, i1]!r}; "
            "nothing was written (clip=True clips and rounds)")
    return out


def _dummy_of(header):
    """(dummy, ddummy) of a header as the library takes them (float32), or None."""
    lowered = {str(k).lower(): v for k, v in (header or {}).items()}
    if "dummy" not in lowered:
        return None
    dummy = float(_np.float32(_kelo.evaluate(_header_text(lowered["dummy"]))))
    if "ddummy" in lowered:
        ddummy = float(_np.float32(_kelo.evaluate(_header_text(lowered["ddummy"]))))
    else:
        ddummy = float(_kelo.ddset(dummy))
    return dummy, ddummy


def _stored_dummy(target, dummy):
    """The value a dummy reads back as when it is stored in numpy type target."""
    stored = _kelo.stored_value(_kelo.machine_datatype(target), dummy)
    if stored is not None:
        return stored
    if target.kind == "f":
        return float(target.type(dummy))
    info = _np.iinfo(target)
    return float(min(max(_math.floor(dummy + 0.5), info.min), info.max))


def _masked_conversion(array, target, clip, header, name="array"):
    """_convert, keeping the mask of the header's dummy: a dummy that target
    cannot hold is refused as kelo_rot -type refuses it, and no pixel may
    become a dummy that was none (a value clipped onto the dummy)."""
    found = _dummy_of(header)
    if found is None or not _kelo.dummy_defined(*found):
        return _convert(array, target, clip, name)
    dummy, ddummy = found
    stored = _stored_dummy(target, dummy)
    if abs(stored - dummy) > ddummy:
        raise ValueError(
            f"The output dummy {dummy:g} cannot be stored as data type "
            f"{_kelo.datatype_name(_kelo.machine_datatype(target))} (value offset 0): dummy pixels "
            f"would read back as {stored:g}, a valid value")
    out = _convert(array, target, clip, name)
    if out is not array:
        before = _kelo.dummy_mask(_np.asarray(array, _np.float32), dummy, ddummy)
        after = _kelo.dummy_mask(_np.asarray(out, _np.float32), dummy, ddummy)
        became = after & ~before
        if became.any():
            i1, i2 = _first_pixel(became)
            raise ValueError(
                f"{name}: {int(became.sum())} pixel(s) would become dummies as {target}; the first "
                f"is pixel (i1={i1}, i2={i2}) = {array[i2, i1]!r}; nothing was written")
    return out


# ---- Files -----------------------------------------------------------------------

def _write_arguments(array, header, image, dtype, compression, memory, clip):
    """The checked arguments of the module's write, (array, header items,
    image number, memory, compression code): every refusal happens here,
    before any file is touched."""
    a = _image_array(array, "array")
    target = a.dtype if dtype is None else _numpy_type(dtype)
    items = _header_items(header)
    number = None if image is None else _image_number(image)
    mem = _memory(memory)
    code = _compression_code(compression)
    return _np.ascontiguousarray(_masked_conversion(a, target, clip, header)), items, number, mem, code


class File:
    """An open VIF file: with kelo.open(path, mode) as f: ...

    mode "r" reads; "w" creates a new file and refuses an existing one
    (FileExistsError, a KeloError) unless overwrite=True; "a" adds images
    to a file, created when missing. The file stays open, with the index of
    its blocks, until close() or the end of the with block; a compressed
    file (.gz, .Z) is inflated once, when it is opened, into a temporary
    file in TMPDIR. Iterating yields (array, header) of the images of memory
    1 one after another; len(f) is their number.
    """

    def __init__(self, path, mode="r", overwrite=False):
        if mode not in ("r", "w", "a"):
            raise ValueError(f"mode: 'r', 'w' or 'a', not {mode!r}")
        self._file = _kelo.File(_path(path), mode, bool(overwrite))

    @property
    def path(self):
        return self._file.path

    @property
    def mode(self):
        return self._file.mode

    @property
    def closed(self):
        return self._file.closed

    def close(self):
        """Writes what is pending (a compressed file is compressed now) and
        closes the file; closing a closed file does nothing."""
        self._file.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def __repr__(self):
        state = "closed" if self.closed else "open"
        return f"<kelo.File {self.path!r} mode {self.mode!r} {state}>"

    def __len__(self):
        return len(self._file.numbers(1))

    def __iter__(self):
        for number in self._file.numbers(1):
            yield self.read(number)

    def numbers(self, memory=1):
        """The image numbers of one memory, ascending."""
        return self._file.numbers(_memory(memory))

    def images(self):
        """The (image, memory) pairs of the file: memory 1 first, then its
        variances (memory -1), then memories 2, -2, ...; images ascending."""
        return self._file.images()

    def header(self, image=1, memory=1):
        """The header of an image as a dict of key -> value text (the general
        block's keys included)."""
        return self._file.header(_image_number(image), _memory(memory))

    def read(self, image=1, memory=1, dtype=None, clip=False):
        """(array, header) of one image.

        The array is in the type the image is stored in (with a value offset
        other than 0 an integer type is read as int64, the offset added as
        the library adds it). dtype converts on request: a float type as the
        library converts (dtype=numpy.float32 gives every stored type as
        float32), an integer type only where every value fits (else
        ValueError, or clip=True clips and rounds).
        """
        number, mem = _image_number(image), _memory(memory)
        if dtype is None:
            array = self._file.data(number, mem, 0)
        else:
            target = _numpy_type(dtype)
            if target.kind == "f":
                array = self._file.data(number, mem, _kelo.machine_type(target))
            else:
                array = _convert(self._file.data(number, mem, 0), target, clip)
        return array, self._file.header(number, mem)

    def write(self, array, header=None, image=None, dtype=None, compression=None, memory=1,
              clip=False):
        """Writes a 2-dimensional array as an image; returns its number.

        image=None takes the number after the highest image of the memory (1
        in a new file); an image that exists already is never overwritten
        (KeloError ImageProtected).

        header: a dict of header keys (values are written as text; numbers as
            Python prints them). Keys that describe the stored array or the
            block (Dim_*, DataType, ByteOrder, Compression, VIF_*, ...) are
            set by the writer and left out, so the header of read can be
            passed. Keys the format cannot hold (empty, over 64 bytes, with
            = ; { } ~, line breaks or other control characters) raise
            ValueError.
        dtype: the stored type: None stores the array's own type (uint8,
            int8, uint16, int16, uint32, int32, uint64, int64, float32 or
            float64: every type of the format), or a numpy type or a VIF
            name ("UnsignedShort", "FloatValue", ...). A value the type
            cannot hold raises ValueError naming the count and the first
            pixel, and nothing is written; clip=True clips to the type's
            range and rounds to the nearest integer instead. A Dummy of the
            header that the type cannot hold is refused (as kelo_rot -type
            refuses it).
        compression: None, "gzip" or "z": compression of the binary section.
        memory: 1 for images, -1 for their variance arrays.
        """
        return self._file.write(*_write_arguments(array, header, image, dtype, compression, memory, clip))


def open(path, mode="r", overwrite=False):  # noqa: A001 - the package's own open
    """Opens a VIF file as a File (see File): kelo.open("run.vif", "a").
    Mode "r" opens every format kelo_rot reads (see read)."""
    return File(path, mode, overwrite)


# ---- One-call shortcuts ----------------------------------------------------------

def read(path, image=1, memory=1, dtype=None, clip=False):
    """Reads one image of a file that kelo_rot reads: (array, header).

    VIF, and through the libraries' format drivers BSL, TIFF, CBF and
    HDF5/NeXus ("file.h5" reads the NeXus default data, a master file's
    frames across its linked data files; "file.h5:/entry/data/data" one
    dataset), each image with the header keys the program reads from it.

    The array has the shape (Dim_2, Dim_1), in the normal raster orientation,
    in the type it is stored in (see File.read for dtype and clip); the
    header is a dict of key -> value text (the general block's keys
    included, the file's own VIF_ keys left out; bytes that are not UTF-8
    are taken as Latin-1). Memory 1 holds the images, memory -1 their
    variances. Opens and closes the file: to read many images, use
    kelo.open.
    """
    with File(path, "r") as f:
        return f.read(image, memory, dtype, clip)


def images(path):
    """Lists the (image, memory) pairs of a file: memory 1 first, then its
    variances (memory -1), then memories 2, -2, ...; images ascending."""
    with File(path, "r") as f:
        return f.images()


def write(path, array, header=None, image=None, dtype=None, compression=None, memory=1,
          clip=False):
    """Writes a 2-dimensional array as an image of a VIF file (see
    File.write): the file is created when it does not exist, otherwise the
    image is added to it. Returns the image number written. A file name
    ending in .gz or .Z is written compressed as a whole; such a file cannot
    be added to. To write a new file, or many images, use kelo.open(path,
    "w")."""
    # Everything is checked before the file is opened: a refusal leaves no file.
    arguments = _write_arguments(array, header, image, dtype, compression, memory, clip)
    with File(path, "a") as f:
        return f._file.write(*arguments)


def _angle(alfa):
    if isinstance(alfa, str):
        try:
            _check_radians(float(alfa))  # a bare number as text
        except ValueError:
            pass
        return _kelo.expression(alfa)
    _check_radians(alfa)
    return float(_np.float32(alfa))


def _check_radians(alfa):
    """A bare number is in radians; one beyond a full turn is mostly meant in
    degrees: a KeloWarning says how to write that, and the angle is kept."""
    value = float(alfa)
    if _math.isfinite(value) and abs(value) > 2 * _math.pi:
        _warn(f"The angle {value:g} is taken in radians ({_math.degrees(value):g} degrees); "
              f"for {value:g} degrees write \"{value:g}_deg\"")


def rotate(array, alfa, center=None, dummy=None, ddummy=None, variance=None, antialiased=False,
           output_shape=None, threads=None):
    """Rotates an image counter-clockwise by alfa about a centre.

    The rotation is kelo_rot's with the centre reference system
    (kelo_rot -rsys center), on the array alone: the header is not
    consulted and not changed. kelo.rotate_image rotates an image with its
    header as the program does.

    alfa: radian (a number), or an expression text with a unit ("30_deg");
        like the program, the angle is taken in single precision. A bare
        number beyond a full turn (|alfa| > 2 pi, as in rotate(a, 30)) is
        mostly meant in degrees: it draws a KeloWarning naming the angle in
        degrees and the "_deg" spelling, and is kept.
        The sense: counter-clockwise in image coordinates (axis 1 to the
        right, axis 2 up, array row 0 the bottom row). numpy prints row 0 at
        the top, so in array terms the turn is clockwise:
        rotate(a, "30_deg") equals scipy.ndimage.rotate(a, -30,
        reshape=False, order=1) up to interpolation, and rotate(a, "90_deg")
        is numpy.rot90(a, -1) for a square array:

        >>> import kelo, numpy
        >>> a = numpy.arange(9, dtype=numpy.float32).reshape(3, 3)
        >>> numpy.round(kelo.rotate(a, "90_deg"))
        array([[6., 3., 0.],
               [7., 4., 1.],
               [8., 5., 2.]], dtype=float32)

    center: (c1, c2) in pixel coordinates: the lower left corner of the
        first pixel is (0, 0), pixel (i1, i2) has its centre at
        (i1 + 0.5, i2 + 0.5). The header's beam centre is at
        (Center_1 - Offset_1, Center_2 - Offset_2). None: the middle of the
        array. The centre keeps these coordinates in the output. With the
        offsets 0 and the header's centre, dummy and ddummy the output is
        kelo.rotate_image's (rsys "center") bit for bit, except at the
        pixels the program's writer marks with dummy + ddummy/2 (masked in
        both; here they hold dummy); with other offsets the program rounds
        the centre differently and values may differ in the last bits.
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


def rotate_image(array, header, alfa, rsys="center", variance=None, output_shape=None,
                 dummy=None, antialiased=False, threads=None):
    """Rotates an image with its header as kelo_rot rotates it: (array, header).

    The result is what kelo_rot -rsys RSYS +pass writes for this image with
    the same angle, output dimensions and dummy: the same valid pixels bit
    for bit, the same masked pixels, and the header with the geometry the
    program gives the rotated image (Offset_*, Center_*, BSize_*, PSize_*,
    orientation, ...). It is the program's own computation: the image goes
    into a VIF file in a temporary directory of TMPDIR, the program kelo_rot
    of this package rotates it, and its output is read back (slower than
    kelo.rotate by a process start and the two files).

    array, header: an image as kelo.read returns it (the header a dict of
        key -> value; the keys that describe the stored array are left out,
        keys the program does not know pass into the output header).
    alfa: counter-clockwise in image coordinates (see kelo.rotate); a number
        is in radians, a text an expression with a unit ("30_deg").
    rsys: the reference system about whose origin the image turns, as
        kelo_rot -rsys: "array" (the lower left corner of the array),
        "image" (the image origin, Offset), "center" (the beam centre,
        Center_1/2, in pixels), "region" (bins), "real" (metres), "normal"
        (metres from the centre), "tangens", "kelo". Systems that need header
        values (centre, pixel size, distance, wavelength) refuse a header
        without them (KeloError).
    variance: the variance array of the image: the result is then (array,
        header, variance), each output pixel the average over a unit square
        (kelo_rot +var).
    output_shape: (rows, columns) of the output; None: the input's.
    dummy: the output dummy; None: the input's (the header's Dummy).
    antialiased: average over the area of an output pixel (kelo_rot +aa).
    threads: KELO_THREADS of the run; the result does not depend on it.

    The returned array is the program's output file as stored (float32):
    the program's writer marks a fixed pattern of masked output pixels with
    dummy + ddummy/2 instead of dummy. These pixels are masked all the same
    (kelo.dummy_mask is True there); all other pixels, valid or masked, hold
    exactly the values of the rotation. kelo.rotate with the same centre,
    dummy and shape therefore gives the same array except at the marked
    pixels, which hold dummy there. What the program writes on standard
    error (a warning about the angle, missing variances) becomes a
    KeloWarning; a failure raises KeloError with the program's report.

    >>> import kelo, numpy
    >>> header = {"Dummy": "-1", "Offset_1": "10", "Offset_2": "5",
    ...           "Center_1": "14", "Center_2": "8", "PSize_1": "1e-4", "PSize_2": "2e-4"}
    >>> image = numpy.arange(48, dtype=numpy.float32).reshape(6, 8)
    >>> rotated, new = kelo.rotate_image(image, header, "90_deg")   # about the beam centre
    >>> new["Center_1"], new["Center_2"], new["Offset_1"], new["Offset_2"]
    ('14', '8', '10', '5')
    >>> numpy.round(rotated[0])        # the bottom row: an input column, top down (counter-clockwise)
    array([-1., 41., 33., 25., 17.,  9.,  1., -1.], dtype=float32)
    """
    # The program reads every stored type into float32, as numpy converts:
    # the image goes into the file as float32, so that a Dummy its own type
    # cannot hold (-1 with an unsigned image) is no reason to refuse it.
    a = _image_array(array, "array", _np.float32)
    var = None
    if variance is not None:
        var = _image_array(variance, "variance", _np.float32)
        if var.shape != a.shape:
            raise ValueError(f"variance: shape {var.shape} differs from the image's {a.shape}")
    if header is not None and not isinstance(header, dict):
        raise TypeError(f"header: a dict is needed, not {type(header).__name__}")

    def put(path, data, head, memory):
        write(path, data, head, image=1, memory=memory)

    def get(path, memory):
        return read(path, 1, memory)

    return _rotate_image.run(put, get, a, header, alfa, rsys, var, output_shape, dummy,
                             antialiased, threads)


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
