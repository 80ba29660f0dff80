"""Detector formats read by the program's own format drivers: files written
here with tifffile and h5py, read back through kelo.read and kelo_rot, each
pixel and geometry key equal to what was written."""
import json

import numpy as np
import pytest

import kelo

DTYPES = ["uint8", "int8", "uint16", "int16", "uint32", "int32", "float32", "float64"]


def pattern(dtype, shape, seed):
    """Values of dtype that float32 holds exactly, over the type's range."""
    rng = np.random.default_rng(seed)
    info = np.iinfo(dtype) if np.dtype(dtype).kind in "iu" else None
    low, high = (info.min, info.max) if info else (-1e6, 1e6)
    low, high = max(low, -(1 << 24)), min(high, 1 << 24)
    values = rng.integers(low, high, size=shape, endpoint=True)
    if info is None:
        values = values / 4.0  # fractions that float32 holds exactly
    return values.astype(dtype)


@pytest.mark.parametrize("dtype", DTYPES)
@pytest.mark.parametrize("layout", ["strips", "tiles"])
def test_tiff_pages_read_as_written(tmp_path, dtype, layout):
    tifffile = pytest.importorskip("tifffile")
    shape = (37, 45)  # tiles of 16 reach over both edges
    pages = [pattern(dtype, shape, seed) for seed in range(3)]
    headers = [{"Center_1": "21.5", "Center_2": str(10 + k), "PSize_1": "7.5e-05",
                "WaveLength": "1e-10", "Title": f"page {k}"} for k in range(3)]
    name = tmp_path / "pages.tif"
    options = {"tile": (16, 16)} if layout == "tiles" else {"rowsperstrip": 5}
    with tifffile.TiffWriter(name) as tif:
        for data, header in zip(pages, headers):
            tif.write(data, description=json.dumps(header), metadata=None, compression="zlib",
                      **options)
    assert [image for image, memory in kelo.images(name) if memory == 1] == [1, 2, 3]
    for k, (data, header) in enumerate(zip(pages, headers), start=1):
        array, read_header = kelo.read(name, k)
        np.testing.assert_array_equal(array, data.astype(np.float32))
        for key, value in header.items():
            assert read_header[key] == value
        assert read_header["Dim_1"] == str(shape[1]) and read_header["Dim_2"] == str(shape[0])


def test_tiff_without_json_description_and_unreadable_pages(tmp_path):
    tifffile = pytest.importorskip("tifffile")
    plain = tmp_path / "plain.tif"
    data = pattern("uint16", (8, 9), 1)
    tifffile.imwrite(plain, data, description="not a header {", metadata=None)
    array, header = kelo.read(plain, 1)
    np.testing.assert_array_equal(array, data)
    assert "Center_1" not in header
    # A colour page is refused with a message naming the page.
    rgb = tmp_path / "rgb.tif"
    tifffile.imwrite(rgb, np.zeros((4, 5, 3), np.uint8), photometric="rgb")
    with pytest.raises(kelo.KeloError) as refused:
        kelo.read(rgb, 1)
    assert "page 1 has 3 samples per pixel" in refused.value.details


def test_kelo_rot_rotates_a_tiff_sequence(tmp_path, kelo_rot):
    tifffile = pytest.importorskip("tifffile")
    name = tmp_path / "seq.tif"
    pages = [pattern("uint16", (20, 30), seed) for seed in range(3)]
    with tifffile.TiffWriter(name) as tif:
        for data in pages:
            tif.write(data, metadata=None)
    kelo_rot(name, tmp_path / "out.vif", 2, 3, 1, "=", "=", "=", 0)
    for k in (2, 3):
        array, _ = kelo.read(tmp_path / "out.vif", k)
        np.testing.assert_array_equal(array, pages[k - 1].astype(np.float32))


# ---- HDF5 and NeXus ----------------------------------------------------------------

BITSHUFFLE_LZ4 = dict(compression=32008, compression_opts=(0, 2))


def write_master(tmp_path, frames, dtype, mask=None, bitshuffle=True):
    """An Eiger-style master file whose NXdata links to two data files of
    frames (the first bitshuffle/LZ4-compressed, the second deflate)."""
    h5py = pytest.importorskip("h5py")
    halves = [frames[: len(frames) // 2], frames[len(frames) // 2:]]
    for k, part in enumerate(halves, start=1):
        with h5py.File(tmp_path / f"scan_data_{k:06d}.h5", "w") as f:
            options = BITSHUFFLE_LZ4 if k == 1 and bitshuffle else dict(compression="gzip")
            f.create_dataset("entry/data/data", data=np.asarray(part, dtype),
                             chunks=(1,) + part[0].shape, **options)
    master = tmp_path / "scan_master.h5"
    with h5py.File(master, "w") as f:
        entry = f.create_group("entry")
        entry.attrs["NX_class"] = "NXentry"
        data = entry.create_group("data")
        data.attrs["NX_class"] = "NXdata"
        for k in (1, 2):
            data[f"data_{k:06d}"] = h5py.ExternalLink(f"scan_data_{k:06d}.h5", "/entry/data/data")
        instrument = entry.create_group("instrument")
        instrument.attrs["NX_class"] = "NXinstrument"
        detector = instrument.create_group("detector")
        detector.attrs["NX_class"] = "NXdetector"
        detector["beam_center_x"] = 21.5
        detector["beam_center_y"] = 12.25
        for name, value, units in [("x_pixel_size", 7.5e-5, "m"), ("y_pixel_size", 75.0, "um"),
                                   ("detector_distance", 190.5, "mm"), ("count_time", 2.0, "ms")]:
            detector[name] = value
            detector[name].attrs["units"] = units
        detector["sensor_material"] = "Si"
        detector["bit_depth_readout"] = np.int32(16)
        if mask is not None:
            detector["pixel_mask"] = mask.astype(np.uint32)
        beam = instrument.create_group("beam")
        beam.attrs["NX_class"] = "NXbeam"
        beam["incident_wavelength"] = 1.0332
        beam["incident_wavelength"].attrs["units"] = "angstrom"
    return master


@pytest.mark.parametrize("dtype", ["uint16", "int32", "uint32", "float32", "float64"])
@pytest.mark.parametrize("masked", [False, True])
def test_nexus_master_file_frames_mask_and_geometry(tmp_path, dtype, masked):
    shape = (29, 37)
    frames = [pattern(dtype, shape, seed) for seed in range(4)]
    mask = None
    if masked:
        mask = np.zeros(shape, np.uint32)
        mask[9:11, :] = 1   # a gap
        mask[3, 4] = 4      # any non-zero value masks
    master = write_master(tmp_path, frames, dtype, mask)
    assert [image for image, memory in kelo.images(master) if memory == 1] == [1, 2, 3, 4]
    for k, data in enumerate(frames, start=1):
        array, header = kelo.read(master, k)
        assert array.dtype == data.dtype  # read in the stored type
        expected = data.copy()
        if masked:
            dummy = float(header["Dummy"])
            expected[mask != 0] = np.array(dummy).astype(dtype)  # exact in every stored type
            assert np.all(kelo.dummy_mask(array, dummy, float(header["DDummy"])) == (mask != 0))
        else:
            assert "Dummy" not in header
        np.testing.assert_array_equal(array, expected)
        assert float(header["Center_1"]) == 21.5 and float(header["Center_2"]) == 12.25
        assert float(header["PSize_1"]) == pytest.approx(7.5e-5, rel=1e-12)
        assert float(header["PSize_2"]) == pytest.approx(7.5e-5, rel=1e-12)
        assert float(header["SampleDistance"]) == pytest.approx(0.1905, rel=1e-12)
        assert float(header["ExposureTime"]) == pytest.approx(0.002, rel=1e-12)
        assert float(header["WaveLength"]) == pytest.approx(1.0332e-10, rel=1e-12)
        assert header["sensor_material"] == "Si" and header["bit_depth_readout"] == "16"


@pytest.mark.parametrize("rank", [2, 3])
def test_hdf5_dataset_named_by_path(tmp_path, rank):
    h5py = pytest.importorskip("h5py")
    frames = [pattern("int16", (6, 9), seed) for seed in range(3)]
    name = tmp_path / "plain.h5"
    with h5py.File(name, "w") as f:
        f.create_dataset("group/stack", data=np.stack(frames) if rank == 3 else frames[0],
                         compression="gzip")
    target = f"{name}:/group/stack"
    count = 3 if rank == 3 else 1
    assert [image for image, memory in kelo.images(target) if memory == 1] == list(range(1, count + 1))
    for k in range(1, count + 1):
        array, _ = kelo.read(target, k)
        np.testing.assert_array_equal(array, frames[k - 1])
    with pytest.raises(kelo.KeloError):
        kelo.read(f"{name}:/group/missing", 1)


def test_kelo_rot_reads_a_dataset_named_by_path(tmp_path, kelo_rot):
    h5py = pytest.importorskip("h5py")
    frames = np.stack([pattern("float32", (6, 9), seed) for seed in range(3)])
    with h5py.File(tmp_path / "plain.h5", "w") as f:
        f.create_dataset("group/stack", data=frames)
    kelo_rot("plain.h5:/group/stack", "out.vif", 2, 3, 1, "=", "=", "=", 0, cwd=tmp_path)
    for k in (2, 3):
        array, _ = kelo.read(tmp_path / "out.vif", k)
        np.testing.assert_array_equal(array, frames[k - 1])


def test_kelo_rot_reads_a_nexus_master_file(tmp_path, kelo_rot):
    frames = [pattern("uint16", (20, 30), seed) for seed in range(4)]
    master = write_master(tmp_path, frames, "uint16")
    kelo_rot("+pass", master, tmp_path / "out.vif", 2, 4, 1, "=", "=", "=", 0)
    for k in (2, 3, 4):
        array, header = kelo.read(tmp_path / "out.vif", k)
        np.testing.assert_array_equal(array, frames[k - 1].astype(np.float32))
        assert float(header["SampleDistance"]) == pytest.approx(0.1905)


def test_tiff_claiming_more_pixels_than_it_stores_is_refused(tmp_path):
    import struct
    entries = [(256, 4, 60000), (257, 4, 60000), (258, 3, 16), (259, 3, 1), (262, 3, 1),
               (273, 4, 200), (278, 4, 60000), (279, 4, 100)]
    ifd = struct.pack("<H", len(entries))
    for tag, kind, value in entries:
        ifd += struct.pack("<HHII", tag, kind, 1, value) if kind == 4 else \
            struct.pack("<HHIHH", tag, kind, 1, value, 0)
    data = b"II*\0" + struct.pack("<I", 8) + ifd + struct.pack("<I", 0)
    name = tmp_path / "forged.tif"
    name.write_bytes(data.ljust(300, b"\0"))
    with pytest.raises(kelo.KeloError) as refused:
        kelo.read(name, 1)
    assert "page 1 has less data than its size needs" in refused.value.details


def test_hdf5_frame_larger_than_its_file_can_hold_is_refused(tmp_path):
    # A few kilobytes declaring one chunked frame of 60000 x 60000 doubles
    # (29 GB) with no stored chunk: refused when the file is opened, before
    # any frame is allocated. A stack of small unwritten frames still reads
    # (as the fill value).
    h5py = pytest.importorskip("h5py")
    name = tmp_path / "forged.h5"
    with h5py.File(name, "w") as f:
        f.create_dataset("big", shape=(1, 60000, 60000), dtype=np.float64, chunks=(1, 100, 100),
                         compression="gzip")
        f.create_dataset("empty", shape=(3, 16, 16), dtype=np.uint16, chunks=(1, 16, 16),
                         fillvalue=7)
    with pytest.raises(kelo.KeloError) as refused:
        kelo.read(f"{name}:/big", 1)
    assert "more than its file of" in refused.value.details
    array, _ = kelo.read(f"{name}:/empty", 3)
    assert array.dtype == np.uint16 and (array == 7).all()


def test_hdf5_dataset_attributes_are_header_keys(tmp_path):
    # One value for all frames, or an array with a value per frame ("" where
    # a frame has none); keys that describe the stored array are not taken.
    h5py = pytest.importorskip("h5py")
    name = tmp_path / "attrs.h5"
    with h5py.File(name, "w") as f:
        d = f.create_dataset("entry/data/data", data=np.zeros((3, 2, 4), np.int16))
        d.attrs["Title"] = "scan"
        d.attrs["Ratio"] = 1e-05
        d.attrs["Big"] = 1e16
        d.attrs["Half"] = np.float32(0.5)
        d.attrs["Monitor"] = np.array([10, 11, 12], np.int64)
        d.attrs["Note"] = np.array(["a", "", "c"], dtype=h5py.string_dtype())
        d.attrs["DataType"] = "FloatValue"
        d.attrs["Dim_1"] = 99
    headers = [kelo.read(name, k)[1] for k in (1, 2, 3)]
    assert [h["Monitor"] for h in headers] == ["10", "11", "12"]
    assert [h.get("Note") for h in headers] == ["a", None, "c"]
    shared = {k: headers[0][k] for k in ("Title", "Ratio", "Big", "Half")}
    assert shared == {"Title": "scan", "Ratio": "1e-05", "Big": "1e+16", "Half": "0.5"}
    assert headers[0]["DataType"] == "SignedShort" and headers[0]["Dim_1"] == "4"


def test_converter_reads_a_master_file_through_the_drivers(tmp_path):
    # kelo.convert reads what kelo_rot reads: the frames of both linked data
    # files in order, the mask as dummies in the stored type, the geometry.
    from kelo.convert import convert
    frames = [pattern("uint16", (12, 10), seed) for seed in range(4)]
    mask = np.zeros((12, 10), np.uint32)
    mask[0, :] = 1
    master = write_master(tmp_path, frames, "uint16", mask)
    assert convert(str(master), str(tmp_path / "out.vif")) == 4
    for k, data in enumerate(frames, start=1):
        array, header = kelo.read(tmp_path / "out.vif", k)
        expected = data.copy()
        expected[0, :] = 65535
        assert array.dtype == np.uint16
        np.testing.assert_array_equal(array, expected)
        assert header["Dummy"] == "65535" and header["Center_1"] == "21.5"
        assert float(header["SampleDistance"]) == pytest.approx(0.1905)


@pytest.mark.parametrize("ext", ["tif", "h5"])
def test_kelo_rot_takes_a_numbered_file_pattern_of_another_format(tmp_path, kelo_rot, ext):
    # One image in each of f_0001 to f_0003: the file loop runs over them as
    # over VIF files, image 1 of each.
    frames = [pattern("int16", (7, 11), seed) for seed in range(3)]
    for k, data in enumerate(frames, start=1):
        name = tmp_path / f"f_{k:04d}.{ext}"
        if ext == "tif":
            pytest.importorskip("tifffile").imwrite(name, data, metadata=None)
        else:
            with pytest.importorskip("h5py").File(name, "w") as f:
                f.create_dataset("entry/data/data", data=data[None], compression="gzip")
    kelo_rot(f"f_%%%%.{ext},1,3", "all.vif", 1, 1, 1, "=", "=", "=", 0, cwd=tmp_path)
    assert [image for image, memory in kelo.images(tmp_path / "all.vif") if memory == 1] == [1, 2, 3]
    for k, data in enumerate(frames, start=1):
        np.testing.assert_array_equal(kelo.read(tmp_path / "all.vif", k)[0], data)


def test_nexus_beam_centre_is_the_pixel_the_program_turns_about(tmp_path, kelo_rot):
    # beam_center_x/y count pixels along the fast and the slow index from the
    # outer corner of the first pixel, as Center_1/2 do: (6.5, 3.5) is the
    # middle of pixel (i1=6, i2=3). Turned about it by 90 degrees, that pixel
    # stays where it is; a centre off by half a pixel or with its axes
    # swapped would move it.
    h5py = pytest.importorskip("h5py")
    frame = np.zeros((9, 13), np.float32)
    frame[3, 6] = 100.0
    name = tmp_path / "spot.nxs"
    with h5py.File(name, "w") as f:
        entry = f.create_group("entry")
        entry.attrs["NX_class"] = "NXentry"
        data = entry.create_group("data")
        data.attrs["NX_class"] = "NXdata"
        data.attrs["signal"] = "data"
        data["data"] = frame[None]
        detector = entry.create_group("instrument/detector")
        entry["instrument"].attrs["NX_class"] = "NXinstrument"
        detector.attrs["NX_class"] = "NXdetector"
        detector["beam_center_x"] = 6.5
        detector["beam_center_y"] = 3.5
    kelo_rot("-rsys", "center", name, tmp_path / "out.vif", 1, 1, 1, "=", "=", "=", "90_deg")
    rotated, header = kelo.read(tmp_path / "out.vif", 1)
    assert (header["Center_1"], header["Center_2"]) == ("6.5", "3.5")
    assert rotated[3, 6] == 100.0 and np.count_nonzero(rotated == 100.0) == 1


# ---- NeXus output ----------------------------------------------------------------

def nx_class(obj):
    value = obj.attrs["NX_class"]
    return value.decode() if isinstance(value, bytes) else value


@pytest.mark.parametrize("ext", ["h5", "nxs"])
def test_kelo_rot_writes_a_nexus_file(tmp_path, kelo_rot, ext):
    # The same run into VIF and into NeXus: every frame, variance and key of
    # the VIF output is in the NeXus file, which h5py reads as NeXus.
    h5py = pytest.importorskip("h5py")
    from conftest import SAMPLE_HEADER, detector_image
    source = tmp_path / "in.vif"
    for k in range(3):
        image = detector_image() + k
        kelo.write(source, image, dict(SAMPLE_HEADER, Title=f"frame {k}"), image=k + 1)
        kelo.write(source, np.abs(image), image=k + 1, memory=-1)
    words = ("+var", source, None, 1, 3, 1, "=", "=", "=", "30_deg")
    kelo_rot(*[tmp_path / "out.vif" if w is None else w for w in words])
    kelo_rot(*[tmp_path / f"out.{ext}" if w is None else w for w in words])
    with h5py.File(tmp_path / f"out.{ext}", "r") as f:
        entry = f["entry"]
        assert nx_class(entry) == "NXentry" and nx_class(entry["data"]) == "NXdata"
        assert nx_class(entry["instrument"]) == "NXinstrument"
        detector = entry["instrument/detector"]
        assert nx_class(detector) == "NXdetector"
        frames = entry["data/data"]
        assert entry["data"].attrs["signal"] in ("data", b"data")
        assert frames.shape == (3, 29, 37) and frames.chunks == (1, 29, 37)
        assert frames.compression == "gzip" and frames.dtype == np.float32
        assert entry["data/variances"].shape == frames.shape
        assert detector["data"].id == frames.id  # the detector's frames are the same dataset
        for k in (1, 2, 3):
            want, want_header = kelo.read(tmp_path / "out.vif", k)
            np.testing.assert_array_equal(frames[k - 1], want)
            np.testing.assert_array_equal(entry["data/variances"][k - 1],
                                          kelo.read(tmp_path / "out.vif", k, memory=-1)[0])
        # Typed attributes: numbers where the text is one, a value per frame where they differ.
        assert frames.attrs["Dummy"] == -1 and frames.attrs["Dummy"].dtype.kind == "i"
        assert frames.attrs["PSize_1"] == 7.5e-05
        assert [t.decode() if isinstance(t, bytes) else t for t in frames.attrs["Title"]] == \
            ["frame 0", "frame 1", "frame 2"]
        assert detector["beam_center_x"][()] == float(want_header["Center_1"])
        assert detector["distance"][()] == 0.25 and detector["distance"].attrs["units"] in ("m", b"m")
        assert entry["instrument/beam/incident_wavelength"][()] == 1.2e-10
    # Read back by the program's own reader, every key of the VIF output is there.
    for k in (1, 2, 3):
        _, vif_header = kelo.read(tmp_path / "out.vif", k)
        _, nexus_header = kelo.read(tmp_path / f"out.{ext}", k)
        kept = {key for key in vif_header
                if key not in kelo.STRUCTURAL_KEYS and not key.startswith("History")}
        assert {key: nexus_header.get(key) for key in kept} == {key: vif_header[key] for key in kept}


def test_nexus_output_keeps_the_safety_rules_of_vif_outputs(tmp_path):
    import fcntl
    import signal
    import subprocess
    h5py = pytest.importorskip("h5py")
    import os
    program = os.environ.get("KELO_ROT")
    if not program:
        pytest.skip("kelo_rot not found")
    source = tmp_path / "in.vif"
    with kelo.open(source, "w") as f:
        for k in range(1, 1501):
            f.write(np.full((64, 64), k, np.float32))

    def run(*words):
        return subprocess.run([program, *map(str, words)], cwd=tmp_path, capture_output=True,
                              text=True, stdin=subprocess.DEVNULL)

    # An existing file is not added to; output mode n replaces it only when complete.
    out = tmp_path / "out.h5"
    out.write_bytes(b"keep")
    done = run(source, out, 1, 2, 1, "=", "=", "=", 0)
    assert done.returncode != 0 and "not added to" in done.stderr and out.read_bytes() == b"keep"
    # A name another process writes is not touched.
    with open(out, "r+b") as held:
        fcntl.flock(held, fcntl.LOCK_EX)
        done = run("-omod", "n", source, out, 1, 2, 1, "=", "=", "=", 0)
    assert done.returncode != 0 and "being written by another process" in done.stderr
    assert out.read_bytes() == b"keep"
    assert run("-omod", "n", source, out, 1, 2, 1, "=", "=", "=", 0).returncode == 0
    with h5py.File(out, "r") as f:
        assert f["entry/data/data"].shape == (2, 64, 64)
    # An interrupted run leaves a valid file with the frames it finished.
    process = subprocess.Popen([program, "-omod", "n", str(source), str(out), "1", "1500", "1",
                                "=", "=", "=", "0"], cwd=tmp_path, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, stdin=subprocess.DEVNULL, text=True)
    seen = 0
    for line in process.stdout:
        seen += line.startswith("Writing")
        if seen == 5:
            process.send_signal(signal.SIGINT)
            break
    _, err = process.communicate(timeout=60)
    assert process.returncode == 128 + signal.SIGINT, err
    with h5py.File(out, "r") as f:
        frames = f["entry/data/data"]
        assert 5 <= frames.shape[0] < 1500
        for k in range(frames.shape[0]):
            assert (frames[k] == k + 1).all()
    assert not (tmp_path / "out.h5.partial").exists()


@pytest.mark.parametrize("asked, filters", [("none", set()), ("deflate", {"gzip", "shuffle"}),
                                             ("bitshuffle", {"32008"}), ("lzma", None)])
def test_nexus_output_compression_as_asked(tmp_path, asked, filters):
    import os
    import subprocess
    h5py = pytest.importorskip("h5py")
    program = os.environ.get("KELO_ROT")
    if not program:
        pytest.skip("kelo_rot not found")
    if asked == "bitshuffle" and not h5py.h5z.filter_avail(32008):
        pytest.skip("no bitshuffle filter plugin")
    frames = [pattern("uint16", (40, 50), seed) for seed in range(2)]
    for data in frames:
        kelo.write(tmp_path / "in.vif", data)
    done = subprocess.run([program, "-type", "UnsignedShort", "in.vif", "out.h5", "1", "2", "1",
                           "=", "=", "=", "0"], cwd=tmp_path, capture_output=True, text=True,
                          stdin=subprocess.DEVNULL, env=dict(os.environ, KELO_NEXUS_COMPRESSION=asked))
    if filters is None:  # an unknown compression is refused before anything is written
        assert done.returncode != 0 and "KELO_NEXUS_COMPRESSION=lzma" in done.stderr
        assert not (tmp_path / "out.h5").exists()
        return
    assert done.returncode == 0, done.stderr
    with h5py.File(tmp_path / "out.h5", "r") as f:
        d = f["entry/data/data"]
        plist = d.id.get_create_plist()
        names = {"gzip" if code == h5py.h5z.FILTER_DEFLATE else
                 "shuffle" if code == h5py.h5z.FILTER_SHUFFLE else str(code)
                 for code in (plist.get_filter(i)[0] for i in range(plist.get_nfilters()))}
        assert names == filters and d.dtype == np.uint16
        for k, data in enumerate(frames):
            np.testing.assert_array_equal(d[k], data)


def test_the_package_writes_nexus_files_by_their_name(tmp_path):
    # kelo.open(name, "w") and kelo.write go through the same file layer as
    # the program: a .nxs name is a NeXus file, read back with its keys, and
    # an existing one is not added to.
    h5py = pytest.importorskip("h5py")
    frames = [pattern("int32", (5, 6), seed) for seed in range(2)]
    with kelo.open(tmp_path / "w.nxs", "w") as f:
        for k, data in enumerate(frames, start=1):
            f.write(data, {"Title": f"t{k}", "Center_1": "2.5"})
    with h5py.File(tmp_path / "w.nxs", "r") as f:
        assert f["entry/data/data"].dtype == np.int32
        np.testing.assert_array_equal(f["entry/data/data"][()], np.stack(frames))
    for k, data in enumerate(frames, start=1):
        array, header = kelo.read(tmp_path / "w.nxs", k)
        np.testing.assert_array_equal(array, data)
        assert header["Title"] == f"t{k}" and header["Center_1"] == "2.5"
    before = (tmp_path / "w.nxs").read_bytes()
    with pytest.raises(kelo.KeloError) as refused:
        kelo.write(tmp_path / "w.nxs", frames[0])
    assert "not added to" in refused.value.details
    assert (tmp_path / "w.nxs").read_bytes() == before
