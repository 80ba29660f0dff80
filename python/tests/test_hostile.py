"""Hostile input through the Python doors: negative dummy widths and headers
that name another file as their pixels."""
import warnings

import numpy as np
import pytest

import kelo


@pytest.mark.parametrize("ddummy", [-1, -0.5, -1e-30])
def test_negative_dummy_width_is_refused(ddummy):
    image = np.ones((8, 8), np.float32)
    with pytest.raises(ValueError, match=f"ddummy: {float(ddummy)} is negative"):
        kelo.rotate(image, "30_deg", dummy=5, ddummy=ddummy)
    # A width of 0 marks exactly the dummy value.
    rotated = kelo.rotate(image, "0_deg", dummy=5, ddummy=0)
    assert np.array_equal(rotated, image)


def header_naming(binary):
    return ("{\nVIF_DataBlockID = 1.Image.Psd ;\nVIF_BinarySize = 0 ;\n"
            f"VIF_BinaryFileName = {binary} ;\nVIF_BinaryFilePosition = 0 ;\n"
            "ByteOrder = LowByteFirst ;\nDataType = UnsignedByte ;\nDim_1 = 4 ;\nDim_2 = 4 ;\n}\n")


@pytest.mark.parametrize("binary, readable", [("../outside.bin", False), ("{outside}", False),
                                              ("inside.bin", True)])
def test_read_follows_a_header_only_to_files_beside_it(tmp_path, monkeypatch, capfd, binary, readable):
    (tmp_path / "outside.bin").write_bytes(bytes(range(16)))
    box = tmp_path / "box"
    box.mkdir()
    (box / "inside.bin").write_bytes(bytes(range(16)))
    (box / "image.vif").write_text(header_naming(binary.format(outside=tmp_path / "outside.bin")))
    monkeypatch.delenv("KELO_ALLOW_EXTERNAL_BINARY", raising=False)
    if readable:
        image, _ = kelo.read(box / "image.vif")
        assert image.ravel().tolist() == list(range(16))
        return
    # The refusal names the key, wherever the messages of the library go.
    with warnings.catch_warnings(record=True) as caught, pytest.raises(kelo.KeloError) as refused:
        warnings.simplefilter("always")
        kelo.read(box / "image.vif")
    said = "\n".join([str(refused.value), capfd.readouterr().err] + [str(w.message) for w in caught])
    assert "VIF_BinaryFileName" in said
    monkeypatch.setenv("KELO_ALLOW_EXTERNAL_BINARY", "1")
    image, _ = kelo.read(box / "image.vif")
    assert image.ravel().tolist() == list(range(16))
