"""python3 -m kelo.cluster: a sequence cut into chunks, run on a local Dask
cluster or as Slurm array tasks, checked, resumed and merged; the merged
file must hold what one kelo_rot run over the whole range writes."""
import contextlib
import gzip
import json
import os
import re
import shutil
import signal
import stat
import subprocess
import sys
import time

import pytest

import kelo
from kelo import cluster

ROOT = os.environ.get("KELO_SOURCE_DIR") or os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
PYTHON = sys.executable
ANGLE = ["=", "=", "=", "30_deg"]

pytestmark = [
    pytest.mark.skipif(not (os.environ.get("KELO_ROT") or shutil.which("kelo_rot")), reason="kelo_rot not found"),
    pytest.mark.filterwarnings("ignore::DeprecationWarning"),  # tornado under distributed
]


def program():
    return os.path.abspath(os.environ.get("KELO_ROT") or shutil.which("kelo_rot"))


def env_with_package():
    env = dict(os.environ)
    package_root = os.path.dirname(os.path.dirname(os.path.abspath(cluster.__file__)))
    env["PYTHONPATH"] = package_root + os.pathsep + env.get("PYTHONPATH", "")
    return env


def run_cluster(*words, cwd, kelo_rot=None, env=None, expect=0):
    command = [PYTHON, "-m", "kelo.cluster", "--kelo-rot", kelo_rot or program(), *map(str, words)]
    done = subprocess.run(command, cwd=cwd, env=env or env_with_package(), stdin=subprocess.DEVNULL,
                          capture_output=True, text=True, timeout=300)
    assert done.returncode == expect, done.stdout + done.stderr
    return done


def tool(*words, cwd, expect=0):
    done = subprocess.run([PYTHON, "-m", "kelo.cluster", *map(str, words)], cwd=cwd, env=env_with_package(),
                          stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=120)
    assert done.returncode == expect, done.stdout + done.stderr
    return done


@pytest.fixture(scope="module")
def sequence(tmp_path_factory):
    """40 images of 32 x 32, and what one kelo_rot run makes of them (30 degrees)."""
    folder = tmp_path_factory.mktemp("sequence")
    subprocess.run([PYTHON, os.path.join(ROOT, "scripts", "vif_sample.py"), str(folder / "in.vif"), "40", "32", "32"],
                   check=True, capture_output=True)
    subprocess.run([program(), "-omod", "n", "in.vif", "single.vif", "1", "40", "1", *ANGLE], cwd=folder,
                   check=True, capture_output=True, stdin=subprocess.DEVNULL)
    return folder


@pytest.fixture
def work(sequence, tmp_path):
    os.symlink(sequence / "in.vif", tmp_path / "in.vif")
    return tmp_path


@pytest.fixture(scope="module")
def scheduler():
    """A Dask cluster of 2 worker processes on localhost, over TCP; yields its address."""
    import logging

    from distributed import LocalCluster
    os.environ["PYTHONPATH"] = env_with_package()["PYTHONPATH"]  # the workers import kelo.cluster
    with LocalCluster(n_workers=2, threads_per_worker=1, processes=True, host="127.0.0.1", protocol="tcp",
                      dashboard_address=None, silence_logs=logging.ERROR) as local:
        assert local.scheduler_address.startswith("tcp://127.0.0.1:")
        yield local.scheduler_address


def blocks(path):
    """(image, memory, header keys without the history, stored array) of every
    image and variance array, as the library reads them."""
    out = []
    with kelo.open(path) as f:
        for memory in (1, -1):
            for n in f.numbers(memory):
                keys = {k.lower(): v for k, v in f.header(n, memory).items()
                        if not k.lower().startswith("history-")}
                data = f.read(n, memory)[0]
                out.append((n, memory, keys, (data.dtype.str, data.shape, data.tobytes())))
    return out


def stored_bytes(path, image):
    """Where the stored array of an image lies in an uncompressed file, found by its bytes."""
    data = kelo.read(path, image)[0].tobytes()
    raw = open(path, "rb").read()
    offset = raw.find(data)
    assert offset > 0 and raw.find(data, offset + 1) < 0
    return offset, len(data)


GEOMETRY = ["dim_1", "dim_2", "dummy", "ddummy", "offset_1", "offset_2", "center_1", "center_2",
            "psize_1", "psize_2", "sampledistance", "wavelength"]


def assert_same_as_single(merged, single):
    got, want = blocks(merged), blocks(single)
    assert [(b[0], b[1]) for b in got] == [(b[0], b[1]) for b in want]
    for g, w in zip(got, want):
        assert g[3] == w[3], f"image {g[0]}: data differ"
        assert {k: g[2].get(k) for k in GEOMETRY} == {k: w[2].get(k) for k in GEOMETRY}
        assert g[2] == w[2], f"image {g[0]}: header keys differ"


def logging_kelo_rot(folder, fail_first=None):
    """A kelo_rot that logs its chunk arguments; with fail_first, the first run of
    the chunk starting at that image writes a cut-short file and fails."""
    script = folder / "kelo_rot_logged"
    script.write_text(f"""#!/bin/sh
case " $* " in *" -i1fst "*) echo "$*" >> {folder}/calls.log ;; esac
if [ -n "{fail_first or ''}" ] && [ ! -e {folder}/failed ]; then
  case " $* " in *" -i1fst {fail_first} "*)
    touch {folder}/failed
    {program()} "$@" >/dev/null || exit 1
    for a; do case "$a" in *.part-*) truncate -s 20000 "$a" ;; esac; done
    exit 1 ;;
  esac
fi
exec {program()} "$@"
""")
    script.chmod(script.stat().st_mode | stat.S_IXUSR)
    return str(script)


def calls(folder):
    log = folder / "calls.log"
    if not log.exists():
        return []
    return [int(line.split()[line.split().index("-i1fst") + 1]) for line in log.read_text().splitlines()]


def test_local_cluster_of_two_workers_merges_to_single_run(work, sequence):
    done = run_cluster("--local", 2, "--chunk", 7, "--merge", "in.vif", "out.vif", 1, 40, 1, *ANGLE, cwd=work)
    assert_same_as_single(work / "out.vif", sequence / "single.vif")
    assert "40/40 images" in done.stderr and "images/s" in done.stderr and "left" in done.stderr
    manifest = json.loads((work / "out.vif.cluster.json").read_text())
    assert [(c["first"], c["last"], c["images"][0], c["state"]) for c in manifest["chunks"]] == \
        [(1, 7, 1, "done"), (8, 14, 8, "done"), (15, 21, 15, "done"), (22, 28, 22, "done"),
         (29, 35, 29, "done"), (36, 40, 36, "done")]
    assert manifest["merged"] is True
    # The same command again finds everything done and runs nothing.
    again = run_cluster("--local", 2, "--chunk", 7, "--merge", "in.vif", "out.vif", 1, 40, 1, *ANGLE, cwd=work)
    assert "already merged" in again.stdout


def test_failed_first_attempt_is_retried_with_the_same_result(work, sequence, scheduler):
    fake = logging_kelo_rot(work, fail_first=15)
    run_cluster("--scheduler", scheduler, "--chunk", 7, "--merge", "in.vif", "out.vif", 1, 40, 1, *ANGLE,
                cwd=work, kelo_rot=fake)
    assert sorted(calls(work)) == [1, 8, 15, 15, 22, 29, 36]
    assert_same_as_single(work / "out.vif", sequence / "single.vif")


def test_without_retries_a_failed_chunk_fails_the_run_and_is_redone_next_time(work, sequence, scheduler):
    fake = logging_kelo_rot(work, fail_first=22)
    words = ["--scheduler", scheduler, "--retries", 0, "--chunk", 7, "--merge", "in.vif", "out.vif", 1, 40, 1, *ANGLE]
    done = run_cluster(*words, cwd=work, kelo_rot=fake, expect=1)
    assert "chunk 3 (images 22 to 28)" in done.stderr
    assert not (work / "out.vif").exists() and not (work / "out.vif.chunks/00003.part-out.vif").exists()
    report = tool("check", "out.vif.cluster.json", cwd=work, expect=1).stdout
    assert "chunk 3 (images 22 to 28): missing" in report and "5 of 6 chunks complete" in report
    run_cluster(*words, cwd=work, kelo_rot=fake)
    assert sorted(calls(work)) == [1, 8, 15, 22, 22, 29, 36]
    assert_same_as_single(work / "out.vif", sequence / "single.vif")


def test_interrupted_run_resumes_only_unfinished_chunks(work, sequence, scheduler):
    fake = logging_kelo_rot(work)
    words = ["--chunk", 7, "in.vif", "out.vif", 1, 40, 1, *ANGLE]
    run_cluster("--plan", *words, cwd=work, kelo_rot=fake)
    for i in (0, 1, 2, 4):
        tool("run-chunk", "out.vif.cluster.json", i, cwd=work)
    chunks = work / "out.vif.chunks"
    # The interruption: chunk 1's file cut short, chunk 4's lost, chunk 3 left half written.
    with open(chunks / "00001-out.vif", "r+b") as f:
        f.truncate(30000)
    os.unlink(chunks / "00004-out.vif")
    shutil.copyfile(chunks / "00002-out.vif", chunks / "00003.part-out.vif")
    kept = {i: os.stat(chunks / f"0000{i}-out.vif").st_mtime_ns for i in (0, 2)}
    report = tool("check", "out.vif.cluster.json", cwd=work, expect=1).stdout
    assert "chunk 1 (images 8 to 14): damaged: " in report
    assert "chunk 3 (images 22 to 28): missing" in report and "chunk 4 (images 29 to 35): missing" in report
    assert "chunk 0 " not in report and "2 of 6 chunks complete" in report
    tool("merge", "out.vif.cluster.json", "early.vif", cwd=work, expect=1)
    assert not (work / "early.vif").exists()

    (work / "calls.log").unlink(missing_ok=True)  # run-chunk ran the program given now, not the plan's
    run_cluster("--scheduler", scheduler, *words, cwd=work, kelo_rot=fake)
    assert sorted(calls(work)) == [8, 22, 29, 36]
    assert {i: os.stat(chunks / f"0000{i}-out.vif").st_mtime_ns for i in (0, 2)} == kept
    assert not (chunks / "00003.part-out.vif").exists()
    tool("check", "out.vif.cluster.json", cwd=work)
    tool("merge", "out.vif.cluster.json", "merged.vif", cwd=work)
    assert_same_as_single(work / "merged.vif", sequence / "single.vif")
    # An existing output is never overwritten.
    tool("merge", "out.vif.cluster.json", "merged.vif", cwd=work, expect=1)


def test_slurm_array_tasks_run_one_after_another(work, sequence):
    bare = env_with_package()
    bare["PATH"] = os.pathsep.join(p for p in bare["PATH"].split(os.pathsep)
                                   if not os.path.exists(os.path.join(p, "sbatch")))
    done = run_cluster("--slurm", "--sbatch=--partition=short", "--chunk", 7, "in.vif", "out.vif", 1, 40, 1, *ANGLE,
                       cwd=work, env=bare)
    assert "sbatch not found" in done.stdout
    script = work / "out.vif.cluster.sbatch"
    text = script.read_text()
    assert "#SBATCH --array=0-5" in text and "#SBATCH --partition=short" in text
    assert "-m kelo.cluster run-chunk" in text
    for i in range(6):
        subprocess.run(["bash", str(script)], cwd="/", env=dict(bare, SLURM_ARRAY_TASK_ID=str(i)),
                       check=True, capture_output=True)
    subprocess.run(["bash", str(work / "out.vif.cluster-merge.sbatch")], cwd="/", env=bare, check=True,
                   capture_output=True)
    assert_same_as_single(work / "out.vif", sequence / "single.vif")

    # With sbatch there the array is submitted, and the merge after it.
    bin_dir = work / "bin"
    bin_dir.mkdir()
    (bin_dir / "sbatch").write_text(f'#!/bin/sh\necho "$*" >> {work}/sbatch.log\necho 4711\n')
    (bin_dir / "sbatch").chmod(0o755)
    submitted = run_cluster("--slurm", "--merge", "--chunk", 10, "in.vif", "again.vif", 1, 40, 1, *ANGLE,
                            cwd=work, env=dict(bare, PATH=f"{bin_dir}{os.pathsep}{bare['PATH']}"))
    assert "submitted job array 4711 (4 tasks)" in submitted.stdout
    log = (work / "sbatch.log").read_text().splitlines()
    assert log[0].endswith("again.vif.cluster.sbatch") and "--dependency=afterok:4711" in log[1]


@pytest.mark.parametrize("first, last, inc, extra", [
    (40, 1, -3, []),              # downwards: output numbers follow the input's
    (5, 33, 2, ["-ofst", "100", "-olst", "200"]),  # a step and an output numbering of its own
    (3, 12, 1, ["-ofst", "50", "-olst", "0", "-oinc", "-1"]),  # output numbers running down
    (1, 40, 1, ["-ofst", "100"]),  # the output range (100 to 40) allows one image only
])
def test_numbering_of_chunks_matches_single_run(work, first, last, inc, extra):
    words = [*extra, "in.vif", "out.vif", first, last, inc, *ANGLE]
    subprocess.run([program(), "-omod", "n", *extra, "in.vif", "single.vif", str(first), str(last), str(inc), *ANGLE],
                   cwd=work, check=True, capture_output=True, stdin=subprocess.DEVNULL)
    run_cluster("--plan", "--chunk", 4, *words, cwd=work)
    manifest = json.loads((work / "out.vif.cluster.json").read_text())
    for i in range(len(manifest["chunks"])):
        tool("run-chunk", "out.vif.cluster.json", i, cwd=work)
    tool("merge", "out.vif.cluster.json", "out.vif", cwd=work)
    assert_same_as_single(work / "out.vif", work / "single.vif")


@pytest.mark.parametrize("options, name", [
    (["+gblk"], "out.vif"),            # a general block, counting the blocks of the whole file
    (["-cmpr", "gzip"], "out.vif"),    # compressed binary sections, copied as they are
    ([], "out.vif.gz"),                # a whole-file compressed output
    (["+var"], "out.vif"),             # variance blocks beside the images
])
def test_file_forms_merge_to_single_run(work, options, name):
    words = [*options, "in.vif", name, 3, 14, 1, *ANGLE]
    subprocess.run([program(), "-omod", "n", *options, "in.vif", "single-" + name, "3", "14", "1", *ANGLE],
                   cwd=work, check=True, capture_output=True, stdin=subprocess.DEVNULL)
    run_cluster("--plan", "--chunk", 5, *words, cwd=work)
    for i in range(3):
        tool("run-chunk", name + ".cluster.json", i, cwd=work)
    tool("merge", name + ".cluster.json", name, cwd=work)
    assert_same_as_single(work / name, work / ("single-" + name))


def test_option_grammar_is_the_one_the_help_shows():
    help_text = subprocess.run([program(), "+h"], capture_output=True, text=True).stdout
    shown = {name.replace("<n>", "1"): int(n)
             for name, n in re.findall(r"[-+]([\w<>]+) \[\s*(\d+),\s*\S\]", help_text)}
    assert cluster.option_arity(program()) == shown


def test_chunk_file_checks(sequence, tmp_path):
    """Missing, foreign and unreadable images of a chunk file are told; a
    fault inside the libraries is an exception, never the end of the process."""
    assert cluster.check_images(sequence / "single.vif", range(1, 41)) == []
    problems = cluster.check_images(sequence / "single.vif", [0, *range(1, 39)])
    assert problems == [f"{sequence}/single.vif: image 0 missing",
                        f"{sequence}/single.vif: image 39 is not one of its images",
                        f"{sequence}/single.vif: image 40 is not one of its images"]
    cut = tmp_path / "cut.vif"
    cut.write_bytes((sequence / "single.vif").read_bytes()[:-3000])
    problems = cluster.check_images(cut, range(1, 41))
    assert problems and all(p.startswith(f"{cut}: image 40") for p in problems), problems
    assert cluster.check_images(tmp_path / "none.vif", [1])[0].startswith(f"{tmp_path}/none.vif: ")
    with pytest.raises(kelo.KeloError, match="^Failed: a fault$"):
        kelo._kelo._raise_fault("a fault")


@pytest.mark.parametrize("words, message", [
    (["in.vif", "out_%%.vif", 1, 4, 1], "numbered file names"),
    (["in.vif", "out.vif", 1, 4, 0], "nothing to split"),
    (["-oinc", "0", "in.vif", "out.vif", 1, 4, 1], "nothing to split"),
    (["in.vif", "out.vif", 50, 60, 1], "none of the images 50 to 60"),
    (["-nosuch", "in.vif", "out.vif"], "unknown kelo_rot option -nosuch"),
    (["in.vif", "in.vif", 1, 4, 1], "exists"),
    (["in.vif"], "give at least"),
])
def test_plans_refused(work, words, message, capsys, monkeypatch):
    monkeypatch.chdir(work)
    assert cluster.main(["--kelo-rot", program(), "--plan", "--chunk", "3", *map(str, words)]) == 2
    assert message in capsys.readouterr().err
    assert not (work / "out.vif.cluster.json").exists()


def test_another_command_does_not_reuse_a_manifest(work, monkeypatch, capsys):
    monkeypatch.chdir(work)
    base = ["--kelo-rot", program(), "--plan", "in.vif", "out.vif", "1", "10", "1"]
    assert cluster.main(["--chunk", "3", *base]) == 0
    assert cluster.main(["--chunk", "4", *base]) == 2
    assert "planned for another command" in capsys.readouterr().err
    # Chunk files whose manifest is gone are not taken for this command's.
    (work / "out.vif.chunks" / "00000-out.vif").write_bytes(b"{")
    (work / "out.vif.cluster.json").rename(work / "elsewhere.json")
    assert cluster.main(["--chunk", "4", *base]) == 2
    assert "holds files of an earlier plan" in capsys.readouterr().err
    assert cluster.main(["run-chunk", "out.vif.cluster.json", "9"]) == 2


# ---------------------------------------------------------------- identity, tampering, locks, interrupts

def copy_input(sequence, work):
    """in.vif as a file of the test's own (the shared one stays as it is)."""
    target = work / "in.vif"
    if target.is_symlink():
        target.unlink()
    shutil.copyfile(sequence / "in.vif", target)
    return target


def change_data(path, images):
    """Other bytes in the binary sections of the given images; size and modification time kept."""
    before = os.stat(path)
    offsets = [offset + length // 2 for offset, length in (stored_bytes(path, n) for n in images)]
    with open(path, "r+b") as f:
        for offset in offsets:
            f.seek(offset)
            f.write(bytes(64))
    os.utime(path, ns=(before.st_atime_ns, before.st_mtime_ns))
    assert os.path.getsize(path) == before.st_size


def versioned_kelo_rot(folder, version):
    """The program, telling another version."""
    script = folder / "kelo_rot_other"
    script.write_text(f'#!/bin/sh\n[ "$1" = --version ] && {{ echo "kelo_rot {version}"; exit 0; }}\n'
                      f'exec {program()} "$@"\n')
    script.chmod(0o755)
    return str(script)


@pytest.mark.parametrize("change", ["input", "program"])
def test_chunks_of_another_input_or_program_are_not_reused(work, sequence, scheduler, change):
    copy_input(sequence, work)
    words = ["--chunk", 10, "in.vif", "out.vif", 1, 40, 1, *ANGLE]
    run_cluster("--scheduler", scheduler, *words, cwd=work)
    kelo_rot = program()
    if change == "input":  # same size and time, other bytes in the middle and at the end
        change_data(work / "in.vif", {20, 40})
        expect = f"{work / 'in.vif'} has changed since the chunks were planned"
    else:
        kelo_rot = versioned_kelo_rot(work, "V9.99 2030-01-01")
        expect = "kelo_rot reports another version than the chunks were made with (kelo_rot V9.99 2030-01-01)"
    report = tool("check", "--kelo-rot", kelo_rot, "out.vif.cluster.json", cwd=work, expect=1).stdout
    assert expect in report and "chunk 0 (images 1 to 10): stale" in report
    assert "0 of 4 chunks complete" in report
    tool("merge", "--kelo-rot", kelo_rot, "out.vif.cluster.json", cwd=work, expect=1)
    tool("run-chunk", "--kelo-rot", kelo_rot, "out.vif.cluster.json", 0, cwd=work, expect=1)

    again = run_cluster("--scheduler", scheduler, "--merge", *words, cwd=work, kelo_rot=kelo_rot)
    assert expect in again.stdout and "planning again" in again.stdout
    subprocess.run([program(), "-omod", "n", "in.vif", "single.vif", "1", "40", "1", *ANGLE],
                   cwd=work, check=True, capture_output=True, stdin=subprocess.DEVNULL)
    assert_same_as_single(work / "out.vif", work / "single.vif")


TAMPERINGS = {
    "another program": (lambda m, w: m.update(program="/bin/sh"), "entry program"),
    "a chunk's command": (lambda m, w: m["chunks"][1].update(command=["sh", "-c", "touch pwned"]),
                          "entry chunks[1].command"),
    "a shell command in the words": (lambda m, w: m["words"].extend([";", "touch", "pwned"]), "entry words"),
    "another output in the words": (lambda m, w: m["words"].__setitem__(1, "victim.txt"), "entry words"),
    "another output": (lambda m, w: m.update(output=str(w / "victim.txt")), "entry output"),
    "../ chunk name": (lambda m, w: m["chunks"][1].update(file="../victim.txt"), "entry chunks[1].file"),
    "absolute chunk name": (lambda m, w: m["chunks"][1].update(file=str(w / "victim.txt")), "entry chunks[1].file"),
    "symlinked chunk": (lambda m, w: os.symlink(w / "victim.txt", w / "out.vif.chunks" / "00001-out.vif"),
                        "entry chunks[1].file"),
    "symlinked chunk folder": (lambda m, w: (os.rename(w / "out.vif.chunks", w / "elsewhere"),
                                             os.symlink(w / "elsewhere", w / "out.vif.chunks")),
                               "entry chunk_dir"),
}


@pytest.mark.parametrize("tampering", TAMPERINGS)
def test_tampered_manifests_are_refused_with_nothing_run_or_deleted(work, tampering, monkeypatch, capsys):
    monkeypatch.chdir(work)
    fake = logging_kelo_rot(work)
    words = ["--chunk", "10", "in.vif", "out.vif", "1", "40", "1", *ANGLE]
    assert cluster.main(["--kelo-rot", fake, "--plan", *words]) == 0
    assert cluster.main(["run-chunk", "--kelo-rot", fake, "out.vif.cluster.json", "0"]) == 0
    (work / "calls.log").unlink()
    (work / "victim.txt").write_text("precious")
    tamper, entry = TAMPERINGS[tampering]
    path = work / "out.vif.cluster.json"
    manifest = json.loads(path.read_text())
    tamper(manifest, work)
    path.write_text(json.dumps(manifest))
    if tampering == "symlinked chunk folder":  # what removing chunk 1's leftover would hit
        (work / "elsewhere" / "00001-out.vif").write_text("precious too")
    capsys.readouterr()
    for command in (["run-chunk", "--kelo-rot", fake, "out.vif.cluster.json", "1"],
                    ["check", "--kelo-rot", fake, "out.vif.cluster.json"],
                    ["merge", "--kelo-rot", fake, "out.vif.cluster.json"],
                    ["--kelo-rot", fake, "--local", "1", *words]):
        assert cluster.main(command) == 2, command
        err = capsys.readouterr().err
        assert f"{path} is refused: {entry}" in err, err
    assert calls(work) == [] and not (work / "pwned").exists() and not (work / "out.vif").exists()
    assert (work / "victim.txt").read_text() == "precious"
    if tampering == "symlinked chunk folder":
        assert (work / "elsewhere" / "00001-out.vif").read_text() == "precious too"
        assert (work / "elsewhere" / "00000-out.vif").exists()


def test_manifest_writable_by_others_draws_a_warning(work, monkeypatch, capsys):
    monkeypatch.chdir(work)
    assert cluster.main(["--kelo-rot", program(), "--plan", "in.vif", "out.vif", "1", "4", "1"]) == 0
    assert os.stat(work / "out.vif.cluster.json").st_mode & 0o022 == 0
    capsys.readouterr()
    os.chmod(work / "out.vif.cluster.json", 0o664)
    assert cluster.main(["check", "out.vif.cluster.json"]) == 1
    assert "can be written by other users than its owner (mode 0664)" in capsys.readouterr().err


def fake_sbatch(folder, refuse_merge=False):
    """An sbatch that records its arguments and the #SBATCH lines of the script it is given."""
    bin_dir = folder / "bin"
    bin_dir.mkdir(exist_ok=True)
    refusal = 'case "$*" in *--dependency*) echo "sbatch: error: Invalid account" >&2; exit 1 ;; esac\n' \
        if refuse_merge else ""
    (bin_dir / "sbatch").write_text(
        f'#!/bin/sh\nprintf "args: %s | " "$*" >> {folder}/sbatch.log\n'
        f'for a; do [ -f "$a" ] && grep "^#SBATCH" "$a" | tr "\\n" " " >> {folder}/sbatch.log; done\n'
        f'echo >> {folder}/sbatch.log\n{refusal}echo 4711\n')
    (bin_dir / "sbatch").chmod(0o755)
    return str(bin_dir)


def test_both_slurm_jobs_carry_the_site_lines(work):
    env = env_with_package()
    site = ["--sbatch=--account=mx1234", "--sbatch", "--time=00:30:00", "--sbatch=--partition=short"]
    words = ["--slurm", "--merge", *site, "--chunk", 10, "in.vif", "out.vif", 1, 40, 1, *ANGLE]
    done = run_cluster(*words, cwd=work, env=dict(env, PATH=f"{fake_sbatch(work)}{os.pathsep}{env['PATH']}"))
    assert "submitted job array 4711 (4 tasks)" in done.stdout and "submitted merge job 4711" in done.stdout
    log = (work / "sbatch.log").read_text().splitlines()
    assert len(log) == 2 and log[0].startswith("args: --parsable ")
    assert log[1].startswith(f"args: --parsable --dependency=afterok:4711 {work}/out.vif.cluster-merge.sbatch")
    for line in log:
        assert "#SBATCH --account=mx1234 #SBATCH --time=00:30:00 #SBATCH --partition=short" in line

    # A site that refuses the merge job: the array is in, the way to submit the merge is printed.
    (work / "sbatch.log").unlink()
    shutil.rmtree(work / "out.vif.chunks")
    os.unlink(work / "out.vif.cluster.json")
    done = run_cluster(*words, cwd=work, expect=1,
                       env=dict(env, PATH=f"{fake_sbatch(work, refuse_merge=True)}{os.pathsep}{env['PATH']}"))
    assert "submitted job array 4711 (4 tasks)" in done.stdout
    assert "sbatch refused the merge job (sbatch: error: Invalid account) after job array 4711 was submitted" \
        in done.stderr
    assert f"    sbatch --dependency=afterok:4711 {work}/out.vif.cluster-merge.sbatch\n" in done.stderr


def running_driver(work, *words, kelo_rot):
    """A driver in a session of its own, as a terminal would start it."""
    command = [PYTHON, "-m", "kelo.cluster", "--kelo-rot", kelo_rot, *map(str, words)]
    return subprocess.Popen(command, cwd=work, env=env_with_package(), stdin=subprocess.DEVNULL,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, start_new_session=True)


def held_kelo_rot(folder, free=()):
    """The program, whose chunk runs wait until they are stopped, but for
    those that start at an image of `free`."""
    script = folder / "kelo_rot_held"
    cases = "".join(f'  *" -i1fst {n} "*) ;;\n' for n in free)
    script.write_text(f'#!/bin/sh\ncase " $* " in\n{cases}  *" -i1fst "*) while :; do sleep 0.1; done ;;\nesac\n'
                      f'exec {program()} "$@"\n')
    script.chmod(0o755)
    return str(script)


def wait_for(condition, seconds=120):
    deadline = time.time() + seconds
    while not condition():
        assert time.time() < deadline, "timed out"
        time.sleep(0.1)


def done_chunks(work):
    with contextlib.suppress(OSError, ValueError):
        return sum(c["state"] == "done" for c in json.loads((work / "out.vif.cluster.json").read_text())["chunks"])
    return 0


@pytest.mark.parametrize("signum, to_group", [pytest.param(signal.SIGINT, True, id="ctrl-c"),
                                               pytest.param(signal.SIGTERM, False, id="sigterm")])
def test_interrupt_stops_cleanly_and_the_same_command_resumes(work, sequence, scheduler, signum, to_group):
    words = ["--local", 2, "--chunk", 4, "in.vif", "out.vif", 1, 40, 1, *ANGLE]
    driver = running_driver(work, *words, kelo_rot=held_kelo_rot(work, free=(1, 5)))
    wait_for(lambda: done_chunks(work) == 2)  # the others wait
    if to_group:  # Ctrl-C at a terminal: the whole foreground group
        os.killpg(driver.pid, signum)
    else:
        driver.send_signal(signum)
    out, err = driver.communicate(timeout=120)
    assert driver.returncode == 128 + signum, out + err
    assert "Traceback" not in err and "leaked" not in err, err
    assert done_chunks(work) == 2
    assert f"stopped by {signal.Signals(signum).name}: 2 of 10 chunks complete (8 of 40 images)" in err
    assert f"-m kelo.cluster --kelo-rot {work}/kelo_rot_held --local 2 --chunk 4 in.vif out.vif" in err, err
    assert list((work / "out.vif.chunks").glob("*.part-*")) == []
    run_cluster("--scheduler", scheduler, *words[2:], "--merge", cwd=work)  # same words, another engine
    assert_same_as_single(work / "out.vif", sequence / "single.vif")


def test_compressed_input_is_inflated_once(work, sequence, scheduler):
    (work / "in.vif").unlink()
    with open(sequence / "in.vif", "rb") as raw, gzip.open(work / "in.vif.gz", "wb") as packed:
        shutil.copyfileobj(raw, packed)
    fake = logging_kelo_rot(work, fail_first=11)
    words = ["--scheduler", scheduler, "--retries", 0, "--chunk", 10, "--merge", "in.vif.gz", "out.vif", 1, 40, 1,
             *ANGLE]
    first = run_cluster(*words, cwd=work, kelo_rot=fake, expect=1)
    assert (work / "out.vif.input-in.vif").exists()  # kept while a chunk remains
    second = run_cluster(*words, cwd=work, kelo_rot=fake)
    assert first.stdout.count("inflating ") == 1 and "inflating " not in second.stdout
    lines = (work / "calls.log").read_text().splitlines()
    assert len(lines) == 5 and all(f" {work}/out.vif.input-in.vif " in line and ".gz" not in line for line in lines)
    assert not (work / "out.vif.input-in.vif").exists()  # removed at the end
    assert_same_as_single(work / "out.vif", sequence / "single.vif")


@pytest.mark.parametrize("damage", ["extra images", "flipped bit"])
def test_merge_refuses_a_chunk_that_is_not_what_was_completed(work, scheduler, damage):
    run_cluster("--plan", "--chunk", 4, "in.vif", "out.vif", 1, 12, 1, *ANGLE, cwd=work)
    for i in range(3):
        tool("run-chunk", "out.vif.cluster.json", i, cwd=work)
    chunk = work / "out.vif.chunks" / "00001-out.vif"
    if damage == "extra images":  # another run's file, images 5 to 10, copied over chunk 1 (5 to 8)
        subprocess.run([program(), "-omod", "n", "in.vif", "other.vif", "5", "10", "1", *ANGLE], cwd=work,
                       check=True, capture_output=True, stdin=subprocess.DEVNULL)
        assert cluster.check_images(work / "other.vif", [5, 6, 7, 8]) == [
            f"{work}/other.vif: image {n} is not one of its images" for n in (9, 10)]
        shutil.copyfile(work / "other.vif", chunk)
        why = "bytes, not the"
    else:
        offset = stored_bytes(chunk, 7)[0] + 100
        data = bytearray(chunk.read_bytes())
        data[offset] ^= 0x10
        chunk.write_bytes(bytes(data))
        assert cluster.check_images(chunk, [5, 6, 7, 8]) == []  # it still reads
        why = "its checksum differs from the one recorded at its completion"
    done = tool("merge", "out.vif.cluster.json", cwd=work, expect=1)
    assert "chunk 1 (images 5 to 8): damaged: " in done.stdout and why in done.stdout
    assert not (work / "out.vif").exists()
    # The next run redoes that chunk only.
    fake = logging_kelo_rot(work)
    run_cluster("--scheduler", scheduler, "--merge", "--chunk", 4, "in.vif", "out.vif", 1, 12, 1, *ANGLE, cwd=work,
                kelo_rot=fake)
    assert calls(work) == [5]


def test_two_runs_of_one_output_at_once(work, sequence, scheduler):
    # The first stops on the shared cluster, which goes on serving the other tests.
    driver = running_driver(work, "--scheduler", scheduler, "--chunk", 10, "in.vif", "out.vif", 1, 40, 1, *ANGLE,
                            kelo_rot=held_kelo_rot(work))
    lock = work / "out.vif.cluster.lock"
    wait_for(lambda: lock.exists() and lock.read_text())
    for words in (["--local", 1, "--chunk", 10, "in.vif", "out.vif", 1, 40, 1, *ANGLE],
                  ["check", "out.vif.cluster.json"], ["merge", "out.vif.cluster.json"],
                  ["run-chunk", "out.vif.cluster.json", 3]):
        err = tool(*words, cwd=work, expect=2).stderr
        assert f"{work}/out.vif.cluster.json is in use by another run (a run, pid {driver.pid} on " in err
    driver.send_signal(signal.SIGTERM)
    driver.communicate(timeout=120)
    assert driver.returncode == 143 and lock.read_text() == ""

    # The tasks of one job array share the manifest: each records its chunk.
    tasks = [subprocess.Popen([PYTHON, "-m", "kelo.cluster", "run-chunk", "out.vif.cluster.json", str(i)], cwd=work,
                              env=env_with_package(), stdin=subprocess.DEVNULL,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL) for i in range(4)]
    assert [task.wait(timeout=120) for task in tasks] == [0, 0, 0, 0]
    assert done_chunks(work) == 4
    tool("merge", "out.vif.cluster.json", cwd=work)
    assert_same_as_single(work / "out.vif", sequence / "single.vif")


def test_merge_memory_stays_flat_on_a_large_compressed_output(tmp_path):
    """64 MiB of images merged into a .gz output: the merge's peak resident
    memory stays near that of the interpreter alone, far below the output's size."""
    subprocess.run([PYTHON, os.path.join(ROOT, "scripts", "vif_sample.py"), str(tmp_path / "in.vif"), "64", "512",
                    "512"], check=True, capture_output=True)
    run_cluster("--plan", "--chunk", 32, "in.vif", "out.vif.gz", 1, 64, 1, "=", "=", "=", "0", cwd=tmp_path)
    for i in range(2):
        tool("run-chunk", "out.vif.gz.cluster.json", i, cwd=tmp_path)

    def peak_kib(*words):
        """The peak resident memory of kelo.cluster with these words (none: the import alone)."""
        measure = ("import sys\nfrom kelo.cluster import main\nstatus = main(sys.argv[1:]) if sys.argv[1:] else 0\n"
                   "peak = [l for l in open('/proc/self/status') if l.startswith('VmHWM:')][0]\n"
                   "sys.stderr.write(f'peak {int(peak.split()[1])}\\n')\nsys.exit(status)\n")
        done = subprocess.run([PYTHON, "-c", measure, *words], cwd=tmp_path, env=env_with_package(),
                              stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=300)
        assert done.returncode == 0, done.stdout + done.stderr
        return int(done.stderr.rpartition("peak ")[2])

    interpreter = peak_kib()
    merging = peak_kib("merge", "out.vif.gz.cluster.json")
    with kelo.open(tmp_path / "out.vif.gz") as merged:
        size = sum(merged.read(n)[0].nbytes for n in merged.numbers(1))
    assert size >= 64 << 20
    assert merging - interpreter < 8 << 10 and merging << 10 < size
