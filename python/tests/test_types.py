"""Types kept and no silent narrowing: the types x values x dummies matrix of
kelo.write (a refusal leaves no file), reading with dtype, and stored forms
(value offset, byte order, raster configuration) read as the library
defines them."""
import numpy as np
import pytest

import kelo
from test_file import patched

F32_MAX = float(np.finfo(np.float32).max)

# (values, source type, target type, header dummy, clip, stored values or the refusal's text)
MATRIX = [
    ([0.0, 1.0, 65535.0], np.float32, np.uint16, None, False, [0, 1, 65535]),
    ([-1.0, 5.5, 70000.6, -0.95], np.float32, np.uint16, None, False,
     "4 pixels cannot be stored as uint16 (out of range, fractions, NaN or infinity); "
     "the first is pixel (i1=0, i2=0) = -1.0"),
    ([-1.0, 5.5, 70000.6, -0.95], np.float32, np.uint16, None, True, [0, 6, 65535, 0]),
    ([-1.0, 5.5, 70000.6, -0.95], np.float32, np.uint16, "-1", False,
     "The output dummy -1 cannot be stored as data type UnsignedShort"),
    ([-1.0, 5.5, 70000.6, -0.95], np.float32, np.uint16, "-1", True,
     "The output dummy -1 cannot be stored as data type UnsignedShort"),
    ([-1.0, 3.0, 2.5], np.float64, np.int16, "-1", False, "the first is pixel (i1=2, i2=0) = 2.5"),
    ([-1.0, 3.0, 2.5], np.float64, np.int16, "-1", True, [-1, 3, 3]),
    ([1.0, np.nan], np.float64, np.int32, None, False, "1 pixel cannot be stored as int32"),
    ([1.0, np.nan], np.float64, np.int32, None, True, "NaN, which has no integer value"),
    ([np.inf, -np.inf, 4.0], np.float32, np.int16, None, True, [32767, -32768, 4]),
    ([np.inf, 4.0], np.float32, np.int16, None, False, "the first is pixel (i1=0, i2=0) = inf"),
    ([16777217, 3], np.uint32, np.float32, None, False,
     "1 pixel cannot be stored as float32 (integers the type does not hold exactly)"),
    ([16777217, 3], np.uint32, np.float32, None, True, [16777216.0, 3.0]),
    ([16777217, 3], np.uint32, np.float64, None, False, [16777217.0, 3.0]),
    ([-5, 300, 7], np.int64, np.uint8, None, False, "2 pixels cannot be stored as uint8 (out of range)"),
    ([-5, 300, 7], np.int64, np.uint8, None, True, [0, 255, 7]),
    ([2 ** 64 - 1, 1], np.uint64, np.int64, None, True, [2 ** 63 - 1, 1]),
    ([2.0 ** 63, 1.0], np.float64, np.int64, None, False, "1 pixel cannot be stored as int64"),
    ([1e39, -1.5], np.float64, np.float32, None, False, "beyond the type's range"),
    ([1e39, -1.5], np.float64, np.float32, None, True, [F32_MAX, -1.5]),
    ([0.1, -2.5], np.float64, np.float32, None, False, [np.float32(0.1), -2.5]),
    ([65535.0, 60000.0, 70000.0], np.float32, np.uint16, "65535", True,
     "1 pixel(s) would become dummies as uint16; the first is pixel (i1=2, i2=0) = 70000.0"),
    ([65535.0, 60000.0], np.float32, np.uint16, "65535", False, [65535, 60000]),
    ([-1, 200], np.int32, np.int8, "-1", False, "1 pixel cannot be stored as int8"),
    ([-1, 100], np.int32, np.int8, "-1", False, [-1, 100]),
]


@pytest.mark.parametrize("values, source, target, dummy, clip, expected", MATRIX)
def test_writing_into_a_type_keeps_every_value_or_refuses(tmp_path, values, source, target, dummy, clip,
                                                          expected):
    path = tmp_path / "typed.vif"
    array = np.array([values], dtype=source)
    header = {} if dummy is None else {"Dummy": dummy}
    if isinstance(expected, str):
        with pytest.raises(ValueError) as failure:
            kelo.write(path, array, header, dtype=target, clip=clip)
        assert expected in str(failure.value)
        assert not path.exists()
        return
    kelo.write(path, array, header, dtype=target, clip=clip)
    back, stored = kelo.read(path)
    assert back.dtype == target and stored["DataType"] == kelo._kelo.datatype_name(
        kelo._kelo.machine_datatype(np.dtype(target)))
    np.testing.assert_array_equal(back, np.array([expected], dtype=target))
    if dummy is not None:  # the mask is the one of the values written
        before = kelo.dummy_mask(array.astype(np.float32), float(dummy))
        assert (kelo.dummy_mask(back.astype(np.float32), float(dummy)) == before).all()


def test_reading_with_a_dtype_converts_only_what_fits(tmp_path):
    path = tmp_path / "float.vif"
    kelo.write(path, np.array([[1.0, 2.5, -3.0]]))
    assert kelo.read(path)[0].dtype == np.float64
    with pytest.raises(ValueError, match="the first is pixel \\(i1=1, i2=0\\) = 2.5"):
        kelo.read(path, dtype=np.int16)
    assert kelo.read(path, dtype="SignedShort", clip=True)[0].tolist() == [[1, 3, -3]]
    assert kelo.read(path, dtype=np.float32)[0].dtype == np.float32
    with pytest.raises(ValueError, match="VIF has no data type"):
        kelo.read(path, dtype=np.complex64)


def test_stored_forms_are_read_as_the_library_defines_them(tmp_path):
    # A value offset: added to every stored value; integers come as int64.
    path = tmp_path / "offset.vif"
    kelo.write(path, np.array([[0, 65535]], np.uint16))
    data = path.read_bytes()
    path.write_bytes(patched(data, b"DataType = UnsignedShort ;\r\n",
                             b"DataType = UnsignedShort ;\r\nDataValueOffset = -100 ;\r\n"))
    back = kelo.read(path)[0]
    assert back.dtype == np.int64 and back.tolist() == [[-100, 65435]]
    assert kelo.read(path, dtype=np.float32)[0].tolist() == [[-100.0, 65435.0]]
    # Byte order and raster configuration of types that the library reads
    # only as they are stored (unsigned 8, 32 and 64 bits, signed 8 bits).
    values = np.array([[1, 2, 3], [4, 5, 2 ** 24 + 1]], np.uint32)
    for stored_form in (b"ByteOrder = HighByteFirst ;", b"DataRasterConfiguration = 2 ;"):
        path = tmp_path / f"form{len(stored_form)}.vif"
        kelo.write(path, values)
        data = path.read_bytes()
        if b"ByteOrder" in stored_form:
            swapped = values.byteswap().tobytes()
            changed = patched(data, b"ByteOrder = LowByteFirst ;", stored_form).replace(values.tobytes(), swapped)
        else:
            changed = patched(data, b"DataType = UnsignedInteger ;\r\n",
                              b"DataType = UnsignedInteger ;\r\n" + stored_form + b"\r\n")
        path.write_bytes(changed)
        back = kelo.read(path)[0]
        assert back.dtype == np.uint32
        # The library's own conversion of the same block, through float64.
        np.testing.assert_array_equal(back.astype(np.float64), kelo.read(path, dtype=np.float64)[0])
        if b"ByteOrder" in stored_form:
            np.testing.assert_array_equal(back, values)
        else:
            np.testing.assert_array_equal(back, values[:, ::-1])
