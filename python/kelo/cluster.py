"""Spread one kelo_rot sequence over many machines, on Dask or Slurm.

    python3 -m kelo.cluster [cluster options] [kelo_rot options] <i1nam> <onam> <i1fst> <i1lst> <i1inc> ...
    python3 -m kelo.cluster run-chunk MANIFEST I
    python3 -m kelo.cluster check MANIFEST
    python3 -m kelo.cluster merge MANIFEST [OUT]

The image range of the kelo_rot command is cut into chunks of --chunk
images. Each chunk is one kelo_rot run over its own images (-i1fst, -i1lst
and -ofst set, every other option unchanged) writing a file of its own in
<onam>.chunks/. The plan is kept in the manifest <onam>.cluster.json: the
chunks, their commands, files, images and state. A chunk's file appears
under its final name only when kelo_rot succeeded and every image of the
chunk reads back, so running the same command again redoes only the chunks
that are not complete. Merging joins the chunk files, block by block and
without touching pixel values, into <onam>.

Cluster options (all other words go to kelo_rot):
  --chunk N          images per chunk (default 100)
  --scheduler URL    run on an existing Dask cluster (tcp://HOST:PORT)
  --local N          run on a local Dask cluster of N worker processes
  --retries N        attempts after a chunk's first failure (default 2)
  --slurm            write a Slurm job-array script (and submit it when sbatch is there)
  --sbatch LINE      extra "#SBATCH LINE" for the script, repeatable (e.g. --sbatch=--partition=short)
  --merge            join the chunk files into <onam> when all are complete
  --plan             write the manifest only
  --kelo-rot PATH    the program (default: $KELO_ROT, else kelo_rot on PATH)
"""
import json
import math
import os
import re
import shlex
import shutil
import subprocess
import sys
import time
import uuid

from kelo import _vifblocks as vif

MANIFEST_SUFFIX = ".cluster.json"
SCRIPT_SUFFIX = ".cluster.sbatch"
CHUNK_DIR_SUFFIX = ".chunks"
# Options whose values the chunks set themselves.
CHUNK_OPTIONS = {"omod", "i1fst", "i1lst", "ofst", "olst"}


class UsageError(Exception):
    """A command that cannot be planned or run, with the reason."""


class ChunkFailed(RuntimeError):
    """A chunk's kelo_rot run failed or left an incomplete file."""


# ---------------------------------------------------------------- planning

def find_program(program=None):
    program = program or os.environ.get("KELO_ROT") or shutil.which("kelo_rot")
    if not program or not os.access(program, os.X_OK):
        raise UsageError("kelo_rot not found: give --kelo-rot PATH or put it on PATH")
    return os.path.abspath(program)


def option_arity(program):
    """Option name -> number of parameters, from the program's own option list."""
    done = subprocess.run([program, "+h"], stdin=subprocess.DEVNULL, capture_output=True, text=True)
    listing = (done.stdout + done.stderr).partition("List of options")[2]
    arity = {name.replace("<n>", "1"): int(n)
             for name, n in re.findall(r"[-+]([\w<>]+) \[\s*(\d+),\s*\S\]", listing)}
    if not arity:
        raise UsageError(f"{program} +h lists no options")
    return arity


def split_words(words, arity):
    """kelo_rot words -> ([(name, [word, params...]), ...], positional words)."""
    options, i = [], 0
    while i < len(words):
        word = words[i]
        name = word[1:]
        if len(word) < 2 or word[0] not in "-+" or name not in arity:
            if word[:1] in "-+" and len(word) > 1 and not _is_number(word):
                raise UsageError(f"unknown kelo_rot option {word} (kelo_rot +h lists them)")
            break
        n = arity[name]
        if i + n >= len(words) + (0 if n else 1):
            raise UsageError(f"option {word} needs {n} value(s)")
        options.append((name, words[i:i + 1 + n]))
        i += 1 + n
    return options, words[i:]


def _is_number(word):
    try:
        float(word)
        return True
    except ValueError:
        return False


def _integer(text, what):
    try:
        return int(text)
    except ValueError:
        raise UsageError(f"{what} must be a plain integer here, not {text!r}") from None


def plan(words, chunk_size, program, cwd=None):
    """The manifest (a dict) for the kelo_rot words cut into chunks."""
    cwd = os.path.abspath(cwd or os.getcwd())
    if chunk_size < 1:
        raise UsageError("--chunk must be at least 1")
    options, positional = split_words(words, option_arity(program))
    if len(positional) < 2 or "=" in positional[:2]:
        raise UsageError("give at least <i1nam> and <onam>")
    if len(positional) > 9:
        raise UsageError(f"too many arguments from {positional[9]!r} on")
    source, target = positional[0], positional[1]
    for name in (source, target):
        if "%" in name:
            raise UsageError(f"{name}: numbered file names are not split; give one input and one output file")
    given = {name: ws[1:] for name, ws in options}

    def number(index, option, what, default=None):
        if len(positional) > index and positional[index] != "=":
            return _integer(positional[index], what)
        if option in given:
            return _integer(given[option][0], what)
        return default

    memory = number(99, "i1mem", "-i1mem", 1)
    try:
        present = set(vif.image_numbers(os.path.join(cwd, source), memory))
    except (vif.VifError, ValueError, OSError):
        present = None  # not a file read here: every image of the range is expected
    inc = number(4, "i1inc", "<i1inc>", 1)
    if inc == 0:
        raise UsageError("<i1inc> 0 repeats one image; there is nothing to split")
    low, high = (min(present), max(present)) if present else (None, None)
    first = number(2, "i1fst", "<i1fst>", low if inc > 0 else high)
    last = number(3, "i1lst", "<i1lst>", high if inc > 0 else low)
    if first is None or last is None:
        raise UsageError(f"cannot list the images of {source}: give <i1fst> and <i1lst>")
    count = max(1, math.trunc((last - first) / inc) + 1)
    ofst = number(99, "ofst", "-ofst", first)
    oinc = number(99, "oinc", "-oinc", inc)
    if oinc == 0:
        raise UsageError("-oinc 0 sums all images into one; there is nothing to split")
    # The output range limits the run too; its last number defaults to the input's.
    olst = number(99, "olst", "-olst", last)
    count = min(count, max(1, math.trunc((olst - ofst) / oinc) + 1))

    output = os.path.join(cwd, target)
    chunk_dir = output + CHUNK_DIR_SUFFIX
    base = os.path.basename(output)
    kept = [w for name, ws in options if name not in CHUNK_OPTIONS for w in ws]
    rest = positional[5:]
    chunks = []
    for start in range(0, count, chunk_size):
        ks = range(start, min(count, start + chunk_size))
        images = [ofst + k * oinc for k in ks if present is None or first + k * inc in present]
        if not images:
            continue  # none of its input images exists: a single run writes nothing for them either
        a, b, o, z = first + ks[0] * inc, first + ks[-1] * inc, ofst + ks[0] * oinc, ofst + ks[-1] * oinc
        index = len(chunks)
        final = os.path.join(chunk_dir, f"{index:05d}-{base}")
        partial = os.path.join(chunk_dir, f"{index:05d}.part-{base}")
        command = [program, *kept, "-omod", "n", "-i1fst", str(a), "-i1lst", str(b), "-ofst", str(o), "-olst", str(z),
                   source, partial, str(a), str(b), str(inc), *rest]
        chunks.append({"index": index, "first": a, "last": b, "ofst": o, "images": images,
                       "command": command, "output": final, "partial": partial, "state": "planned"})
    if not chunks:
        raise UsageError(f"none of the images {first} to {last} is in {source}")
    return {"tool": "kelo.cluster", "version": 1, "cwd": cwd, "program": program, "words": list(words),
            "chunk_size": chunk_size, "input": source, "output": output, "chunk_dir": chunk_dir,
            "images": sum(len(c["images"]) for c in chunks), "merged": False, "chunks": chunks}


def manifest_path(manifest):
    return manifest["output"] + MANIFEST_SUFFIX


def load(path):
    try:
        with open(path) as f:
            manifest = json.load(f)
    except (OSError, ValueError) as e:
        raise UsageError(f"{path}: not a readable manifest ({e})") from None
    if manifest.get("tool") != "kelo.cluster":
        raise UsageError(f"{path}: not a kelo.cluster manifest")
    return manifest


def save(manifest, path=None):
    """Writes the manifest through a temporary file, so a reader never sees half of it."""
    path = path or manifest_path(manifest)
    tmp = f"{path}.{os.getpid()}.tmp"
    with open(tmp, "w") as f:
        json.dump(manifest, f, indent=1)
        f.write("\n")
    os.replace(tmp, path)


# ---------------------------------------------------------------- chunks

def chunk_problems(chunk):
    """Empty when the chunk's file holds every one of its images, readable."""
    if not os.path.exists(chunk["output"]):
        return ["missing"]
    return vif.check_images(chunk["output"], chunk["images"])


def run_chunk(chunk, cwd):
    """Runs one chunk unless its file is complete: kelo_rot writes the
    partial file, which becomes the chunk's file once every image reads.
    Returns a small report; raises ChunkFailed (so Dask retries it)."""
    started = time.time()
    if not chunk_problems(chunk):
        return {"index": chunk["index"], "images": len(chunk["images"]), "skipped": True, "seconds": 0.0}
    os.makedirs(os.path.dirname(chunk["partial"]), exist_ok=True)
    for leftover in (chunk["partial"], chunk["output"]):
        if os.path.exists(leftover):
            os.unlink(leftover)  # an earlier attempt's or a damaged file: the chunk starts again
    done = subprocess.run(chunk["command"], cwd=cwd, stdin=subprocess.DEVNULL, capture_output=True, text=True)
    if done.returncode != 0:
        if os.path.exists(chunk["partial"]):
            os.unlink(chunk["partial"])
        why = (done.stderr.strip() or done.stdout.strip()).splitlines()[-3:]
        raise ChunkFailed(f"chunk {chunk['index']} (images {chunk['first']} to {chunk['last']}): "
                          f"kelo_rot ended with status {done.returncode}: " + " / ".join(why))
    problems = vif.check_images(chunk["partial"], chunk["images"])
    if problems:
        if os.path.exists(chunk["partial"]):
            os.unlink(chunk["partial"])
        raise ChunkFailed(f"chunk {chunk['index']}: kelo_rot succeeded but " + "; ".join(problems))
    os.replace(chunk["partial"], chunk["output"])
    return {"index": chunk["index"], "images": len(chunk["images"]), "skipped": False,
            "seconds": time.time() - started}


class Progress:
    """One status line: a bar, images done, the rate of this run and the time left."""

    def __init__(self, total, done, stream=sys.stderr):
        self.total, self.done, self.fresh = total, done, 0
        self.start = time.time()
        self.stream = stream
        self.tty = stream.isatty()
        self.show()

    def add(self, images):
        self.done += images
        self.fresh += images
        self.show()

    def show(self):
        elapsed = max(time.time() - self.start, 1e-9)
        rate = self.fresh / elapsed
        left = (self.total - self.done) / rate if rate > 0 else None
        width = 30
        filled = width * self.done // max(self.total, 1)
        line = (f"[{'#' * filled}{'.' * (width - filled)}] {self.done}/{self.total} images"
                f"  {rate:.2f} images/s  " + (f"{_clock(left)} left" if left is not None else "--:--:-- left"))
        self.stream.write(("\r" + line) if self.tty else line + "\n")
        self.stream.flush()

    def close(self):
        if self.tty:
            self.stream.write("\n")
            self.stream.flush()


def _clock(seconds):
    seconds = int(round(seconds))
    return f"{seconds // 3600}:{seconds // 60 % 60:02d}:{seconds % 60:02d}"


def run_dask(manifest, scheduler=None, local=None, retries=2, stream=sys.stderr):
    """Runs every incomplete chunk as a Dask task; returns the failures."""
    import logging

    from distributed import Client, LocalCluster, as_completed

    todo = [c for c in manifest["chunks"] if chunk_problems(c)]
    for c in manifest["chunks"]:
        c["state"] = "planned" if c in todo else "done"
    save(manifest)
    already = manifest["images"] - sum(len(c["images"]) for c in todo)
    if not todo:
        Progress(manifest["images"], already, stream).close()
        return []
    cluster = None
    if local:
        cluster = LocalCluster(n_workers=local, threads_per_worker=1, processes=True, host="127.0.0.1",
                               protocol="tcp", dashboard_address=None, silence_logs=logging.ERROR)
        client = Client(cluster)
    else:
        client = Client(scheduler)
    failures = []
    progress = Progress(manifest["images"], already, stream)  # the rate counts from here
    try:
        token = uuid.uuid4().hex[:8]
        futures = {client.submit(run_chunk, c, manifest["cwd"], key=f"kelo-chunk-{c['index']}-{token}",
                                 retries=retries, pure=False): c for c in todo}
        for future in as_completed(futures):
            chunk = futures[future]
            try:
                future.result()
                chunk["state"] = "done"
                progress.add(len(chunk["images"]))
            except Exception as e:  # the task's own failure after its retries
                chunk["state"] = "failed"
                failures.append(f"{e}")
            save(manifest)
    finally:
        progress.close()
        client.close()
        if cluster is not None:
            cluster.close()
    return failures


# ---------------------------------------------------------------- Slurm

def slurm_script(manifest, sbatch_lines=()):
    """Writes the job-array script beside the manifest; returns its path."""
    path = manifest["output"] + SCRIPT_SUFFIX
    package_root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    last = len(manifest["chunks"]) - 1
    lines = ["#!/bin/bash",
             "# One array task per chunk of " + shlex.quote(manifest["output"]) + "; a complete chunk is skipped.",
             "#SBATCH --job-name=kelo_rot",
             f"#SBATCH --array=0-{last}",
             "#SBATCH --ntasks=1",
             "#SBATCH --cpus-per-task=1",
             "#SBATCH --output=" + os.path.join(manifest["chunk_dir"], "slurm-%A_%a.out"),
             *("#SBATCH " + line for line in sbatch_lines),
             "export PYTHONPATH=" + shlex.quote(package_root) + "${PYTHONPATH:+:$PYTHONPATH}",
             f"exec {shlex.quote(sys.executable)} -m kelo.cluster run-chunk "
             f"{shlex.quote(manifest_path(manifest))} \"$SLURM_ARRAY_TASK_ID\"",
             ""]
    with open(path, "w") as f:
        f.write("\n".join(lines))
    os.chmod(path, 0o755)
    return path


def submit_slurm(manifest, script, merge, out=sys.stdout):
    """Submits the script (and a merge job after it) when sbatch is there; else says how."""
    python = shlex.quote(sys.executable)
    merge_cmd = (f"{python} -m kelo.cluster merge {shlex.quote(manifest_path(manifest))} "
                 f"{shlex.quote(manifest['output'])}")
    sbatch = shutil.which("sbatch")
    if not sbatch:
        last = len(manifest["chunks"]) - 1
        out.write(f"sbatch not found. On the cluster, submit the array with\n    sbatch {shlex.quote(script)}\n"
                  f"or run its tasks here one after another:\n"
                  f"    for i in $(seq 0 {last}); do SLURM_ARRAY_TASK_ID=$i bash {shlex.quote(script)}; done\n"
                  f"then join the chunks with\n    {merge_cmd}\n")
        return 0
    done = subprocess.run([sbatch, "--parsable", script], capture_output=True, text=True)
    if done.returncode != 0:
        sys.stderr.write(f"sbatch failed: {done.stderr.strip()}\n")
        return 1
    job = done.stdout.strip().split(";")[0]
    out.write(f"submitted job array {job} ({len(manifest['chunks'])} tasks)\n")
    if merge:
        done = subprocess.run([sbatch, "--parsable", f"--dependency=afterok:{job}", "--job-name=kelo_rot_merge",
                               "--wrap", f"export PYTHONPATH={shlex.quote(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))}"
                               f"${{PYTHONPATH:+:$PYTHONPATH}}; {merge_cmd}"], capture_output=True, text=True)
        if done.returncode != 0:
            sys.stderr.write(f"sbatch of the merge failed: {done.stderr.strip()}\n")
            return 1
        out.write(f"submitted merge job {done.stdout.strip().split(';')[0]} after it\n")
    else:
        out.write(f"when it has finished: {merge_cmd}\n")
    return 0


# ---------------------------------------------------------------- check and merge

def check(manifest, out=sys.stdout):
    """Lists the incomplete chunks; returns how many there are."""
    bad = 0
    for chunk in manifest["chunks"]:
        problems = chunk_problems(chunk)
        chunk["state"] = "done" if not problems else "missing" if problems == ["missing"] else "damaged"
        if problems:
            bad += 1
            why = "" if chunk["state"] == "missing" else ": " + "; ".join(problems)
            out.write(f"chunk {chunk['index']} (images {chunk['first']} to {chunk['last']}): {chunk['state']}{why}\n")
    n = len(manifest["chunks"])
    out.write(f"{n - bad} of {n} chunks complete ({manifest['images']} images in all)\n")
    return bad


def merge(manifest, target, out=sys.stdout):
    """Joins the chunk files into target; returns the exit status."""
    target = os.path.abspath(target)
    expected = [n for c in manifest["chunks"] for n in c["images"]]
    if os.path.exists(target):
        if manifest.get("merged") and target == manifest["output"] and not vif.check_images(target, expected):
            out.write(f"{target} is already merged\n")
            return 0
        sys.stderr.write(f"{target} exists: it is left alone; remove it or name another output\n")
        return 1
    if check(manifest, out):
        save(manifest)
        sys.stderr.write("not merged: chunks are missing or damaged (run the same command again to redo them)\n")
        return 1
    count = vif.join([c["output"] for c in manifest["chunks"]], target)
    problems = vif.check_images(target, expected)
    if problems:
        sys.stderr.write("merged file is incomplete: " + "; ".join(problems) + "\n")
        return 1
    manifest["merged"] = target == manifest["output"]
    save(manifest)
    out.write(f"{count} blocks of {len(manifest['chunks'])} chunks written to {target}\n")
    return 0


# ---------------------------------------------------------------- command line

def _take(argv, i, name):
    if "=" in argv[i]:
        return argv[i].partition("=")[2], i + 1
    if i + 1 >= len(argv):
        raise UsageError(f"{name} needs a value")
    return argv[i + 1], i + 2


def parse_run(argv):
    settings = {"chunk": 100, "scheduler": None, "local": None, "retries": 2, "slurm": False, "sbatch": [],
                "merge": False, "plan": False, "kelo_rot": None}
    words, i = [], 0
    while i < len(argv):
        word = argv[i]
        name = word.partition("=")[0]
        if not word.startswith("--"):
            words.append(word)
            i += 1
        elif name in ("--chunk", "--local", "--retries"):
            value, i = _take(argv, i, name)
            settings[name[2:]] = _integer(value, name)
        elif name in ("--scheduler", "--kelo-rot"):
            settings[name[2:].replace("-", "_")], i = _take(argv, i, name)
        elif name == "--sbatch":
            value, i = _take(argv, i, name)
            settings["sbatch"].append(value)
        elif word in ("--slurm", "--merge", "--plan"):
            settings[word[2:]] = True
            i += 1
        elif word in ("--help", "-help"):
            raise SystemExit(print(__doc__) or 0)
        else:
            raise UsageError(f"unknown option {word}")
    engines = sum(bool(x) for x in (settings["scheduler"], settings["local"], settings["slurm"], settings["plan"]))
    if engines != 1:
        raise UsageError("choose one of --scheduler URL, --local N, --slurm and --plan")
    if settings["retries"] < 0 or (settings["local"] is not None and settings["local"] < 1):
        raise UsageError("--retries must be 0 or more and --local at least 1")
    return settings, words


def command_run(argv):
    settings, words = parse_run(argv)
    program = find_program(settings["kelo_rot"])
    manifest = plan(words, settings["chunk"], program)
    path = manifest_path(manifest)
    if os.path.exists(path):
        old = load(path)
        if (old["words"], old["chunk_size"], old["cwd"]) != (manifest["words"], manifest["chunk_size"], manifest["cwd"]):
            raise UsageError(f"{path} was planned for another command (kelo_rot {' '.join(old['words'])}, "
                             f"chunks of {old['chunk_size']}); remove it and {old['chunk_dir']} to start anew")
        manifest = old  # the same command again: resume
        print(f"resuming {path}: {len(manifest['chunks'])} chunks")
    elif os.path.exists(manifest["output"]):
        raise UsageError(f"{manifest['output']} exists: it is left alone; remove it or name another output")
    elif os.path.isdir(manifest["chunk_dir"]) and os.listdir(manifest["chunk_dir"]):
        # Files of an earlier plan whose manifest is gone: their command is unknown.
        raise UsageError(f"{manifest['chunk_dir']} holds files of an earlier plan; remove it to start anew")
    else:
        print(f"plan {path}: {manifest['images']} images in {len(manifest['chunks'])} chunks")
    os.makedirs(manifest["chunk_dir"], exist_ok=True)
    save(manifest, path)
    if settings["plan"]:
        return 0
    if settings["slurm"]:
        script = slurm_script(manifest, settings["sbatch"])
        print(f"job-array script {script}")
        return submit_slurm(manifest, script, settings["merge"])
    failures = run_dask(manifest, settings["scheduler"], settings["local"], settings["retries"])
    if failures:
        for failure in failures:
            sys.stderr.write(failure + "\n")
        sys.stderr.write(f"{len(failures)} chunk(s) failed; run the same command again to redo them\n")
        return 1
    if settings["merge"]:
        return merge(manifest, manifest["output"])
    print(f"all chunks complete; join them with: python3 -m kelo.cluster merge {shlex.quote(path)} "
          f"{shlex.quote(manifest['output'])}")
    return 0


def main(argv=None):
    argv = list(sys.argv[1:] if argv is None else argv)
    try:
        if argv[:1] == ["run-chunk"]:
            if len(argv) != 3:
                raise UsageError("usage: run-chunk MANIFEST I")
            manifest = load(argv[1])
            index = _integer(argv[2], "the chunk number")
            if not 0 <= index < len(manifest["chunks"]):
                raise UsageError(f"chunk {index} is not in {argv[1]} (0 to {len(manifest['chunks']) - 1})")
            report = run_chunk(manifest["chunks"][index], manifest["cwd"])
            print(f"chunk {index}: " + ("complete already" if report["skipped"] else
                                        f"{report['images']} images in {report['seconds']:.1f} s"))
            return 0
        if argv[:1] == ["check"]:
            if len(argv) != 2:
                raise UsageError("usage: check MANIFEST")
            manifest = load(argv[1])
            bad = check(manifest)
            save(manifest, argv[1])
            return 1 if bad else 0
        if argv[:1] == ["merge"]:
            if len(argv) not in (2, 3):
                raise UsageError("usage: merge MANIFEST [OUT]")
            manifest = load(argv[1])
            return merge(manifest, argv[2] if len(argv) == 3 else manifest["output"])
        if not argv:
            print(__doc__)
            return 2
        return command_run(argv)
    except UsageError as e:
        sys.stderr.write(f"kelo.cluster: {e}\n")
        return 2
    except ChunkFailed as e:
        sys.stderr.write(f"kelo.cluster: {e}\n")
        return 1
    except vif.VifError as e:
        sys.stderr.write(f"kelo.cluster: {e}\n")
        return 1


if __name__ == "__main__":
    # Run through the importable module, so that Dask's workers find run_chunk by name.
    from kelo.cluster import main as _main
    sys.exit(_main())
