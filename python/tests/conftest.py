"""Fixtures of the Python tests: the built program, and a small detector
image with rings about an off-centre beam, a dummy gap and a header."""
import os
import shutil
import subprocess

import numpy as np
import pytest

import kelo


@pytest.fixture
def kelo_rot():
    """Runs the program (the build's, or the one on PATH) with words; checks success."""
    program = os.environ.get("KELO_ROT") or shutil.which("kelo_rot")
    if not program:
        pytest.skip("kelo_rot not found")

    def run(*words, cwd=None):
        done = subprocess.run([program, *map(str, words)], cwd=cwd, stdin=subprocess.DEVNULL,
                              capture_output=True, text=True)
        assert done.returncode == 0, done.stdout + done.stderr
        return done

    return run


def detector_image(dim1=37, dim2=29, dummy=-1.0):
    """float32 image (dim2, dim1) with rings about (21.3, 12.7), a gap of dummies and a slope."""
    i2, i1 = np.mgrid[0:dim2, 0:dim1]
    r = np.hypot(i1 + 0.5 - 21.3, i2 + 0.5 - 12.7)
    data = (100 + 50 * np.cos(r) + 3 * i1 + 0.5 * i2).astype(np.float32)
    data[9:11, :] = dummy
    return data


SAMPLE_HEADER = {
    "Title": "ring sample", "Dummy": "-1", "DDummy": "0.1", "Offset_1": "0", "Offset_2": "0",
    "Center_1": "21.3", "Center_2": "12.7", "PSize_1": "7.5e-05", "PSize_2": "8e-05",
    "SampleDistance": "0.25", "WaveLength": "1.2e-10",
}


@pytest.fixture
def sample(tmp_path):
    """A VIF file with two images of detector_image and the sample header."""
    path = tmp_path / "sample.vif"
    kelo.write(path, detector_image(), SAMPLE_HEADER)
    kelo.write(path, detector_image()[::-1] * 2, dict(SAMPLE_HEADER, Title="second"))
    return path
