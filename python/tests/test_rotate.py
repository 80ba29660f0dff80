"""kelo.rotate: the program's rotation, bit for bit, and its arguments."""
import threading

import numpy as np
import pytest

import kelo
from conftest import detector_image

# (program words before the file names, odim1, odim2, angle, rotate's keywords)
PROGRAM_CASES = [
    ([], "=", "=", "30_deg", {}),
    ([], 50, 23, "-90_deg", {}),
    ([], "=", "=", 0.7, {}),
    (["+aa"], 41, 41, "117_deg", {"antialiased": True}),
    (["+var"], "=", "=", "30_deg", {}),
]


def bits(array):
    return np.ascontiguousarray(array, np.float32).view(np.uint32)


def unmarked(written, dummy=-1.0):
    """A written image with its dummies at the dummy value: the program's
    writer marks dummy areas (values within the tolerance, still dummies)."""
    return np.where(kelo.dummy_mask(written, dummy), np.float32(dummy), written)


@pytest.mark.parametrize("options, odim1, odim2, angle, keywords", PROGRAM_CASES)
def test_rotation_is_bit_identical_to_the_program(tmp_path, kelo_rot, options, odim1, odim2, angle, keywords):
    data = detector_image()
    variance = (np.abs(data) * 0.1 + 1).astype(np.float32)
    source, target = tmp_path / "in.vif", tmp_path / "out.vif"
    kelo.write(source, data, {"Dummy": -1, "Center_1": 21.3, "Center_2": 12.7})
    if "+var" in options:  # an input with variances gets them rotated too
        kelo.write(source, variance, image=1, memory=-1)
    kelo_rot("-rsys", "center", *options, source, target, 1, 1, 1, -1, odim1, odim2, angle)

    shape = None if odim1 == "=" else (odim2, odim1)
    result = kelo.rotate(data, angle, center=(21.3, 12.7), dummy=-1, output_shape=shape,
                         variance=variance if "+var" in options else None, **keywords)
    expected, header = kelo.read(target)
    if "+var" in options:
        result, result_variance = result
        expected_variance = unmarked(kelo.read(target, 1, memory=-1)[0])
        assert bits(result_variance).tolist() == bits(expected_variance).tolist()
    assert result.shape == expected.shape
    assert bits(result).tolist() == bits(unmarked(expected)).tolist()
    assert (expected == -1).any() and (expected != -1).any()  # the case reaches beyond the image


def test_quarter_turn_about_the_middle_moves_rows_into_columns():
    data = np.arange(36, dtype=np.float32).reshape(6, 6)
    # Counter-clockwise with row 0 at the bottom: clockwise as numpy prints it.
    np.testing.assert_allclose(kelo.rotate(data, "90_deg"), np.rot90(data, -1), rtol=1e-6)
    np.testing.assert_allclose(kelo.rotate(data, np.pi / 2, center=(3, 3)), np.rot90(data, -1), rtol=1e-6)
    np.testing.assert_array_equal(kelo.rotate(data, 0.0, center=(1.7, 0.2)), data)


def test_dummies_stay_out_and_fill_what_the_image_does_not_cover():
    data = np.full((8, 8), 5.0, np.float32)
    data[:, 0] = -1
    out = kelo.rotate(data, "10_deg", dummy=-1, output_shape=(12, 12))
    assert out.shape == (12, 12)
    valid = out[out != -1]
    np.testing.assert_allclose(valid, 5.0, rtol=1e-6)
    assert valid.size > 40
    assert (out[9:, :] == -1).all() and (out[:, 9:] == -1).all()
    # Without a dummy in force, the empty output is 0 and the -1 pixels are data.
    plain = kelo.rotate(data, "10_deg", output_shape=(12, 12))
    assert (plain[9:, :] == 0).all() and (plain < 0).any()


def test_angle_forms_and_angle_errors():
    data = detector_image()
    by_text = kelo.rotate(data, "30_deg", dummy=-1)
    assert bits(by_text).tolist() == bits(kelo.rotate(data, np.pi / 6, dummy=-1)).tolist()
    assert bits(by_text).tolist() == bits(kelo.rotate(data, "pi/6", dummy=-1)).tolist()
    with pytest.raises(kelo.KeloError) as failure:
        kelo.rotate(data, float("inf"))
    assert failure.value.name == "FloatingPointError"
    for text in ["30_parsec", "(1", "deg30"]:
        with pytest.raises(kelo.KeloError) as failure:
            kelo.rotate(data, text)
        assert failure.value.status not in (0, 100) and text in failure.value.message


@pytest.mark.parametrize("bad, keywords, error", [
    (np.zeros((3, 3, 3), np.float32), {}, ValueError),
    (np.zeros(9, np.float32), {}, ValueError),
    (np.zeros((3, 3), np.complex128), {}, TypeError),
    (np.array([[None, 1]]), {}, TypeError),
    (np.zeros((3, 3), np.float32), {"variance": np.zeros((3, 4))}, ValueError),
    (np.zeros((3, 3), np.float32), {"output_shape": (-1, 3)}, ValueError),
    (np.zeros((3, 3), np.float32), {"threads": 0}, ValueError),
    (np.zeros((3, 3), np.float32), {"center": (float("nan"), 1)}, ValueError),
    (np.zeros((3, 3), np.float32), {"dummy": float("inf")}, ValueError),
])
def test_unusable_arguments_raise(bad, keywords, error):
    with pytest.raises(error):
        kelo.rotate(bad, 0.1, **keywords)


def test_any_real_array_is_taken_as_float32():
    data = detector_image()
    reference = bits(kelo.rotate(data, 0.3, dummy=-1)).tolist()
    big = np.zeros((58, 74), np.float64)
    big[::2, ::2] = data
    for variant in [data.astype(np.float64), data.astype(">f4"), big[::2, ::2], data.tolist()]:
        assert bits(kelo.rotate(variant, 0.3, dummy=-1)).tolist() == reference
    assert kelo.rotate(np.zeros((0, 5), np.float32), 0.3).shape == (0, 5)
    assert kelo.rotate(data, 0.3, output_shape=(0, 0)).shape == (0, 0)


def test_rotations_in_several_threads_agree_with_one():
    data = detector_image(301, 257)
    angles = [0.1 * k for k in range(8)]
    expected = [bits(kelo.rotate(data, a, dummy=-1, antialiased=k % 2 == 1)) for k, a in enumerate(angles)]
    results = [None] * len(angles)

    def work(k):
        results[k] = bits(kelo.rotate(data, angles[k], dummy=-1, antialiased=k % 2 == 1, threads=2))

    workers = [threading.Thread(target=work, args=(k,)) for k in range(len(angles))]
    for w in workers:
        w.start()
    for w in workers:
        w.join()
    for k in range(len(angles)):
        np.testing.assert_array_equal(results[k], expected[k])


def test_other_python_threads_run_while_a_rotation_runs():
    data = detector_image(2048, 2048)
    started = threading.Event()
    worker = threading.Thread(target=lambda: (started.set(), kelo.rotate(data, 0.3, antialiased=True)))
    worker.start()
    started.wait()
    turns = 0
    while worker.is_alive():  # with the GIL held by the rotation this loop would stall
        turns += 1
        worker.join(0.001)
    assert turns > 3  # with the GIL held the loop would get one or two turns


def test_thread_count_does_not_change_the_result():
    data = detector_image(700, 500)
    variance = np.abs(data) + 1
    one = kelo.rotate(data, 0.4, dummy=-1, variance=variance, threads=1)
    for threads in (2, 3, 7):
        other = kelo.rotate(data, 0.4, dummy=-1, variance=variance, threads=threads)
        np.testing.assert_array_equal(bits(other[0]), bits(one[0]))
        np.testing.assert_array_equal(bits(other[1]), bits(one[1]))
