"""kelo.open and the File object, errors and warnings the Python way, and
arguments and files that the format cannot hold."""
import errno
import os
import subprocess
import sys
import textwrap
import tracemalloc

import numpy as np
import pytest

import kelo
from conftest import SAMPLE_HEADER, detector_image


def patched(data, old, new):
    """The file's bytes with old replaced by new in a header, the header's
    padding taking up the difference so that every position stays."""
    assert old in data
    grow = len(new) - len(old)
    changed = data.replace(old, new, 1)
    padding = changed.index(b" " * 64)
    return changed[:padding] + changed[padding + grow:] if grow > 0 else changed[:padding] + b" " * -grow + changed[padding:]


def open_temporary_files(directory):
    """Names of the files under directory that this process holds open."""
    names = []
    for fd in os.listdir("/proc/self/fd"):
        try:
            target = os.readlink(f"/proc/self/fd/{fd}")
        except OSError:
            continue
        if target.startswith(str(directory)):
            names.append(target)
    return names


def test_modes_of_a_file_object(tmp_path):
    path = tmp_path / "run.vif"
    with kelo.open(path, "w") as f:
        assert f.write(detector_image(), SAMPLE_HEADER) == 1
        assert f.write(detector_image().astype(np.int32), SAMPLE_HEADER) == 2
        assert f.write(np.ones((29, 37)), image=1, memory=-1) == 1
        assert len(f) == 2 and f.images() == [(1, 1), (2, 1), (1, -1)]
    assert f.closed
    with pytest.raises(ValueError, match="closed"):
        f.read(1)
    with pytest.raises(FileExistsError) as failure:
        kelo.open(path, "w")
    assert isinstance(failure.value, kelo.KeloError) and failure.value.errno == errno.EEXIST
    with kelo.open(path, "a") as f:
        assert f.write(np.zeros((2, 2), np.uint16)) == 3
    with kelo.open(path) as f:
        assert f.mode == "r" and len(f) == 3 and f.numbers(-1) == [1]
        image, header = f.read(2)
        assert image.dtype == np.int32 and header["Title"] == "ring sample"
        assert f.header(3)["DataType"] == "UnsignedShort"
        with pytest.raises(kelo.KeloError, match="open for reading"):
            f.write(np.zeros((2, 2)))
    with kelo.open(path, "w", overwrite=True) as f:
        f.write(np.zeros((1, 1)))
    assert kelo.images(path) == [(1, 1)]
    with pytest.raises(ValueError):
        kelo.open(path, "rw")


def test_iteration_reads_one_image_at_a_time(tmp_path):
    path = tmp_path / "many.vif"
    image = np.arange(64 * 64, dtype=np.float32).reshape(64, 64)
    with kelo.open(path, "w") as f:
        for k in range(1000):
            f.write(image + k)
    with kelo.open(path) as f:
        assert len(f) == 1000
        tracemalloc.start()
        seen = 0
        for k, (array, header) in enumerate(f):
            assert array[0, 0] == k
            seen += 1
        peak = tracemalloc.get_traced_memory()[1]
        tracemalloc.stop()
    assert seen == 1000 and peak < 20 * image.nbytes  # 1000 images would be 16 MiB


def test_a_compressed_file_is_inflated_once_per_open_into_tmpdir(tmp_path, monkeypatch):
    temporary = tmp_path / "tmp"
    temporary.mkdir()
    monkeypatch.setenv("TMPDIR", str(temporary))
    path = tmp_path / "run.vif.gz"
    with kelo.open(path, "w") as f:
        for k in range(5):
            f.write(detector_image() + k, SAMPLE_HEADER)
    with kelo.open(path) as f:
        inflated = open_temporary_files(temporary)
        assert len(inflated) == 1 and inflated[0].endswith("(deleted)")
        path.unlink()  # every read now comes from the one inflated copy
        for k in range(5, 0, -1):
            assert f.read(k)[0][0, 0] == detector_image()[0, 0] + k - 1
        assert len(f) == 5 and open_temporary_files(temporary) == inflated
    assert open_temporary_files(temporary) == []


def test_a_missing_file_is_a_file_not_found_error(tmp_path):
    missing = tmp_path / "missing.vif"
    for call in (lambda: kelo.read(missing), lambda: kelo.open(missing), lambda: kelo.images(missing)):
        with pytest.raises(FileNotFoundError) as failure:
            call()
        error = failure.value
        assert isinstance(error, kelo.KeloError) and isinstance(error, OSError)
        assert error.errno == errno.ENOENT and error.filename == str(missing)
        assert error.name == "CouldNotOpenFile"
    with pytest.raises(kelo.KeloError) as failure:
        kelo.read(tmp_path / "x.vif" if kelo.write(tmp_path / "x.vif", np.zeros((1, 1))) else None, 2)
    assert not isinstance(failure.value, FileNotFoundError) and failure.value.name == "CouldNotFindHeader"


def test_library_warnings_are_python_warnings_and_nothing_is_printed(tmp_path, capfd):
    path = tmp_path / "cut.vif"
    for k in range(3):
        kelo.write(path, detector_image() + k)
    data = path.read_bytes()
    path.write_bytes(data[:-100])  # the third block is cut short
    with pytest.warns(kelo.KeloWarning, match="Binary section exceeds the end of the file") as record:
        assert kelo.images(path) == [(1, 1), (2, 1), (3, 1)]
    assert len(record) == 1 and record[0].filename == __file__  # the caller's line
    with pytest.warns(kelo.KeloWarning, match="FILE WARNING"):
        assert kelo.read(path, 2)[0][0, 0] == detector_image()[0, 0] + 1
    with pytest.raises(kelo.KeloError) as failure:
        kelo.read(path, 3)
    assert failure.value.name == "BadDataBlock" and "3.Image.Psd" in failure.value.details
    out, err = capfd.readouterr()
    assert out == "" and err == ""


def test_a_failure_carries_what_the_library_reported(tmp_path, capfd):
    path = tmp_path / "short.vif"
    kelo.write(path, detector_image())
    data = path.read_bytes()
    path.write_bytes(patched(data, b"Dim_1 = 37 ;", b"Dim_1 = 37000 ;"))
    with pytest.raises(kelo.KeloError) as failure:
        kelo.read(path)
    assert "does not hold the array" in failure.value.message
    assert "less than array size" in failure.value.details
    assert capfd.readouterr().err == ""


def test_a_small_file_claiming_a_huge_array_fails_before_allocating(tmp_path):
    path = tmp_path / "huge.vif"
    kelo.write(path, np.ones((1, 1), np.float32))
    path.write_bytes(patched(path.read_bytes(), b"Dim_1 = 1 ;\r\nDim_2 = 1 ;",
                             b"Dim_1 = 100000 ;\r\nDim_2 = 100000 ;"))
    assert path.stat().st_size < 10000
    script = textwrap.dedent(f"""
        import resource, kelo
        with open("/proc/self/statm") as f:
            used = int(f.read().split()[0]) * resource.getpagesize()
        resource.setrlimit(resource.RLIMIT_AS, (used + (512 << 20),) * 2)
        try:
            kelo.read({str(path)!r})
        except kelo.KeloError as e:
            print(e.name)
    """)
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True,
                          env=dict(os.environ, OPENBLAS_NUM_THREADS="1"))
    assert done.returncode == 0, done.stderr
    assert done.stdout.strip() == "CouldNotGetBinaryArray" and "MemoryError" not in done.stderr


def test_header_bytes_that_are_not_utf8_are_latin1(tmp_path):
    path = tmp_path / "latin1.vif"
    kelo.write(path, np.zeros((2, 2), np.float32), {"Title": "Probe A", "Operator": "Jos\u00e9"})
    path.write_bytes(path.read_bytes().replace(b"Probe A", b"Probe \xc4"))
    header = kelo.read(path)[1]
    assert header["Title"] == "Probe \u00c4" and header["Operator"] == "Jos\u00e9"


@pytest.mark.parametrize("key", ["}", "{", "Y;DataType", "a=b", "two\nlines", "tab\there", "k" * 65,
                                 "\u00e4" * 33, "", " lead", "trail ", "#comment", "con~1", "nul\0"])
def test_keys_the_format_cannot_hold_are_refused_before_writing(tmp_path, key):
    path = tmp_path / "keys.vif"
    with pytest.raises(ValueError, match="header key"):
        kelo.write(path, np.zeros((2, 2)), {"Title": "ok", key: "1"})
    assert not path.exists()
    with kelo.open(path, "w") as f:
        with pytest.raises(ValueError, match="header key"):
            f.write(np.zeros((2, 2)), {key: "1"})
        assert len(f) == 0


def test_values_with_delimiters_and_keys_that_differ_only_in_case(tmp_path):
    path = tmp_path / "values.vif"
    odd = {"Comment": "a;b {c} = d\n\tnext line \\ end", "Sample Name": "Ti\u00dfue \u00b0C", "K" * 64: "x"}
    kelo.write(path, np.zeros((2, 2)), odd)
    header = kelo.read(path)[1]
    assert {k: header[k] for k in odd} == odd
    with pytest.raises(ValueError, match="same VIF key"):
        kelo.write(path, np.zeros((2, 2)), {"Title": "a", "TITLE": "b"})
    with pytest.raises(ValueError, match="NUL"):
        kelo.write(path, np.zeros((2, 2)), {"Title": "a\0b"})
    assert kelo.images(path) == [(1, 1)]


@pytest.mark.parametrize("arguments, error", [
    ({"memory": 0}, ValueError),
    ({"memory": 21}, ValueError),
    ({"image": 2 ** 63}, ValueError),
    ({"image": -(2 ** 63) - 1}, ValueError),
    ({"image": 1.5}, TypeError),
    ({"image": True}, TypeError),
    ({"compression": "lzma"}, ValueError),
    ({"dtype": "complex64"}, ValueError),
])
def test_arguments_are_checked_before_writing(tmp_path, arguments, error):
    path = tmp_path / "args.vif"
    with pytest.raises(error):
        kelo.write(path, np.zeros((2, 2)), **arguments)
    assert not path.exists()


def test_paths_and_image_numbers_at_their_limits(tmp_path):
    with pytest.raises(ValueError, match="NUL"):
        kelo.write(str(tmp_path / "a\0b.vif"), np.zeros((2, 2)))
    assert os.listdir(tmp_path) == []
    path = tmp_path / "last.vif"
    assert kelo.write(path, np.zeros((2, 2)), image=2 ** 63 - 1) == 2 ** 63 - 1
    with pytest.raises(kelo.KeloError) as failure:
        kelo.write(path, np.zeros((2, 2)))
    assert failure.value.name == "OutOfRange" and "no number follows" in failure.value.message
    assert kelo.write(path, np.zeros((2, 2)), image=-(2 ** 63)) == -(2 ** 63)
    assert kelo.images(path) == [(-(2 ** 63), 1), (2 ** 63 - 1, 1)]
