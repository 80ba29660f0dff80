"""Hostile input through the Python doors: negative dummy widths and headers
that name another file as their pixels."""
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
