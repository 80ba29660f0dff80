"""python3 -m kelo.convert between VIF, TIFF and HDF5: round trips, row
order, carried header keys, and files that must not be overwritten."""
import json
import os
import signal
import subprocess
import sys
import time

import numpy as np
import pytest

import kelo
from conftest import SAMPLE_HEADER, detector_image

h5py = pytest.importorskip("h5py")
tifffile = pytest.importorskip("tifffile")


def convert(*words, ok=True):
    done = subprocess.run([sys.executable, "-m", "kelo.convert", *map(str, words)],
                          capture_output=True, text=True, env=os.environ)
    assert (done.returncode == 0) == ok, done.stdout + done.stderr
    return done


def carried(header):
    return {k: v for k, v in header.items() if k in kelo.GEOMETRY_KEYS + ("Title", "Time")}


@pytest.mark.parametrize("middle", ["mid.tif", "mid.h5:/entry/data/data", "mid.nxs:/scan/detector"])
def test_round_trip_keeps_pixels_rows_and_keys(tmp_path, sample, middle):
    convert(sample, tmp_path / middle)
    convert(tmp_path / middle, tmp_path / "back.vif")
    assert kelo.images(tmp_path / "back.vif") == [(1, 1), (2, 1)]
    for number in (1, 2):
        original, header = kelo.read(sample, number)
        back, back_header = kelo.read(tmp_path / "back.vif", number)
        np.testing.assert_array_equal(back, original)
        assert carried(back_header) == carried(header)
    # Stored row order: row 0 of the other format is the first stored VIF row.
    first = kelo.read(sample, 1)[0]
    if middle.endswith(".tif"):
        with tifffile.TiffFile(tmp_path / middle) as tif:
            assert len(tif.pages) == 2
            np.testing.assert_array_equal(tif.pages[0].asarray()[0], first[0])
            assert json.loads(tif.pages[1].description)["Title"] == "second"
    else:
        name, dataset = middle.split(":")
        with h5py.File(tmp_path / name, "r") as f:
            d = f[dataset]
            assert d.shape == (2, 29, 37) and d.dtype == np.float32
            np.testing.assert_array_equal(d[0, 0, :], first[0])
            assert d.attrs["Center_1"] == 21.3  # shared by both frames, a number
            assert list(d.attrs["Title"]) in (["ring sample", "second"], [b"ring sample", b"second"])


def test_help_states_the_row_order():
    text = convert("--help").stdout
    assert "Row order" in text and "nothing\nis flipped" in text


def test_foreign_files_become_vif_images(tmp_path):
    stack = np.arange(3 * 4 * 5, dtype=np.uint16).reshape(3, 4, 5)
    with h5py.File(tmp_path / "det.h5", "w") as f:
        d = f.create_dataset("entry/data/data", data=stack)
        d.attrs["Dummy"] = 65535
        d.attrs["PSize_1"] = np.float64(7.5e-5)
        d.attrs["NX_class"] = "NXdata"  # not a VIF key: left out
        f.create_dataset("single", data=stack[1].astype(np.int32))
    convert(tmp_path / "det.h5", tmp_path / "det.vif")
    assert kelo.images(tmp_path / "det.vif") == [(1, 1), (2, 1), (3, 1)]
    image, header = kelo.read(tmp_path / "det.vif", 3)
    np.testing.assert_array_equal(image, stack[2])
    assert header["DataType"] == "UnsignedShort" and header["Dummy"] == "65535"
    assert float(header["PSize_1"]) == 7.5e-5 and "NX_class" not in header
    convert(tmp_path / "det.h5:/single", tmp_path / "single.tif", "--dtype", "FloatValue")
    assert tifffile.imread(tmp_path / "single.tif").dtype == np.float32
    convert(tmp_path / "single.tif", tmp_path / "single.vif", "--dtype", "int16")
    image, header = kelo.read(tmp_path / "single.vif")
    assert header["DataType"] == "SignedShort"
    np.testing.assert_array_equal(image, stack[1])


def test_existing_outputs_are_not_overwritten_and_failures_say_so(tmp_path, sample):
    tif = tmp_path / "out.tif"
    tif.write_bytes(b"keep")
    done = convert(sample, tif, ok=False)
    assert "not overwritten" in done.stderr and tif.read_bytes() == b"keep"
    convert(sample, tmp_path / "o.h5:/a/b")
    convert(sample, tmp_path / "o.h5:/a/c")  # another dataset in the same file
    done = convert(sample, tmp_path / "o.h5:/a/b", ok=False)
    assert "not overwritten" in done.stderr
    assert "does not exist" in convert(tmp_path / "missing.vif", tmp_path / "x.tif", ok=False).stderr
    assert "no dataset" in convert(tmp_path / "o.h5:/nothing", tmp_path / "x.vif", ok=False).stderr
    assert not (tmp_path / "x.vif").exists() and not (tmp_path / "x.tif").exists()


STRUCTURAL = {"dim_1", "dim_2", "datatype", "byteorder", "compression", "headerid", "size", "image"}


def kept(header):
    return {k: v for k, v in header.items() if k.lower() not in STRUCTURAL}


# (stored type, values of two images, per-image headers): every key and value
# must come back, with the type and the mask.
ROUND_TRIPS = [
    (np.float32, ([[-1.0, 5.5, 70000.6], [-0.95, -1.0, 2.0]], [[1.0, -1.0, 3.25], [0.0, 1e-8, -1.0]]),
     ({"Dummy": "-1", "DDummy": "0.1", "ExposureTime": "0.5", "Monitor": "12345", "Title": "first"},
      {"Dummy": "-1", "DDummy": "0.1", "ExposureTime": "0.75", "Monitor": "12346", "Title": "second"})),
    (np.uint32, ([[16777217, 123456789, 4294967295], [0, 1, 2]], [[5, 6, 7], [8, 9, 10]]),
     ({"Dummy": "4294967295", "SampleName": "Probe \u00c4 5 \u00b0C", "Operator Name": "Jo Doe",
       "Temp\u00e9rature \u00b0C": "21.5"},
      {"Dummy": "4294967295", "SampleName": "Probe \u00c4 5 \u00b0C", "Operator Name": "Jo Doe",
       "Note": "only here; with = and }"})),
    (np.int16, ([[-32768, -1, 32767], [0, 7, -7]], [[1, 2, 3], [4, 5, 6]]),
     ({"Dummy": "-1", "Temperature": "0.10", "Count": "007", "Ratio": "1E-5"},
      {"Dummy": "-1", "Temperature": "0.10", "Count": "007", "Ratio": "1E-5"})),
    (np.float64, ([[0.1, -2.5, 1e300], [np.pi, 0.0, -0.0]], [[1.0, 2.0, 3.0], [4.0, 5.0, 6.0]]),
     ({"Center_1": "21.3", "WaveLength": "1.2e-10"}, {"Center_1": "21.4", "WaveLength": "1.2e-10"})),
]


@pytest.mark.parametrize("middle", ["mid.tif", "mid.h5:/entry/data/data"])
@pytest.mark.parametrize("dtype, images, headers", ROUND_TRIPS)
def test_round_trips_keep_values_types_masks_and_every_key(tmp_path, middle, dtype, images, headers):
    source = tmp_path / "source.vif"
    for values, header in zip(images, headers):
        kelo.write(source, np.array(values, dtype), header)
    convert(source, tmp_path / middle)
    convert(tmp_path / middle, tmp_path / "back.vif")
    for number in (1, 2):
        original, header = kelo.read(source, number)
        back, back_header = kelo.read(tmp_path / "back.vif", number)
        assert back.dtype == original.dtype == dtype
        np.testing.assert_array_equal(back, original)
        assert kept(back_header) == kept(header)
        if "Dummy" in header:
            dummy = float(header["Dummy"])
            assert (kelo.dummy_mask(back.astype(np.float32), dummy) ==
                    kelo.dummy_mask(original.astype(np.float32), dummy)).all()


def test_hdf5_attributes_are_numbers_where_the_text_is_one(tmp_path):
    source = tmp_path / "source.vif"
    dtype, images, headers = ROUND_TRIPS[0]
    for values, header in zip(images, headers):
        kelo.write(source, np.array(values, dtype), header)
    convert(source, tmp_path / "out.h5")
    with h5py.File(tmp_path / "out.h5", "r") as f:
        attrs = f["/entry/data/data"].attrs
        assert attrs["Dummy"] == -1 and attrs["DDummy"] == 0.1
        assert attrs["Monitor"].tolist() == [12345, 12346] and attrs["ExposureTime"].tolist() == [0.5, 0.75]
        assert [_decoded(t) for t in attrs["Title"]] == ["first", "second"]


def _decoded(text):
    return text.decode() if isinstance(text, bytes) else text


def test_dtype_refusals_and_clip_in_the_converter(tmp_path):
    source = tmp_path / "rot.vif"
    kelo.write(source, np.array([[-1.0, 5.5, 70000.6, -0.95]], np.float32), {"Dummy": "-1"})
    done = convert(source, tmp_path / "u16.tif", "--dtype", "uint16", ok=False)
    assert "dummy -1 cannot be stored as data type UnsignedShort" in done.stderr
    assert not (tmp_path / "u16.tif").exists()
    kelo.write(tmp_path / "nodummy.vif", np.array([[-1.0, 5.5, 70000.6, -0.95]], np.float32))
    done = convert(tmp_path / "nodummy.vif", tmp_path / "u16.tif", "--dtype", "uint16", ok=False)
    assert "4 pixels cannot be stored as uint16" in done.stderr and "(i1=0, i2=0)" in done.stderr
    convert(tmp_path / "nodummy.vif", tmp_path / "u16.tif", "--dtype", "uint16", "--clip")
    assert tifffile.imread(tmp_path / "u16.tif").tolist() == [[0, 6, 65535, 0]]
    assert "--clip" in convert("--help").stdout and "Data types are kept" in convert("--help").stdout


@pytest.mark.parametrize("target", ["out.vif", "out.tif", "out.h5:/entry/data/data"])
def test_a_failing_image_removes_the_partial_output(tmp_path, target):
    source = tmp_path / "in.vif"
    kelo.write(source, np.array([[1.0, 2.0]]))
    kelo.write(source, np.array([[1.0, 2.5]]))  # no uint8 value
    done = convert(source, tmp_path / target, "--dtype", "uint8", ok=False)
    assert "1 pixel cannot be stored as uint8" in done.stderr and "Traceback" not in done.stderr
    assert not (tmp_path / target.split(":")[0]).exists()
    # An existing HDF5 file keeps what it had, without the new dataset.
    with h5py.File(tmp_path / "keep.h5", "w") as f:
        f["other"] = np.zeros(3)
    convert(source, tmp_path / "keep.h5:/new", "--dtype", "uint8", ok=False)
    with h5py.File(tmp_path / "keep.h5", "r") as f:
        assert list(f) == ["other"]


def test_dangling_links_and_undecodable_attributes(tmp_path):
    with h5py.File(tmp_path / "odd.h5", "w") as f:
        f["entry/data/data"] = h5py.SoftLink("/nowhere")
        d = f.create_dataset("frames", data=np.arange(8, dtype=np.int32).reshape(2, 2, 2))
        d.attrs.create("Operator", b"Jos\xe9", dtype=h5py.string_dtype("utf-8"))
    done = convert(tmp_path / "odd.h5", tmp_path / "x.vif", ok=False)
    assert done.stderr.count("\n") == 1 and "Traceback" not in done.stderr
    assert not (tmp_path / "x.vif").exists()
    convert(tmp_path / "odd.h5:/frames", tmp_path / "x.vif")
    assert kelo.read(tmp_path / "x.vif", 2)[1]["Operator"] == "Jos\u00e9"  # Latin-1


def test_frames_are_converted_one_after_another(tmp_path):
    # A small file declaring 10^6 frames of 256 x 256 (256 GB): reading every
    # frame before writing would run out of memory at once; streamed, the
    # conversion runs until it is interrupted, and then removes its output.
    with h5py.File(tmp_path / "huge.h5", "w") as f:
        f.create_dataset("entry/data/data", shape=(10 ** 6, 256, 256), dtype=np.float32,
                         chunks=(1, 256, 256))
    assert (tmp_path / "huge.h5").stat().st_size < 100000
    script = ("import resource, sys; resource.setrlimit(resource.RLIMIT_AS, (4 << 30, 4 << 30)); "
              "from kelo.convert import main; sys.exit(main(sys.argv[1:]))")
    out = tmp_path / "out.tif"
    process = subprocess.Popen([sys.executable, "-c", script, str(tmp_path / "huge.h5"), str(out),
                                "--dtype", "uint8"], stderr=subprocess.PIPE, text=True,
                               env=dict(os.environ, OPENBLAS_NUM_THREADS="1"))
    try:
        for _ in range(1200):  # until some frames are written (opening lists 10^6 frames first)
            if out.exists() and out.stat().st_size > 20 * 65536:
                break
            assert process.poll() is None, process.stderr.read()
            time.sleep(0.05)
        assert out.stat().st_size > 20 * 65536
        process.send_signal(signal.SIGINT)
        _, err = process.communicate(timeout=60)
    finally:
        process.kill()
    assert process.returncode != 0 and "MemoryError" not in err
    assert not out.exists()
