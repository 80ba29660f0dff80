"""kelo.rotate_image against the program: the same pixels, masks and header
geometry as kelo_rot writes for the image, over the reference systems,
offsets, angles and with variances; kelo.rotate agrees with it about the
beam centre except at the pixels the program's writer marks."""
import itertools
import warnings

import numpy as np
import pytest

import kelo
from conftest import SAMPLE_HEADER, detector_image

GEOMETRY = ("Dim_1", "Dim_2", "Dummy", "DDummy", "Offset_1", "Offset_2", "Center_1", "Center_2",
            "BSize_1", "BSize_2", "PSize_1", "PSize_2", "SampleDistance", "WaveLength",
            "RasterOrientation", "DetectorRotation_1", "DetectorRotation_2", "DetectorRotation_3")

ANGLES = ("0_deg", "30_deg", "90_deg", "-90_deg", "180_deg")


def header_with(offsets):
    # Non-square pixels and bins, every key the reference systems need.
    return dict(SAMPLE_HEADER, Offset_1=str(offsets[0]), Offset_2=str(offsets[1]),
                Center_1="31.3", Center_2="17.7", BSize_1="1", BSize_2="2")


def same_image(a, b):
    """Bit-identical arrays (NaN-free float32)."""
    assert a.dtype == b.dtype and a.shape == b.shape
    assert np.array_equal(a.view(np.uint32), b.view(np.uint32))


@pytest.mark.parametrize("rsys", kelo._rotate_image.REFERENCE_SYSTEMS)
@pytest.mark.parametrize("offsets", [(0, 0), (10, 5)])
@pytest.mark.parametrize("with_variance", [False, True])
def test_as_the_program_writes_it(tmp_path, kelo_rot, rsys, offsets, with_variance):
    image = detector_image()
    variance = np.abs(image) * 0.5 + 1 if with_variance else None
    header = header_with(offsets)
    source = tmp_path / "in.vif"
    kelo.write(source, image, header)
    if with_variance:
        kelo.write(source, variance, header, memory=-1)
    for n, alfa in enumerate(ANGLES):
        target = tmp_path / f"out{n}.vif"
        kelo_rot("-rsys", rsys, "-omod", "n", "+pass", *(["+var"] if with_variance else []), source, target,
                 1, 1, 1, "=", "=", "=", alfa)
        want, want_header = kelo.read(target)
        with warnings.catch_warnings():
            warnings.simplefilter("error")
            got = kelo.rotate_image(image, header, alfa, rsys=rsys, variance=variance)
        same_image(got[0], want)
        for key in GEOMETRY:
            assert got[1].get(key) == want_header.get(key), (rsys, offsets, alfa, key)
        if with_variance:
            same_image(got[2], kelo.read(target, memory=-1)[0])
        assert got[1]["Title"] == "ring sample"  # other keys pass


@pytest.mark.parametrize("alfa", ANGLES)
def test_shape_and_dummy_as_the_program(tmp_path, kelo_rot, alfa):
    header = header_with((10, 5))
    kelo.write(tmp_path / "in.vif", detector_image(), header)
    kelo_rot("-rsys", "normal", "+pass", tmp_path / "in.vif", tmp_path / "out.vif", 1, 1, 1, -5, 41, 23, alfa)
    want, want_header = kelo.read(tmp_path / "out.vif")
    got, got_header = kelo.rotate_image(detector_image(), header, alfa, rsys="normal",
                                        output_shape=(23, 41), dummy=-5)
    same_image(got, want)
    assert got.shape == (23, 41)
    assert {k: got_header.get(k) for k in GEOMETRY} == {k: want_header.get(k) for k in GEOMETRY}


@pytest.mark.parametrize("alfa, offsets", itertools.product(ANGLES, [(0, 0), (10, 5)]))
def test_rotate_differs_only_at_the_writers_mark(alfa, offsets):
    # About the beam centre, in pixel coordinates Center - Offset.
    header = header_with(offsets)
    image = detector_image()
    got, _ = kelo.rotate_image(image, header, alfa)
    centre = (31.3 - offsets[0], 17.7 - offsets[1])
    plain = kelo.rotate(image, alfa, center=centre, dummy=-1, ddummy=0.1)
    mask = kelo.dummy_mask(got, -1, 0.1)
    assert np.array_equal(mask, kelo.dummy_mask(plain, -1, 0.1))
    if offsets == (0, 0):
        same_image(got[~mask], plain[~mask])
    else:
        # The program forms Offset - Center in single precision, the centre
        # given here is already Center - Offset: the last bits may differ.
        np.testing.assert_allclose(got[~mask], plain[~mask], rtol=1e-6)
    marked = mask & (got != plain)
    assert np.all(got[marked] == np.float32(-1 + 0.05))
    assert np.all(plain[marked] == -1)


def test_integer_image_with_a_dummy_its_type_cannot_hold(tmp_path, kelo_rot):
    image = (detector_image() * 10).clip(0).astype(np.uint16)
    kelo.write(tmp_path / "in.vif", image.astype(np.float32), SAMPLE_HEADER)
    kelo_rot("-rsys", "center", "+pass", tmp_path / "in.vif", tmp_path / "out.vif", 1, 1, 1, "=", "=", "=",
             "30_deg")
    got, _ = kelo.rotate_image(image, SAMPLE_HEADER, "30_deg")
    same_image(got, kelo.read(tmp_path / "out.vif")[0])


def test_refusals():
    image = detector_image()
    with pytest.raises(ValueError, match="rsys"):
        kelo.rotate_image(image, SAMPLE_HEADER, "30_deg", rsys="polar")
    with pytest.raises(ValueError, match="output_shape"):
        kelo.rotate_image(image, SAMPLE_HEADER, "30_deg", output_shape=(0, 4))
    with pytest.raises(ValueError, match="variance"):
        kelo.rotate_image(image, SAMPLE_HEADER, "30_deg", variance=image[1:])
    # The program refuses a header without what the system needs.
    with pytest.raises(kelo.KeloError) as failure:
        kelo.rotate_image(image, {"Dummy": "-1"}, "30_deg", rsys="kelo")
    assert "reference system" in failure.value.details


@pytest.mark.parametrize("alfa, warned", [(30, True), ("30", True), (-7.0, True), (6, False),
                                          ("30_deg", False), ("3*pi", False)])
def test_bare_numbers_beyond_a_full_turn_warn(alfa, warned):
    image = detector_image()
    for call in (lambda: kelo.rotate(image, alfa),
                 lambda: kelo.rotate_image(image, SAMPLE_HEADER, alfa, rsys="array")):
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            call()
        texts = [str(w.message) for w in caught if issubclass(w.category, kelo.KeloWarning)]
        if warned:
            value = float(alfa)
            assert len(texts) == 1, texts
            assert f"{np.degrees(value):g} degrees" in texts[0]
            assert f'"{value:g}_deg"' in texts[0]
        else:
            assert texts == []


def test_sense_in_array_terms_is_scipys_negative_angle():
    # The README's equivalence, where scipy is installed (the doctest of
    # kelo.rotate checks the same sense with numpy.rot90 everywhere).
    ndimage = pytest.importorskip("scipy.ndimage")
    i2, i1 = np.mgrid[0:64, 0:64]
    spot = np.exp(-((i1 - 40.0) ** 2 + (i2 - 20.0) ** 2) / 30).astype(np.float32)
    ours = kelo.rotate(spot, "30_deg")
    np.testing.assert_allclose(ours, ndimage.rotate(spot, -30, reshape=False, order=1), atol=1e-4)
    assert np.abs(ours - ndimage.rotate(spot, 30, reshape=False, order=1)).max() > 0.5
