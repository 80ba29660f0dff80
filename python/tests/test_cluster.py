"""python3 -m kelo.cluster: a sequence cut into chunks, run on a local Dask
cluster or as Slurm array tasks, checked, resumed and merged; the merged
file must hold what one kelo_rot run over the whole range writes."""
import json
import os
import shutil
import stat
import subprocess
import sys

import pytest

from kelo import _vifblocks as vif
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
    """(image, memory, header keys without the history, binary bytes) of every block,
    a general block included."""
    out = []
    with vif.VifFile(path) as f:
        for b in f.blocks:
            keys = {k: v for k, v in b.keys.items() if not k.startswith("history-")}
            f.stream.seek(b.data_offset)
            out.append((b.image, b.memory, keys, f.stream.read(b.binary_len)))
    return out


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
    tool("merge", "out.vif.cluster.json", "out.vif", cwd=work)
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
