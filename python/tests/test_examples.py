"""The examples of the README, the man page and the package's docstrings,
run as written on small fixture files, with the results they claim.

Every code block of the README is either run here or listed in NOT_RUN
with the reason; a new block that is neither fails. The man page's
kelo_rot examples run in the end-to-end tests of the program (the batch
test runs every .EX block that calls kelo_rot); its Python example runs
here."""
import doctest
import gzip
import importlib
import os
import re
import shlex
import subprocess
import sys

import numpy as np
import pytest

import kelo
from conftest import SAMPLE_HEADER, detector_image

SOURCE = os.environ.get("KELO_SOURCE_DIR") or os.path.join(os.path.dirname(__file__), "..", "..")

# The sample has offsets, so that a rotation about the array's own middle or
# about Center without the offsets shows.
HEADER = dict(SAMPLE_HEADER, Offset_1="10", Offset_2="5", Center_1="31.3", Center_2="17.7")

NOT_RUN = {
    "kelo_rot [options] <i1nam>": "the synopsis",
    "bash scripts/demo.sh": "builds the program itself (scripts/demo.sh)",
    "bash scripts/test.sh": "the whole test run, of which this test is part",
    "bash scripts/fuzz.sh": "fuzzing for minutes; .ci/run runs it",
    "bash scripts/build.sh": "the build itself",
    "cmake --install build": "the install; tests/install/install_test.sh installs and uses it",
    "find_package(kelo REQUIRED)": "CMake code; tests/install/install_test.sh builds a consumer so",
    "target_link_libraries(app": "CMake code; tests/install/install_test.sh builds a consumer so",
    "c++ -std=c++20 app.cpp": "tests/install/install_test.sh builds a consumer with pkg-config",
    "python3 -m venv --system-site-packages": "tests/install/pip_install_test.sh (python_pip_install)",
    "python3 -m build --wheel": "tests/install/pip_install_test.sh (python_pip_install)",
    "python3 -m kelo.cluster --local 2": "a local Dask cluster over 10000 images; test_cluster.py "
                                         "runs the same command on small fixtures",
    "python3 -m kelo.cluster --scheduler": "needs an existing Dask scheduler",
    "python3 -m kelo.cluster --slurm": "needs Slurm (test_cluster.py runs it with a fake sbatch)",
    "python3 -m kelo.cluster check": "needs the manifest of a cluster run (test_cluster.py)",
    "python3 -m kelo.cluster merge": "needs the manifest of a cluster run (test_cluster.py)",
    "python3 -m kelo.cluster run-chunk": "needs the manifest of a cluster run (test_cluster.py)",
    "#!/bin/bash\n#SBATCH": "a Slurm batch script for a cluster",
}


def readme_blocks():
    """The code blocks of the README: fenced ones and indented ones."""
    lines = open(os.path.join(SOURCE, "README.md"), encoding="utf-8").read().split("\n")
    blocks, current, fence = [], [], None
    for i, line in enumerate(lines):
        if line.startswith("```"):
            if fence is None:
                fence = line[3:].strip()
            else:
                blocks.append((fence, "\n".join(current)))
                current, fence = [], None
            continue
        if fence is not None:
            current.append(line)
        elif line.startswith("    ") and (current or not lines[i - 1].strip()):
            current.append(line[4:])
        elif current and not line.strip() and i + 1 < len(lines) and lines[i + 1].startswith("    "):
            current.append("")
        elif current:
            blocks.append(("", "\n".join(current).strip("\n")))
            current = []
    return blocks


def commands(block):
    """The command lines of a shell block, comments cut off; a block that
    is one script stays whole."""
    if block.startswith("#!"):
        return [block]
    found = []
    for line in block.split("\n"):
        if line.strip():
            found.append(re.sub(r"\s+#.*$", "", line).strip())
    return found


def reason_not_run(command):
    return next((why for start, why in NOT_RUN.items() if command.startswith(start)), None)


@pytest.fixture
def folder(tmp_path, monkeypatch):
    """A folder with in.vif (10 images with offsets, a dummy gap and a
    header), sample.vif (one image), frames.tif (3 pages) and rot_0001.vif
    to rot_0020.vif; the working directory."""
    for n in range(10):
        kelo.write(tmp_path / "in.vif", detector_image() + n, HEADER)
    kelo.write(tmp_path / "sample.vif", detector_image(), HEADER)
    for n in range(1, 21):
        kelo.write(tmp_path / f"rot_{n:04d}.vif", detector_image() * n, HEADER)
    tifffile = pytest.importorskip("tifffile")
    tifffile.imwrite(tmp_path / "frames.tif", np.stack([detector_image()] * 3), photometric="minisblack")
    monkeypatch.chdir(tmp_path)
    return tmp_path


def shell(command, folder):
    """Runs an example line as a user would type it: kelo_rot the built
    program, python3 the interpreter of these tests with the package."""
    program = os.environ.get("KELO_ROT") or "kelo_rot"
    env = dict(os.environ, PATH=os.path.dirname(os.path.abspath(program)) + os.pathsep + os.environ["PATH"])
    words = shlex.split(command)
    if words[0] in ("python3", "/usr/bin/python3"):
        words[0] = sys.executable
    return subprocess.run(words, cwd=folder, env=env, stdin=subprocess.DEVNULL, capture_output=True,
                          text=True)


def program_output(kelo_rot, folder, name, *words):
    kelo_rot("-omod", "n", *words, "in.vif", name, 1, 1, 1, "=", "=", "=", "30_deg", cwd=folder)
    return kelo.read(folder / name)


def same_bits(a, b):
    return a.dtype == b.dtype and a.shape == b.shape and np.array_equal(a.view(np.uint32),
                                                                        b.view(np.uint32))


# What a README command line claims, checked after it ran in a fresh folder.
def gz_claim(folder):
    assert gzip.open(folder / "out.vif.gz").read(1) == b"{"


def tiff_pages(path):
    with pytest.importorskip("tifffile").TiffFile(path) as tiff:
        return [page.dtype for page in tiff.pages]


README_CLAIMS = {
    # about the beam centre: the centre stays where the beam is
    "kelo_rot -rsys center in.vif out.vif 1 10 1": lambda f: (
        len(kelo.images(f / "out.vif")) == 10
        and all(kelo.read(f / "out.vif", n)[1]["Center_1"] == "31.3" for n in (1, 10))),
    "kelo_rot +p in.vif out.vif": lambda f: len(kelo.images(f / "out.vif")) == 10,
    "kelo_rot +var in.vif out.vif 1 1 1 -1": lambda f: kelo.images(f / "out.vif") == [(1, 1), (1, -1)],
    "kelo_rot -omod n in.vif out.vif.gz": lambda f: gz_claim(f) is None,
    "kelo_rot 'rot_%%%%.vif,1,20'": lambda f: len(kelo.images(f / "rotated.vif")) == 20,
    "/usr/bin/python3 -m kelo.convert in.vif out.h5": lambda f: (
        pytest.importorskip("h5py").File(f / "out.h5")["/entry/data/data"].shape == (10, 29, 37)),
    "python3 -m kelo.convert frames.tif out.vif": lambda f: len(kelo.images(f / "out.vif")) == 3,
    "python3 -m kelo.convert --dtype uint16 --clip": lambda f: tiff_pages(f / "out.tif") == [np.uint16] * 3,
}
# Ends that are the command's own (the help stops with StoppedAfterHelp, 40).
EXIT_CODES = {"kelo_rot +h": 40}


def test_every_readme_block_runs_or_says_why_not(folder, tmp_path_factory):
    ran = 0
    for language, block in readme_blocks():
        if language == "python":
            continue  # test_readme_python_recipe
        for command in commands(block):
            if reason_not_run(command):
                continue
            run_in = tmp_path_factory.mktemp("example")
            for name in os.listdir(folder):
                os.link(folder / name, run_in / name)
            done = shell(command, run_in)
            expected = next((c for s, c in EXIT_CODES.items() if command.startswith(s)), 0)
            assert done.returncode == expected, f"{command}\n{done.stdout[-2000:]}\n{done.stderr}"
            claim = next((c for s, c in README_CLAIMS.items() if command.startswith(s)), None)
            if command.startswith("kelo_rot") or "kelo.convert in" in command or "frames" in command:
                assert claim or expected, f"no claim checked for the example {command!r}"
            if claim:
                assert claim(run_in), command
            ran += 1
    assert ran >= 10


def test_readme_python_recipe(folder, kelo_rot):
    blocks = [block for language, block in readme_blocks() if language == "python"]
    assert len(blocks) == 1
    exec(compile(blocks[0], "README.md", "exec"), {})
    # As kelo_rot -rsys center writes it: the pixels, the mask with the
    # dummies, and the centre kept where the beam is.
    want, want_header = program_output(kelo_rot, folder, "program.vif", "-rsys", "center")
    got, got_header = kelo.read(folder / "out.vif")
    assert same_bits(got, want)
    assert got_header["Center_1"] == want_header["Center_1"] == HEADER["Center_1"]
    assert got_header["Center_2"] == want_header["Center_2"] == HEADER["Center_2"]
    assert got_header["Dummy"] == "-1"
    assert kelo.dummy_mask(got, -1, 0.1)[9:11, :].any()  # the gap stays masked
    with kelo.open(folder / "new.vif") as copy, kelo.open(folder / "in.vif") as original:
        assert len(copy) == len(original) == 10
        assert all(np.array_equal(a[0], b[0]) for a, b in zip(copy, original))


def man_page_python():
    page = open(os.path.join(SOURCE, "doc", "kelo_rot.1"), encoding="utf-8").read()
    examples = page[page.index(".SH EXAMPLES"):]
    blocks = re.findall(r"\.EX\n(.*?)\.EE", examples, re.S)
    python = [b for b in blocks if b.startswith("import kelo")]
    assert len(python) == 1 and len(blocks) - len(python) >= 5  # the rest call kelo_rot
    return python[0].replace("\\-", "-").replace("\\(dq", '"')


def test_man_page_python_example(folder, kelo_rot):
    exec(compile(man_page_python(), "kelo_rot.1", "exec"), {})
    want, want_header = program_output(kelo_rot, folder, "program.vif", "-rsys", "center")
    got, got_header = kelo.read(folder / "python.vif")
    assert same_bits(got, want)
    for key in ("Center_1", "Center_2", "Offset_1", "Offset_2", "Dummy", "PSize_1", "PSize_2"):
        assert got_header[key] == want_header[key], key
    # Outside the input there is no data: masked, not valid zeros.
    assert kelo.dummy_mask(got, -1, 0.1)[0, 0]


MODULES = ("kelo", "kelo._rotate_image", "kelo._errors", "kelo._program",
           "kelo.convert", "kelo.preview", "kelo.cluster")


def test_docstrings_as_doctests(folder):
    finder, runner = doctest.DocTestFinder(), doctest.DocTestRunner(optionflags=doctest.ELLIPSIS)
    attempted = 0
    for name in MODULES:
        module = importlib.import_module(name)
        for test in finder.find(module, name):
            for stale in ("rotated.vif",):
                if os.path.exists(folder / stale):
                    os.remove(folder / stale)
            runner.run(test)
        attempted = runner.summarize(verbose=False).attempted
    result = runner.summarize(verbose=False)
    assert result.failed == 0, "a docstring example failed (see the output above)"
    assert attempted >= 10  # the examples of help(kelo), kelo.rotate and kelo.rotate_image
