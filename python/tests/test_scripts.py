"""The script that makes a sample sequence and kelo.preview, which draws an image as PNG."""
import os
import struct
import subprocess
import sys

import kelo

SCRIPTS = os.path.join(os.environ.get("KELO_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", "..")),
                       "scripts")


def run(script, *words):
    done = subprocess.run([sys.executable, os.path.join(SCRIPTS, script), *map(str, words)],
                          capture_output=True, text=True)
    assert done.returncode == 0, done.stdout + done.stderr
    return done


def test_sample_sequence_and_its_picture(tmp_path):
    sample = tmp_path / "sample.vif"
    run("vif_sample.py", sample, 2, 64, 48)
    assert kelo.images(sample) == [(1, 1), (2, 1)]
    image, header = kelo.read(sample, 2)
    assert image.shape == (48, 64) and header["Title"] == "synthetic detector image 2"
    assert float(header["Center_1"]) == 0.55 * 64 and header["Dummy"] == "-1"
    assert (image == -1).any() and image.max() > 100

    picture = tmp_path / "sample.png"
    done = subprocess.run([sys.executable, "-m", "kelo.preview", str(sample), str(picture), "2"],
                          capture_output=True, text=True)
    assert done.returncode == 0, done.stdout + done.stderr
    out = done.stdout
    assert "64 x 48" in out
    png = picture.read_bytes()
    assert png[:8] == b"\x89PNG\r\n\x1a\n"
    assert struct.unpack(">II", png[16:24]) == (64, 48)


def test_sample_refuses_an_existing_file(tmp_path):
    existing = tmp_path / "x.vif"
    existing.write_bytes(b"data")
    done = subprocess.run([sys.executable, os.path.join(SCRIPTS, "vif_sample.py"), str(existing)],
                          capture_output=True, text=True)
    assert done.returncode != 0 and existing.read_bytes() == b"data"


def test_preview_of_a_missing_file_fails_with_one_line(tmp_path):
    done = subprocess.run([sys.executable, "-m", "kelo.preview", str(tmp_path / "none.vif"), str(tmp_path / "p.png")],
                          capture_output=True, text=True)
    assert done.returncode == 1 and not (tmp_path / "p.png").exists()
    assert done.stderr.startswith("kelo-preview: ") and "Traceback" not in done.stderr
