"""kelo.read, kelo.write and kelo.images against the vif library's files."""
import pickle

import numpy as np
import pytest

import kelo
from conftest import SAMPLE_HEADER, detector_image

ALL_TYPES = [  # numpy type, VIF name, values at the ends of the type's range
    (np.uint8, "UnsignedByte", [0, 1, 255]),
    (np.int8, "SignedByte", [-128, 0, 127]),
    (np.uint16, "UnsignedShort", [0, 7, 65535]),
    (np.int16, "SignedShort", [-32768, -1, 32767]),
    (np.uint32, "UnsignedInteger", [0, 16777217, 4294967295]),
    (np.int32, "SignedInteger", [-2147483648, -3, 2147483647]),
    (np.uint64, "Unsigned64", [0, 2 ** 53 + 1, 2 ** 64 - 1]),
    (np.int64, "Signed64", [-(2 ** 63), 123456789, 2 ** 63 - 1]),
    (np.float32, "FloatValue", [-1.5, 0.1, 3e38]),
    (np.float64, "DoubleValue", [-2.5, 0.1, 1e300]),
]


@pytest.mark.parametrize("dtype, name, values", ALL_TYPES)
def test_every_data_type_is_stored_and_read_as_given(tmp_path, dtype, name, values):
    path = tmp_path / "types.vif"
    array = np.array([values, values[::-1]], dtype=dtype)
    assert kelo.write(path, array) == 1
    back, header = kelo.read(path)
    assert header["DataType"] == name
    assert back.dtype == dtype and back.shape == (2, 3)
    np.testing.assert_array_equal(back, array)
    # dtype=float32 reads as the library converts, as every read did before.
    as_float, _ = kelo.read(path, dtype=np.float32)
    assert as_float.dtype == np.float32
    with np.errstate(over="ignore"):
        np.testing.assert_array_equal(as_float, array.astype(np.float32))


def test_conversion_on_request_rounds_and_clips_as_the_library_does(tmp_path):
    path = tmp_path / "u16.vif"
    kelo.write(path, np.array([[-3.2, 7.5, 70000.0, 0.49]], dtype=np.float32), dtype="UnsignedShort",
               clip=True)
    kelo.write(path, np.array([[1.5, -1.5, 1e6, -1e6]]), dtype=np.int16, clip=True)
    assert kelo.read(path, 1)[0].tolist() == [[0, 8, 65535, 0]]
    assert kelo.read(path, 1)[1]["DataType"] == "UnsignedShort"
    assert kelo.read(path, 2)[0].tolist() == [[2, -1, 32767, -32768]]
    with pytest.raises(ValueError, match="4 pixels cannot be stored as uint16"):
        kelo.write(tmp_path / "refused.vif", np.array([[-3.2, 7.5, 70000.0, 0.49]]), dtype="UnsignedShort")
    assert not (tmp_path / "refused.vif").exists()


def test_every_type_of_the_format_is_a_target_and_unknown_types_are_refused(tmp_path):
    path = tmp_path / "u8.vif"
    kelo.write(path, np.zeros((2, 2), np.float32), dtype=np.uint8)
    assert kelo.read(path)[0].dtype == np.uint8
    with pytest.raises(ValueError):
        kelo.write(path, np.zeros((2, 2)), dtype="complex64")
    assert kelo.images(path) == [(1, 1)]


def test_header_keys_round_trip_and_structural_keys_are_the_writers(tmp_path, sample):
    image, header = kelo.read(sample)
    for key, value in SAMPLE_HEADER.items():
        assert header[key] == value
    assert header["Dim_1"] == "37" and header["Dim_2"] == "29"
    # The header of another image, with its Dim_*, DataType, ..., written with a new array.
    path = tmp_path / "copy.vif"
    odd = "a;b {c} \\d\n  lead"
    # (A dummy of -1 cannot be stored as UnsignedShort: the copy takes another.)
    kelo.write(path, image[:5, :4].astype(np.uint16),
               dict(header, Dummy="65535", Comment=odd, Number=0.1, Count=3))
    back, copied = kelo.read(path)
    assert copied["Dim_1"] == "4" and copied["Dim_2"] == "5" and copied["DataType"] == "UnsignedShort"
    assert copied["Center_1"] == "21.3" and copied["Title"] == "ring sample"
    assert copied["Comment"] == odd and copied["Number"] == "0.1" and copied["Count"] == "3"
    np.testing.assert_array_equal(back, image[:5, :4].astype(np.uint16))


def test_images_are_appended_numbered_and_listed_with_their_memories(tmp_path):
    path = tmp_path / "list.vif"
    a = np.ones((3, 2), np.float32)
    assert [kelo.write(path, a) for _ in range(3)] == [1, 2, 3]
    assert kelo.write(path, a, image=10) == 10
    assert kelo.write(path, a) == 11
    assert kelo.write(path, a * 4, image=2, memory=-1) == 2
    assert kelo.write(path, a, image=-4, memory=2) == -4
    assert kelo.images(path) == [(1, 1), (2, 1), (3, 1), (10, 1), (11, 1), (2, -1), (-4, 2)]
    assert kelo.read(path, 2, memory=-1)[0].tolist() == (a * 4).tolist()


def test_an_existing_image_or_a_foreign_file_is_never_overwritten(tmp_path, sample):
    before = sample.read_bytes()
    with pytest.raises(kelo.KeloError) as failure:
        kelo.write(sample, np.zeros((2, 2), np.float32), image=2)
    assert failure.value.name == "ImageProtected" and "image 2" in failure.value.message
    assert sample.read_bytes() == before
    text = tmp_path / "notes.txt"
    text.write_text("not an image\n")
    with pytest.raises(kelo.KeloError) as failure:
        kelo.write(text, np.zeros((2, 2), np.float32))
    assert failure.value.status == 100 and failure.value.error_value is not None
    assert text.read_text() == "not an image\n"


@pytest.mark.parametrize("call, name", [
    (lambda p: kelo.read(p / "missing.vif"), "CouldNotOpenFile"),
    (lambda p: kelo.images(p / "missing.vif"), "CouldNotOpenFile"),
    (lambda p: kelo.read(p / "sample.vif", 3), "CouldNotFindHeader"),
    (lambda p: kelo.read(p / "sample.vif", 1, memory=-1), "CouldNotFindHeader"),
])
def test_read_failures_raise_with_the_vif_error_name(tmp_path, sample, call, name):
    with pytest.raises(kelo.KeloError) as failure:
        call(tmp_path)
    error = failure.value
    assert (error.status, error.name) == (100, name)
    assert str(error).startswith(name + ": ") and str(tmp_path) in error.message
    copy = pickle.loads(pickle.dumps(error))  # as a worker process hands it back
    assert (type(copy), str(copy), copy.status, copy.name, copy.error_value, copy.errno) == \
        (type(error), str(error), error.status, error.name, error.error_value, error.errno)


def test_compression_of_sections_and_of_whole_files(tmp_path):
    data = detector_image()
    for compression, name in [("gzip", "GzipCompression"), ("z", "ZCompression"), (None, "None")]:
        path = tmp_path / f"c_{name}.vif"
        kelo.write(path, data, compression=compression)
        back, header = kelo.read(path)
        assert header["Compression"] == name
        np.testing.assert_array_equal(back, data)
    whole = tmp_path / "whole.vif.gz"
    kelo.write(whole, data)
    assert whole.read_bytes()[:2] == b"\x1f\x8b"
    np.testing.assert_array_equal(kelo.read(whole)[0], data)
    with pytest.raises(kelo.KeloError) as failure:
        kelo.write(whole, data)
    assert failure.value.name == "FileProtected"
    with pytest.raises(ValueError):
        kelo.write(tmp_path / "x.vif", data, compression="lzma")


@pytest.mark.parametrize("bad, error", [
    (np.zeros((2, 2, 2), np.float32), ValueError),
    (np.zeros(4, np.float32), ValueError),
    (np.zeros((2, 2), np.complex64), TypeError),
    (np.array([["a", "b"]]), TypeError),
    (np.zeros((2, 2), bool), TypeError),
])
def test_unusable_arrays_raise_before_the_file_is_touched(tmp_path, bad, error):
    with pytest.raises(error):
        kelo.write(tmp_path / "bad.vif", bad)
    assert not (tmp_path / "bad.vif").exists()


def test_strided_and_byte_swapped_arrays_are_written_as_their_values(tmp_path):
    data = detector_image()
    path = tmp_path / "views.vif"
    kelo.write(path, data[::2, ::3])
    kelo.write(path, data.astype(">f8"))
    np.testing.assert_array_equal(kelo.read(path, 1)[0], data[::2, ::3])
    np.testing.assert_array_equal(kelo.read(path, 2)[0], data)
    assert kelo.read(path, 2)[1]["DataType"] == "DoubleValue"


def test_expressions_and_dummy_mask_follow_the_library():
    assert kelo.evaluate("30_deg") == pytest.approx(np.pi / 6, rel=1e-15)
    assert kelo.evaluate("0.1_mm") == pytest.approx(1e-4)
    with pytest.raises(kelo.KeloError):
        kelo.evaluate("3 +")
    values = np.array([[-1.0, -1.05, -1.2, 0.0]], np.float32)
    assert kelo.dummy_mask(values, -1).tolist() == [[True, True, False, False]]
    assert kelo.dummy_mask(values, -1, 0.3).tolist() == [[True, True, True, False]]
    assert not kelo.dummy_mask(values, 0).any()  # a dummy of 0 is not in force
