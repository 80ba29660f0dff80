"""python3 -m kelo.convert between VIF, TIFF and HDF5: round trips, row
order, carried header keys, and files that must not be overwritten."""
import json
import os
import subprocess
import sys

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
