"""Spread one kelo_rot sequence over many machines, on Dask or Slurm.

    python3 -m kelo.cluster [cluster options] [kelo_rot options] <i1nam> <onam> <i1fst> <i1lst> <i1inc> ...
    python3 -m kelo.cluster run-chunk [--kelo-rot PATH] MANIFEST I
    python3 -m kelo.cluster check [--kelo-rot PATH] MANIFEST
    python3 -m kelo.cluster merge [--kelo-rot PATH] MANIFEST [OUT]

The image range of the kelo_rot command is cut into chunks of --chunk
images. Each chunk is one kelo_rot run over its own images (-i1fst, -i1lst
and -ofst set, every other option unchanged) writing a file of its own in
<onam>.chunks/. The plan is kept in the manifest <onam>.cluster.json: the
kelo_rot words, the identity of the input (size, modification time, first
and last MiB) and of the program (its version), and per chunk its images,
file and state, with the size and checksum of its file once complete. A
chunk's file appears under its final name only when kelo_rot succeeded and
the file holds exactly the chunk's images, so running the same command
again redoes only the chunks that are not complete; when the input or the
program changed, it plans anew. Merging checks every chunk against its
checksum and joins the chunk files, block by block and without touching
pixel values, into <onam>.

The manifest is data, never a program: the commands are rebuilt from the
recorded kelo_rot words and each chunk's range and run with the program
given now; chunk files must lie inside <onam>.chunks/. A run holds a lock
on the manifest, so that two runs of one output cannot meet.

Cluster options (all other words go to kelo_rot):
  --chunk N          images per chunk (default 100)
  --scheduler URL    run on an existing Dask cluster (tcp://HOST:PORT)
  --local N          run on a local Dask cluster of N worker processes
  --retries N        attempts after a chunk's first failure (default 2)
  --slurm            write a Slurm job-array script (and submit it when sbatch is there)
  --sbatch LINE      extra "#SBATCH LINE" for the array and the merge job, repeatable
                     (e.g. --sbatch=--partition=short)
  --merge            join the chunk files into <onam> when all are complete
  --plan             write the manifest only
  --kelo-rot PATH    the program (default: $KELO_ROT, else kelo_rot on PATH)
"""
import contextlib
import errno
import fcntl
import hashlib
import json
import math
import os
import re
import shlex
import shutil
import signal
import socket
import stat
import subprocess
import sys
import threading
import time
import uuid
import zlib

import kelo
from kelo import _kelo

MANIFEST_SUFFIX = ".cluster.json"
LOCK_SUFFIX = ".cluster.lock"
SCRIPT_SUFFIX = ".cluster.sbatch"
MERGE_SCRIPT_SUFFIX = ".cluster-merge.sbatch"
CHUNK_DIR_SUFFIX = ".chunks"
INFLATED_INFIX = ".input-"
FORMAT = 2  # the manifest's layout
MIB = 1 << 20
# Options whose values the chunks set themselves.
CHUNK_OPTIONS = {"omod", "i1fst", "i1lst", "ofst", "olst"}
# Options that would name other files than the chunk's own.
FILE_OPTIONS = {"onam", "i1nam"}
STATES = ("planned", "done", "failed", "missing", "damaged", "stale")
TASK_LOCK_WAIT = 300  # seconds an array task waits for a check or a merge to end


class UsageError(Exception):
    """A command that cannot be planned or run, with the reason."""


class ManifestRefused(UsageError):
    """A manifest that is not what this tool writes, naming the entry."""


class ChunkFailed(RuntimeError):
    """A chunk's kelo_rot run failed or left a file that is not the chunk's."""


class Interrupted(BaseException):
    """SIGINT or SIGTERM: the run stops cleanly (not an Exception, so that no
    library's handler takes it for a failure of its own)."""

    def __init__(self, signum):
        super().__init__(signum)
        self.signum = signum


def signal_name(signum):
    return signal.Signals(signum).name


# ---------------------------------------------------------------- the program

def find_program(program=None):
    program = program or os.environ.get("KELO_ROT") or shutil.which("kelo_rot")
    if not program or not os.path.isfile(program) or not os.access(program, os.X_OK):
        raise UsageError("kelo_rot not found: give --kelo-rot PATH or put it on PATH")
    return os.path.abspath(program)


def option_arity(program):
    """Option name -> number of values, from the program's own list (`kelo_rot --options`:
    one option a line, its name, the number of values that follow it and their type)."""
    done = subprocess.run([program, "--options"], stdin=subprocess.DEVNULL, capture_output=True, text=True)
    arity = {}
    for line in done.stdout.splitlines() if done.returncode == 0 else []:
        fields = line.split()
        if len(fields) == 3 and fields[1].isdigit():
            arity[fields[0]] = int(fields[1])
    if not arity:
        raise UsageError(f"{program} --options lists no options")
    return arity


def program_version(program):
    """What `kelo_rot --version` prints: its own version and those of its libraries."""
    done = subprocess.run([program, "--version"], stdin=subprocess.DEVNULL, capture_output=True, text=True)
    if done.returncode != 0 or not done.stdout.strip():
        raise UsageError(f"{program} --version tells no version")
    return done.stdout.strip()


_facts = {}


def program_facts(program):
    """(option arity, version text) of the program, asked once per process."""
    if program not in _facts:
        _facts[program] = (option_arity(program), program_version(program))
    return _facts[program]


# ---------------------------------------------------------------- the command

def split_words(words, arity):
    """kelo_rot words -> ([(name, [word, params...]), ...], positional words)."""
    options, i = [], 0
    while i < len(words):
        word = words[i]
        name = word[1:]
        if len(word) < 2 or word[0] not in "-+" or name not in arity:
            if word[:1] in "-+" and len(word) > 1 and not _is_number(word):
                raise UsageError(f"unknown kelo_rot option {word} (kelo_rot --options lists them)")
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


def argument_file(word, cwd):
    """The file a kelo_rot file argument names: environment variables and a
    leading ~ resolved, the text before the first comma (the rest are
    parameters), backslashes as separators."""
    name = os.path.expanduser(os.path.expandvars(word)).partition(",")[0].replace("\\", "/")
    return os.path.normpath(os.path.join(cwd, name))


class Command:
    """A kelo_rot command line taken apart: the options the chunks keep, the
    input and output files and the positional numbers."""

    def __init__(self, words, arity, cwd):
        options, positional = split_words(words, arity)
        if len(positional) < 2 or "=" in positional[:2]:
            raise UsageError("give at least <i1nam> and <onam>")
        if len(positional) > 9:
            raise UsageError(f"too many arguments from {positional[9]!r} on")
        for name, ws in options:
            if name in FILE_OPTIONS:
                raise UsageError(f"{ws[0]}: give the files as <i1nam> and <onam>, not as options")
        self.source, self.target = positional[0], positional[1]
        for name in (self.source, self.target):
            if "%" in name:
                raise UsageError(f"{name}: numbered file names are not split; give one input and one output file")
        self.positional = positional
        self.given = {name: ws[1:] for name, ws in options}
        self.kept = [w for name, ws in options if name not in CHUNK_OPTIONS for w in ws]
        self.rest = positional[5:]
        self.input_path = argument_file(self.source, cwd)
        self.output = os.path.abspath(os.path.join(cwd, self.target))

    def number(self, index, option, what, default=None):
        """The positional number at index, else the option's value, else the default."""
        if len(self.positional) > index and self.positional[index] != "=":
            return _integer(self.positional[index], what)
        if option in self.given:
            return _integer(self.given[option][0], what)
        return default

    def increment(self):
        inc = self.number(4, "i1inc", "<i1inc>", 1)
        if inc == 0:
            raise UsageError("<i1inc> 0 repeats one image; there is nothing to split")
        return inc


# ---------------------------------------------------------------- files and their identity

def file_identity(path):
    """What tells one state of a file from another: its size, modification
    time and a hash of its first and of its last MiB."""
    entry = {"path": path, "kind": "missing", "size": None, "mtime_ns": None, "head": None, "tail": None}
    try:
        st = os.stat(path)
    except OSError:
        return entry
    entry.update(kind="other", size=st.st_size, mtime_ns=st.st_mtime_ns)
    if stat.S_ISREG(st.st_mode):
        try:
            with open(path, "rb") as f:
                head = hashlib.sha256(f.read(MIB)).hexdigest()
                f.seek(max(0, st.st_size - MIB))
                tail = hashlib.sha256(f.read(MIB)).hexdigest()
        except OSError:
            return entry
        entry.update(kind="file", head=head, tail=tail)
    return entry


IDENTITY_PARTS = (("kind", "presence"), ("size", "size"), ("mtime_ns", "modification time"),
                  ("head", "first MiB"), ("tail", "last MiB"))


def identity_changes(manifest, inputs, version):
    """Texts naming each input (and the program) that differs from the manifest's record."""
    changes = []
    for was, now in zip(manifest["inputs"], inputs):
        if now["kind"] == "missing" and was["kind"] != "missing":
            changes.append(f"{now['path']} is gone since the chunks were planned")
            continue
        differ = [what for key, what in IDENTITY_PARTS if was.get(key) != now.get(key)]
        if differ:
            changes.append(f"{now['path']} has changed since the chunks were planned ({', '.join(differ)})")
    if manifest["program_version"] != version:
        old, new = manifest["program_version"].splitlines(), version.splitlines()
        differ = next((n for o, n in zip(old, new) if o != n), new[0] if new else "")
        changes.append(f"kelo_rot reports another version than the chunks were made with ({differ})")
    return changes


def identity_digest(inputs, version):
    """A short digest of the inputs' identity and the program version: what a chunk was made from."""
    text = json.dumps({"inputs": inputs, "version": version}, sort_keys=True)
    return hashlib.sha256(text.encode()).hexdigest()[:32]


def file_checksum(path):
    """(size, SHA-256) of a whole file, read a piece at a time."""
    with open(path, "rb") as f:
        digest = hashlib.file_digest(f, "sha256").hexdigest()
        return os.fstat(f.fileno()).st_size, digest


def inflated_path(manifest):
    """Where a whole-file compressed input is inflated for the chunks: beside the chunk folder."""
    name = os.path.basename(manifest["inputs"][0]["path"])
    name = name.rpartition(".")[0] or name
    if _kelo.compression_of_name(name):
        name += ".vif"
    return manifest["output"] + INFLATED_INFIX + name


def ensure_inflated(manifest, out=None):
    """The file the chunks read: a .gz or .Z input inflated once (again only
    when the inflated file is gone or changed), or None when the input is
    read as it is."""
    source = manifest["inputs"][0]
    if source["kind"] != "file" or _kelo.compression_of_name(source["path"]) is None:
        return None
    target = inflated_path(manifest)
    recorded = manifest["inflated"]
    if recorded is not None and file_identity(target) == recorded:
        return target
    out = out or sys.stdout
    out.write(f"inflating {source['path']} into {target}\n")
    out.flush()
    partial = target + ".part"
    try:
        _kelo.inflate_file(source["path"], partial)
        os.replace(partial, target)
    except BaseException:
        _remove(partial)
        raise
    manifest["inflated"] = file_identity(target)
    return target


def drop_inflated(manifest):
    """Removes the inflated input once no chunk needs it any more."""
    if manifest["inflated"] is not None:
        _remove(inflated_path(manifest))
        manifest["inflated"] = None


def _remove(path):
    with contextlib.suppress(FileNotFoundError):
        os.unlink(path)


# ---------------------------------------------------------------- planning

def plan(command, words, chunk_size, cwd, inputs, version):
    """The manifest (a dict) for the kelo_rot command cut into chunks."""
    if chunk_size < 1:
        raise UsageError("--chunk must be at least 1")
    manifest = {"tool": "kelo.cluster", "version": FORMAT, "cwd": cwd, "words": list(words),
                "chunk_size": chunk_size, "input": command.source, "output": command.output,
                "chunk_dir": command.output + CHUNK_DIR_SUFFIX, "program_version": version, "inputs": inputs,
                "inflated": None, "images": 0, "merged": False, "merged_file": None, "chunks": []}
    memory = command.number(99, "i1mem", "-i1mem", 1)
    inc = command.increment()
    present = None  # not a file read here: every image of the range is expected
    if inputs[0]["kind"] == "file":
        readable = command.input_path
        if _kelo.compression_of_name(readable):
            os.makedirs(manifest["chunk_dir"], exist_ok=True)
            readable = ensure_inflated(manifest)
        with contextlib.suppress(ValueError, OSError), kelo.open(readable) as f:
            present = set(f.numbers(memory))
    low, high = (min(present), max(present)) if present else (None, None)
    first = command.number(2, "i1fst", "<i1fst>", low if inc > 0 else high)
    last = command.number(3, "i1lst", "<i1lst>", high if inc > 0 else low)
    if first is None or last is None:
        raise UsageError(f"cannot list the images of {command.source}: give <i1fst> and <i1lst>")
    count = max(1, math.trunc((last - first) / inc) + 1)
    ofst = command.number(99, "ofst", "-ofst", first)
    oinc = command.number(99, "oinc", "-oinc", inc)
    if oinc == 0:
        raise UsageError("-oinc 0 sums all images into one; there is nothing to split")
    # The output range limits the run too; its last number defaults to the input's.
    olst = command.number(99, "olst", "-olst", last)
    count = min(count, max(1, math.trunc((olst - ofst) / oinc) + 1))

    base = os.path.basename(command.output)
    chunks = manifest["chunks"]
    for start in range(0, count, chunk_size):
        ks = range(start, min(count, start + chunk_size))
        images = [ofst + k * oinc for k in ks if present is None or first + k * inc in present]
        if not images:
            continue  # none of its input images exists: a single run writes nothing for them either
        index = len(chunks)
        chunks.append({"index": index, "first": first + ks[0] * inc, "last": first + ks[-1] * inc,
                       "ofst": ofst + ks[0] * oinc, "olst": ofst + ks[-1] * oinc, "images": images,
                       "file": f"{index:05d}-{base}", "state": "planned", "size": None, "sha256": None,
                       "made_from": None})
    if not chunks:
        drop_inflated(manifest)
        raise UsageError(f"none of the images {first} to {last} is in {command.source}")
    manifest["images"] = sum(len(c["images"]) for c in chunks)
    return manifest


# ---------------------------------------------------------------- the manifest

def manifest_path(manifest):
    return manifest["output"] + MANIFEST_SUFFIX


def output_of(path):
    """The output a manifest belongs to: the manifest lies beside it."""
    path = os.path.abspath(path)
    if not path.endswith(MANIFEST_SUFFIX):
        raise UsageError(f"{path}: a manifest is named <onam>{MANIFEST_SUFFIX}")
    return path[:-len(MANIFEST_SUFFIX)]


_NONE = type(None)
TOP_ENTRIES = {"tool": str, "version": int, "cwd": str, "words": list, "chunk_size": int, "input": str,
               "output": str, "chunk_dir": str, "program_version": str, "inputs": list, "inflated": (dict, _NONE),
               "images": int, "merged": bool, "merged_file": (dict, _NONE), "chunks": list}
CHUNK_ENTRIES = {"index": int, "first": int, "last": int, "ofst": int, "olst": int, "images": list, "file": str,
                 "state": str, "size": (int, _NONE), "sha256": (str, _NONE), "made_from": (str, _NONE)}
IDENTITY_ENTRIES = {"path": str, "kind": str, "size": (int, _NONE), "mtime_ns": (int, _NONE),
                    "head": (str, _NONE), "tail": (str, _NONE)}
CHECKSUM_ENTRIES = {"size": int, "sha256": str}
HEX = re.compile(r"[0-9a-f]+")


def _refuse(path, entry, why):
    raise ManifestRefused(f"{path} is refused: entry {entry}: {why} (nothing was run; "
                          "remove the manifest and its chunk folder to start anew)")


def _check_entries(path, where, value, entries):
    if not isinstance(value, dict):
        _refuse(path, where, "not a record")
    for key in value:
        if key not in entries:
            _refuse(path, f"{where}.{key}" if where else key, "not an entry of a manifest this tool writes")
    for key, kinds in entries.items():
        name = f"{where}.{key}" if where else key
        if key not in value:
            _refuse(path, name, "missing")
        item = value[key]
        if isinstance(item, bool) and kinds is not bool or not isinstance(item, kinds):
            _refuse(path, name, f"{json.dumps(item)[:60]} is not of its kind")


def _chunk_file_problem(name, chunk_dir):
    """Why a chunk's file name does not name a file inside the chunk folder, or None."""
    if (not name or name in (".", "..") or name.startswith(".") or "/" in name or "\0" in name
            or ".part-" in name):
        return f"{name!r} is not a file name inside {chunk_dir}/"
    full = os.path.join(chunk_dir, name)
    if os.path.islink(full):
        return f"{full} is a symbolic link"
    if os.path.realpath(full) != os.path.join(os.path.realpath(chunk_dir), name):
        return f"{full} lies outside {chunk_dir}/"
    return None


def validate(manifest, path):
    """Refuses a manifest that is not what this tool writes for the output
    beside it: unknown or missing entries, entries of the wrong kind, chunk
    files outside <onam>.chunks/ (or symbolic links), another output."""
    if not isinstance(manifest, dict) or manifest.get("tool") != "kelo.cluster":
        raise ManifestRefused(f"{path}: not a kelo.cluster manifest")
    if manifest.get("version") != FORMAT:
        _refuse(path, "version", f"{manifest.get('version')!r}: written by another kelo.cluster than this "
                f"(format {FORMAT})")
    _check_entries(path, "", manifest, TOP_ENTRIES)
    output = output_of(path)
    if manifest["output"] != output:
        _refuse(path, "output", f"{manifest['output']!r} is not {output}, beside which the manifest lies")
    if manifest["chunk_dir"] != output + CHUNK_DIR_SUFFIX:
        _refuse(path, "chunk_dir", f"{manifest['chunk_dir']!r} is not {output + CHUNK_DIR_SUFFIX}")
    if os.path.islink(manifest["chunk_dir"]):
        _refuse(path, "chunk_dir", f"{manifest['chunk_dir']} is a symbolic link")
    if not os.path.isabs(manifest["cwd"]):
        _refuse(path, "cwd", f"{manifest['cwd']!r} is not an absolute folder")
    if not all(isinstance(w, str) for w in manifest["words"]):
        _refuse(path, "words", "not a list of words")
    if len(manifest["inputs"]) != 1:
        _refuse(path, "inputs", "not one input file")
    for i, entry in enumerate(manifest["inputs"]):
        _check_entries(path, f"inputs[{i}]", entry, IDENTITY_ENTRIES)
    if manifest["inflated"] is not None:
        _check_entries(path, "inflated", manifest["inflated"], IDENTITY_ENTRIES)
    if manifest["merged_file"] is not None:
        _check_entries(path, "merged_file", manifest["merged_file"], CHECKSUM_ENTRIES)
    if not manifest["chunks"]:
        _refuse(path, "chunks", "no chunks")
    names = set()
    for i, chunk in enumerate(manifest["chunks"]):
        where = f"chunks[{i}]"
        _check_entries(path, where, chunk, CHUNK_ENTRIES)
        if chunk["index"] != i:
            _refuse(path, f"{where}.index", f"{chunk['index']} is not {i}")
        if not chunk["images"] or not all(type(n) is int for n in chunk["images"]):
            _refuse(path, f"{where}.images", "not a list of image numbers")
        if chunk["state"] not in STATES:
            _refuse(path, f"{where}.state", f"{chunk['state']!r} is not a state")
        if chunk["sha256"] is not None and (len(chunk["sha256"]) != 64 or not HEX.fullmatch(chunk["sha256"])):
            _refuse(path, f"{where}.sha256", "not a SHA-256 checksum")
        problem = _chunk_file_problem(chunk["file"], manifest["chunk_dir"])
        if problem:
            _refuse(path, f"{where}.file", problem)
        if chunk["file"] in names:
            _refuse(path, f"{where}.file", f"{chunk['file']!r} is the file of another chunk too")
        names.add(chunk["file"])
    if manifest["images"] != sum(len(c["images"]) for c in manifest["chunks"]):
        _refuse(path, "images", f"{manifest['images']} is not the number of the chunks' images")


def validate_command(manifest, path, arity):
    """Refuses recorded kelo_rot words that do not make this manifest's
    output from its input; returns the command."""
    try:
        command = Command(manifest["words"], arity, manifest["cwd"])
        command.increment()
    except UsageError as e:
        _refuse(path, "words", f"not a kelo_rot command of this tool: {e}")
    if command.output != manifest["output"]:
        _refuse(path, "words", f"they write {command.output}, not {manifest['output']}")
    if command.source != manifest["input"]:
        _refuse(path, "input", f"{manifest['input']!r} is not the input of the words, {command.source!r}")
    if manifest["inputs"][0]["path"] != command.input_path:
        _refuse(path, "inputs[0].path", f"{manifest['inputs'][0]['path']!r} is not {command.input_path}")
    return command


def warn_if_writable_by_others(path, err=None):
    """Whoever can write a manifest chooses what the runs make of it."""
    err = err or sys.stderr
    try:
        st = os.stat(path)
    except OSError:
        return
    if st.st_uid != os.getuid():
        err.write(f"kelo.cluster: warning: {path} belongs to another user (uid {st.st_uid}); "
                  "whoever can write it chooses which images the chunks make\n")
    elif st.st_mode & (stat.S_IWGRP | stat.S_IWOTH):
        err.write(f"kelo.cluster: warning: {path} can be written by other users than its owner "
                  f"(mode {stat.S_IMODE(st.st_mode):04o}); whoever can write it chooses which images the "
                  f"chunks make: chmod go-w {shlex.quote(path)}\n")


def load(path, warn=True):
    """The manifest at path, validated; warns when others may write it."""
    path = os.path.abspath(path)
    try:
        with open(path) as f:
            manifest = json.load(f)
    except (OSError, ValueError) as e:
        raise UsageError(f"{path}: not a readable manifest ({e})") from None
    validate(manifest, path)
    if warn:
        warn_if_writable_by_others(path)
    return manifest


def save(manifest, path=None):
    """Writes the manifest through a temporary file, so a reader never sees
    half of it; the file is writable by its owner only."""
    path = path or manifest_path(manifest)
    tmp = f"{path}.{os.getpid()}.tmp"
    try:
        fd = os.open(tmp, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
        with os.fdopen(fd, "w") as f:
            json.dump(manifest, f, indent=1)
            f.write("\n")
        os.replace(tmp, path)
    except BaseException:
        _remove(tmp)
        raise


class RunLock:
    """The lock of an output's manifest while a run uses it, on the file
    <onam>.cluster.lock. Its first byte is held exclusively by a driver run,
    a check or a merge, and shared by the array tasks of one submission; a
    second run fails at once, naming the first (whose description the file
    holds). Its second byte serialises the tasks' updates of the manifest."""

    def __init__(self, output):
        self.path = output + LOCK_SUFFIX
        self.manifest = output + MANIFEST_SUFFIX
        self.fd = None
        self.shared = False

    def acquire(self, shared=False, description="", wait=0):
        """Takes the lock or fails at once; with `wait` (an array task), a
        check or a merge that holds it is waited for that many seconds."""
        fd = os.open(self.path, os.O_RDWR | os.O_CREAT, 0o644)
        deadline = time.time() + wait
        while True:
            try:
                fcntl.lockf(fd, (fcntl.LOCK_SH if shared else fcntl.LOCK_EX) | fcntl.LOCK_NB, 1, 0)
                break
            except OSError as e:
                holder = os.pread(fd, 4096, 0).decode(errors="replace").strip()
                busy = e.errno in (errno.EACCES, errno.EAGAIN)
                if busy and holder.startswith(("a check,", "a merge,")) and time.time() < deadline:
                    time.sleep(0.5)
                    continue
                os.close(fd)
                if not busy:
                    raise
            raise UsageError(f"{self.manifest} is in use by another run "
                             f"({holder or 'run-chunk tasks of a job array'}); "
                             "wait until it has ended, or stop it") from None
        self.fd, self.shared = fd, shared
        # A description left by a run that was killed goes; a task leaves none.
        os.ftruncate(fd, 0)
        if not shared:
            os.pwrite(fd, description.encode(), 0)
        return self

    @contextlib.contextmanager
    def updating(self):
        """Held while one task reads, changes and writes the manifest."""
        fcntl.lockf(self.fd, fcntl.LOCK_EX, 1, 1)
        try:
            yield
        finally:
            fcntl.lockf(self.fd, fcntl.LOCK_UN, 1, 1)

    def release(self):
        if self.fd is not None:
            if not self.shared:
                os.ftruncate(self.fd, 0)
            os.close(self.fd)
            self.fd = None

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.release()


def describe_run(kind, argv):
    """What the lock file says of its holder: `kind` is "a run", "a check" or "a merge"."""
    return (f"{kind}, pid {os.getpid()} on {socket.gethostname()} since {time.strftime('%Y-%m-%d %H:%M:%S')}: "
            f"kelo.cluster {shlex.join(argv)}")


# ---------------------------------------------------------------- chunks

def chunk_file(manifest, chunk):
    return os.path.join(manifest["chunk_dir"], chunk["file"])


def partial_file(manifest, chunk):
    return os.path.join(manifest["chunk_dir"], f"{chunk['index']:05d}.part-{os.path.basename(manifest['output'])}")


def chunk_command(manifest, chunk, command, program, source=None):
    """The chunk's kelo_rot run, built from the recorded words and its range."""
    a, b = str(chunk["first"]), str(chunk["last"])
    return [program, *command.kept, "-omod", "n", "-i1fst", a, "-i1lst", b,
            "-ofst", str(chunk["ofst"]), "-olst", str(chunk["olst"]),
            source or command.source, partial_file(manifest, chunk), a, b, str(command.increment()), *command.rest]


def chunk_task(manifest, chunk, command, program, source, run=""):
    """What a worker needs to run one chunk: plain values, no manifest; `run`
    names the driver's run, so that its stop reaches its own chunks only."""
    return {"run": run, "index": chunk["index"], "first": chunk["first"], "last": chunk["last"],
            "images": chunk["images"],
            "command": chunk_command(manifest, chunk, command, program, source), "cwd": manifest["cwd"],
            "partial": partial_file(manifest, chunk), "output": chunk_file(manifest, chunk)}


def chunk_state(manifest, chunk, digest, verify=True):
    """(state, reason): 'done' when the chunk's file is the one recorded at
    its completion (size and checksum) and was made from the inputs and
    program of now (digest); else 'missing', 'stale' or 'damaged'. Without
    verify (a resume), the checksum is left to check and merge, which read
    every chunk anyway and record a damaged one, so that the next run redoes it."""
    final = chunk_file(manifest, chunk)
    if not os.path.exists(final):
        return "missing", ""
    if chunk["sha256"] is None or chunk["size"] is None:
        return "missing", "its file was not recorded as complete"
    if chunk["made_from"] != digest:
        return "stale", "made from another input or program than now"
    size = os.path.getsize(final)
    if size != chunk["size"]:
        return "damaged", f"{size} bytes, not the {chunk['size']} recorded at its completion"
    if not verify:
        return ("done", "") if chunk["state"] == "done" else (chunk["state"], "as found before")
    if file_checksum(final)[1] != chunk["sha256"]:
        return "damaged", "its checksum differs from the one recorded at its completion"
    return "done", ""


def record(chunk, report, digest):
    chunk.update(state="done", size=report["size"], sha256=report["sha256"], made_from=digest)


def forget(chunk, state):
    chunk.update(state=state, size=None, sha256=None, made_from=None)


# The kelo_rot processes this worker process runs, by process id, with the
# run they belong to, so that a stop can reach them; the runs stopped.
_running = {}
_running_lock = threading.Lock()
_stopping = set()


def run_chunk(task):
    """Runs one chunk: kelo_rot writes the partial file, which becomes the
    chunk's file once it holds exactly the chunk's images. Returns the
    file's size and checksum; raises ChunkFailed (so Dask retries it)."""
    started = time.time()
    os.makedirs(os.path.dirname(task["partial"]), exist_ok=True)
    for leftover in (task["partial"], task["output"]):
        _remove(leftover)  # an earlier attempt's or a damaged file: the chunk starts again
    with _running_lock:
        if task["run"] in _stopping:
            raise ChunkFailed(f"chunk {task['index']}: not started, the run is stopping")
        # A session of its own: a Ctrl-C at the terminal reaches the driver,
        # which stops the program through stop_chunks.
        process = subprocess.Popen(task["command"], cwd=task["cwd"], stdin=subprocess.DEVNULL,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                   start_new_session=True)
        _running[process.pid] = (process, task["run"])
    try:
        stdout, stderr = process.communicate()
    except BaseException:
        # This process is stopping: the program finishes its image and stops too.
        _stop_process(process, signal.SIGTERM)
        _remove(task["partial"])
        raise
    finally:
        with _running_lock:
            _running.pop(process.pid, None)
    where = f"chunk {task['index']} (images {task['first']} to {task['last']})"
    if process.returncode != 0:
        _remove(task["partial"])
        why = (stderr.strip() or stdout.strip()).splitlines()[-3:]
        raise ChunkFailed(f"{where}: kelo_rot ended with status {process.returncode}: " + " / ".join(why))
    problems = check_images(task["partial"], task["images"])
    if problems:
        _remove(task["partial"])
        raise ChunkFailed(f"{where}: kelo_rot succeeded but " + "; ".join(problems))
    size, digest = file_checksum(task["partial"])
    os.replace(task["partial"], task["output"])
    return {"index": task["index"], "size": size, "sha256": digest, "seconds": time.time() - started}


def _stop_process(process, signum, wait=60):
    with contextlib.suppress(ProcessLookupError):
        process.send_signal(signum)
    try:
        process.communicate(timeout=wait)
    except subprocess.TimeoutExpired:
        process.kill()
        process.communicate()


def stop_chunks(run, wait=60):
    """Run on every worker when the driver of `run` stops: no further chunk
    of it starts, its running kelo_rot processes get SIGTERM (they finish the
    image in work and stop; SIGINT may be ignored there, see _local_cluster),
    and this returns when they have ended."""
    def of_run():
        return [process for process, owner in _running.values() if owner == run]

    with _running_lock:
        _stopping.add(run)
        running = of_run()
    for process in running:
        with contextlib.suppress(ProcessLookupError):
            process.send_signal(signal.SIGTERM)
    deadline = time.time() + wait
    while time.time() < deadline:
        with _running_lock:
            if not of_run():
                break
        time.sleep(0.05)
    with _running_lock:
        for process in of_run():
            process.kill()
    return len(running)


class Progress:
    """One status line: a bar, images done, the rate of this run and the time left."""

    def __init__(self, total, done, stream=None):
        self.total, self.done, self.fresh = total, done, 0
        self.start = time.time()
        self.stream = stream or sys.stderr
        self.tty = self.stream.isatty()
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


class Signals:
    """SIGINT and SIGTERM while the tool runs: raised as Interrupted, or,
    while a Dask run waits for its chunks, noted for that loop to stop."""

    def __init__(self):
        self.received = 0
        self.defer = False

    def handler(self, signum, frame):
        first = not self.received
        self.received = self.received or signum
        if first and not self.defer:
            raise Interrupted(signum)

    @contextlib.contextmanager
    def installed(self):
        if threading.current_thread() is not threading.main_thread():
            yield self
            return
        old = {s: signal.signal(s, self.handler) for s in (signal.SIGINT, signal.SIGTERM)}
        try:
            yield self
        finally:
            for s, handler in old.items():
                signal.signal(s, handler)


_signals = Signals()


def _local_cluster(workers):
    """A local Dask cluster whose worker processes ignore SIGINT (the ignoring
    is inherited at their start), so that a Ctrl-C at the terminal reaches the
    driver only and the driver shuts them down in order."""
    import logging

    from distributed import LocalCluster

    previous = signal.signal(signal.SIGINT, signal.SIG_IGN) if threading.current_thread() is \
        threading.main_thread() else None
    try:
        # No dashboard, its HTTP server on a free port; the workers' complaints
        # about a scheduler that closed before them are not the run's.
        return LocalCluster(n_workers=workers, threads_per_worker=1, processes=True, host="127.0.0.1",
                            protocol="tcp", dashboard_address="127.0.0.1:0", scheduler_kwargs={"dashboard": False},
                            silence_logs=logging.CRITICAL)
    finally:
        if previous is not None:
            signal.signal(signal.SIGINT, previous)


def run_dask(manifest, command, program, scheduler=None, local=None, retries=2, stream=None):
    """Runs every incomplete chunk as a Dask task, recording each completed
    one in the manifest; returns the failures. Raises Interrupted after a
    clean stop when SIGINT or SIGTERM arrives."""
    from distributed import Client, as_completed

    digest = identity_digest(manifest["inputs"], manifest["program_version"])
    todo = []
    for chunk in manifest["chunks"]:
        state, _ = chunk_state(manifest, chunk, digest, verify=False)
        if state == "done":
            chunk["state"] = "done"
        else:
            forget(chunk, "planned")
            todo.append(chunk)
    save(manifest)
    already = manifest["images"] - sum(len(c["images"]) for c in todo)
    if not todo:
        Progress(manifest["images"], already, stream).close()
        return []
    source = ensure_inflated(manifest)
    save(manifest)
    cluster = client = progress = None
    failures = []
    _signals.defer = True
    try:
        if local:
            cluster = _local_cluster(local)
        client = Client(cluster if cluster is not None else scheduler)
        progress = Progress(manifest["images"], already, stream)  # the rate counts from here
        token = uuid.uuid4().hex[:8]
        futures = {client.submit(run_chunk, chunk_task(manifest, c, command, program, source, token),
                                 key=f"kelo-chunk-{c['index']}-{token}", retries=retries, pure=False): c
                   for c in todo}
        pending = as_completed(futures)
        while not pending.is_empty() and not _signals.received:
            batch = pending.next_batch(block=False)
            if not batch:
                time.sleep(0.05)
                continue
            for future in batch:
                chunk = futures[future]
                try:
                    record(chunk, future.result(), digest)
                    progress.add(len(chunk["images"]))
                except Exception as e:  # the task's own failure after its retries
                    forget(chunk, "failed")
                    failures.append(f"{e}")
            save(manifest)
        if _signals.received:
            client.cancel([f for f in futures if not f.done()])
            with contextlib.suppress(Exception):
                client.run(stop_chunks, token)
            # Chunks that ended well before their program got the signal are kept.
            for future, chunk in futures.items():
                if future.status == "finished" and chunk["state"] != "done":
                    with contextlib.suppress(Exception):
                        record(chunk, future.result(timeout=5), digest)
            raise Interrupted(_signals.received)
    finally:
        if progress is not None:
            progress.close()
        # A failure to close (a worker already gone) changes nothing of the chunks.
        if client is not None:
            with contextlib.suppress(Exception):
                client.close()
        if cluster is not None:
            with contextlib.suppress(Exception):
                cluster.close()
        for chunk in todo:
            _remove(partial_file(manifest, chunk))
        _signals.defer = False
    return failures


# ---------------------------------------------------------------- Slurm

def _job_script(manifest, path, comment, sbatch_lines, command):
    package_root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    lines = ["#!/bin/bash", f"# {comment}",
             *("#SBATCH " + line for line in sbatch_lines),
             "export PYTHONPATH=" + shlex.quote(package_root) + "${PYTHONPATH:+:$PYTHONPATH}",
             "exec " + command, ""]
    with open(path, "w") as f:
        f.write("\n".join(lines))
    os.chmod(path, 0o755)
    return path


def slurm_scripts(manifest, program, sbatch_lines=()):
    """Writes the job-array script and the merge job's script beside the
    manifest, both with the site's lines; returns their paths."""
    for line in sbatch_lines:
        if "\n" in line or "\r" in line:
            raise UsageError(f"--sbatch {line!r}: one line only")
    python = shlex.quote(sys.executable)
    manifest_arg = shlex.quote(manifest_path(manifest))
    program_arg = shlex.quote(program)
    chunk_dir = manifest["chunk_dir"]
    array = _job_script(
        manifest, manifest["output"] + SCRIPT_SUFFIX,
        "One array task per chunk of " + shlex.quote(manifest["output"]) + "; a complete chunk is skipped.",
        ["--job-name=kelo_rot", f"--array=0-{len(manifest['chunks']) - 1}", "--ntasks=1", "--cpus-per-task=1",
         "--output=" + os.path.join(chunk_dir, "slurm-%A_%a.out"), *sbatch_lines],
        f"{python} -m kelo.cluster run-chunk --kelo-rot {program_arg} {manifest_arg} \"$SLURM_ARRAY_TASK_ID\"")
    merge_job = _job_script(
        manifest, manifest["output"] + MERGE_SCRIPT_SUFFIX,
        "Joins the chunks into " + shlex.quote(manifest["output"]) + " once the job array has ended well.",
        ["--job-name=kelo_rot_merge", "--ntasks=1", "--cpus-per-task=1",
         "--output=" + os.path.join(chunk_dir, "slurm-merge-%j.out"), *sbatch_lines],
        f"{python} -m kelo.cluster merge --kelo-rot {program_arg} {manifest_arg} "
        f"{shlex.quote(manifest['output'])}")
    return array, merge_job


def submit_slurm(manifest, scripts, merge, out=None, err=None):
    """Submits the array (and the merge job after it) when sbatch is there; else says how."""
    out, err = out or sys.stdout, err or sys.stderr
    array, merge_job = scripts
    sbatch = shutil.which("sbatch")
    by_hand = f"sbatch --dependency=afterok:{{job}} {shlex.quote(merge_job)}"
    if not sbatch:
        last = len(manifest["chunks"]) - 1
        out.write(f"sbatch not found. On the cluster, submit the array with\n    sbatch {shlex.quote(array)}\n"
                  f"and the merge after it with\n    {by_hand.format(job='JOB')}\n"
                  f"(JOB being the array's job id), or run its tasks here one after another:\n"
                  f"    for i in $(seq 0 {last}); do SLURM_ARRAY_TASK_ID=$i bash {shlex.quote(array)}; done\n"
                  f"then join the chunks with\n    bash {shlex.quote(merge_job)}\n")
        return 0
    done = subprocess.run([sbatch, "--parsable", array], stdin=subprocess.DEVNULL, capture_output=True, text=True)
    if done.returncode != 0:
        err.write(f"kelo.cluster: sbatch refused the job array ({done.stderr.strip()}); nothing was submitted. "
                  f"Submit it by hand with\n    sbatch {shlex.quote(array)}\n")
        return 1
    job = done.stdout.strip().split(";")[0]
    out.write(f"submitted job array {job} ({len(manifest['chunks'])} tasks)\n")
    if not merge:
        out.write(f"when it has finished: bash {shlex.quote(merge_job)}\n"
                  f"(or submit that after it: {by_hand.format(job=job)})\n")
        return 0
    done = subprocess.run([sbatch, "--parsable", f"--dependency=afterok:{job}", merge_job],
                          stdin=subprocess.DEVNULL, capture_output=True, text=True)
    if done.returncode != 0:
        err.write(f"kelo.cluster: sbatch refused the merge job ({done.stderr.strip()}) after job array {job} "
                  f"was submitted. Submit the merge by hand with\n    {by_hand.format(job=job)}\n")
        return 1
    out.write(f"submitted merge job {done.stdout.strip().split(';')[0]} after it\n")
    return 0


# ---------------------------------------------------------------- check and merge

def _listed(path, numbers, what):
    """At most five problems of one kind, then how many more there are."""
    numbers = sorted(numbers)
    return [f"{path}: image {n} {what}" for n in numbers[:5]] + (
        [f"{path}: {len(numbers) - 5} more images {what}"] if len(numbers) > 5 else [])


def check_images(path, expected):
    """Problems of a file that should hold exactly the images `expected`
    (memory 1) and variances of those only: an empty list when it holds each
    of them, nothing else, and every block reads in full."""
    try:
        blocks = _kelo.file_blocks(os.fspath(path))
    except (ValueError, OSError) as e:
        return [f"{path}: {e}"]
    problems = [problem for _, _, problem in blocks if problem is not None][:5]
    images = {image for image, memory, _ in blocks if memory == 1}
    variances = {image for image, memory, _ in blocks if memory == -1}
    want = set(expected)
    problems += _listed(path, [n for n in want if n not in images], "missing")
    problems += _listed(path, [n for n in images if n not in want], "is not one of its images")
    problems += _listed(path, [n for n in variances if n not in want], "has variances it should not have")
    problems += [f"{path}: block of image {image} in memory {memory}, which a run does not write"
                 for image, memory, _ in blocks if memory not in (1, -1)][:5]
    return problems


def _deflate(src_path, path, method):
    """Compresses the file src_path into path as a whole ("gzip" or "z"
    framing), a piece at a time, so that the memory used stays flat."""
    deflater = zlib.compressobj(6, zlib.DEFLATED, 31 if method == "gzip" else 15)
    with open(src_path, "rb") as src, open(path, "wb") as out:
        while piece := src.read(1 << 20):
            out.write(deflater.compress(piece))
        out.write(deflater.flush())


def join(parts, out_path, expected):
    """Writes the images of the files `parts` into out_path, each part
    holding exactly its images (a list per part, in the order they are
    written; see check_images); headers and stored arrays are copied as they
    are. The file is written under a temporary name beside out_path and
    renamed at the end, so out_path is never left half written; an output
    compressed as a whole is deflated from that file. Returns the number of
    blocks written."""
    for part, images in zip(parts, expected):
        problems = check_images(part, images)
        if problems:
            raise ChunkFailed("; ".join(problems))
    out_path = os.fspath(out_path)
    method = _kelo.compression_of_name(out_path)
    base = os.path.join(os.path.dirname(os.path.abspath(out_path)), ".joining-" + os.path.basename(out_path))
    tmp, packed = (base + ".vif", base) if method else (base, None)
    for leftover in (tmp, packed):
        if leftover:
            _remove(leftover)
    try:
        count = _kelo.join_files([os.fspath(p) for p in parts], [list(e) for e in expected], tmp)
        if method:
            _deflate(tmp, packed, method)
            os.replace(packed, out_path)
            _remove(tmp)
        else:
            os.replace(tmp, out_path)
    except BaseException:
        for leftover in (tmp, packed):
            if leftover:
                _remove(leftover)
        raise
    return count


def check(manifest, program, out=None):
    """Lists the chunks that are not complete (missing, damaged or stale,
    with the input that changed); returns how many there are."""
    out = out or sys.stdout
    _, version = program_facts(program)
    inputs = [file_identity(e["path"]) for e in manifest["inputs"]]
    for change in identity_changes(manifest, inputs, version):
        out.write(change + "\n")
    digest = identity_digest(inputs, version)
    bad = 0
    for chunk in manifest["chunks"]:
        state, why = chunk_state(manifest, chunk, digest)
        chunk["state"] = state
        if state != "done":
            bad += 1
            out.write(f"chunk {chunk['index']} (images {chunk['first']} to {chunk['last']}): {state}"
                      + (f": {why}" if why else "") + "\n")
    n = len(manifest["chunks"])
    out.write(f"{n - bad} of {n} chunks complete ({manifest['images']} images in all)\n")
    return bad


def merge(manifest, program, target, out=None, err=None):
    """Joins the chunk files into target after checking each against its
    record; returns the exit status."""
    out, err = out or sys.stdout, err or sys.stderr
    target = os.path.abspath(target)
    path = manifest_path(manifest)
    if target in (path, manifest["output"] + LOCK_SUFFIX) or target.startswith(manifest["chunk_dir"] + os.sep):
        raise UsageError(f"{target}: not a file to merge into")
    if os.path.exists(target):
        recorded = manifest["merged_file"]
        if manifest["merged"] and target == manifest["output"] and recorded is not None and \
                file_checksum(target) == (recorded["size"], recorded["sha256"]):
            out.write(f"{target} is already merged\n")
            return 0
        err.write(f"kelo.cluster: {target} exists: it is left alone; remove it or name another output\n")
        return 1
    if check(manifest, program, out):
        save(manifest)
        err.write("kelo.cluster: not merged: chunks are missing, damaged or stale "
                  "(run the same command again to redo them)\n")
        return 1
    count = join([chunk_file(manifest, c) for c in manifest["chunks"]], target,
                     [c["images"] for c in manifest["chunks"]])
    if target == manifest["output"]:
        size, digest = file_checksum(target)
        manifest.update(merged=True, merged_file={"size": size, "sha256": digest})
    drop_inflated(manifest)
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


def discard_chunks(manifest):
    """Removes the chunk files of a plan that is given up (names checked on loading)."""
    for chunk in manifest["chunks"]:
        _remove(chunk_file(manifest, chunk))
        _remove(partial_file(manifest, chunk))
    drop_inflated(manifest)


def prepare(words, chunk_size, command, arity, inputs, version, path, out=None):
    """The manifest to run: the existing one when it was made for the same
    command from the same inputs and program, else a new plan."""
    out = out or sys.stdout
    cwd = os.getcwd()
    output = command.output
    if os.path.exists(path):
        old = load(path)
        validate_command(old, path, arity)
        if (old["words"], old["chunk_size"], old["cwd"]) != (list(words), chunk_size, cwd):
            raise UsageError(f"{path} was planned for another command (kelo_rot {' '.join(old['words'])}, "
                             f"chunks of {old['chunk_size']}); remove it and {old['chunk_dir']} to start anew")
        changes = identity_changes(old, inputs, version)
        if not changes:
            out.write(f"resuming {path}: {len(old['chunks'])} chunks\n")
            return old
        if os.path.exists(output):
            raise UsageError("; ".join(changes) + f"; {output} exists (made from the earlier input): "
                             "it is left alone; remove it to make it anew")
        out.write("; ".join(changes) + ": no chunk is reused, planning again\n")
        discard_chunks(old)
    elif os.path.exists(output):
        raise UsageError(f"{output} exists: it is left alone; remove it or name another output")
    elif os.path.isdir(output + CHUNK_DIR_SUFFIX) and os.listdir(output + CHUNK_DIR_SUFFIX):
        # Files of an earlier plan whose manifest is gone: what made them is unknown.
        raise UsageError(f"{output + CHUNK_DIR_SUFFIX} holds files of an earlier plan; remove it to start anew")
    if os.path.islink(output + CHUNK_DIR_SUFFIX):
        raise UsageError(f"{output + CHUNK_DIR_SUFFIX} is a symbolic link; remove it to start anew")
    manifest = plan(command, words, chunk_size, cwd, inputs, version)
    out.write(f"plan {path}: {manifest['images']} images in {len(manifest['chunks'])} chunks\n")
    return manifest


def run_and_merge(argv, settings, manifest, command, program, path):
    """The Dask run of a prepared manifest, and its merge when asked for."""
    try:
        failures = run_dask(manifest, command, program, settings["scheduler"], settings["local"],
                            settings["retries"])
        if _signals.received:  # arrived while the cluster was shutting down
            raise Interrupted(_signals.received)
    except Interrupted as e:
        save(manifest, path)
        done = [c for c in manifest["chunks"] if c["state"] == "done"]
        sys.stderr.write(
            f"kelo.cluster: stopped by {signal_name(e.signum)}: {len(done)} of {len(manifest['chunks'])} "
            f"chunks complete ({sum(len(c['images']) for c in done)} of {manifest['images']} images); "
            f"the same command resumes the run:\n    cd {shlex.quote(os.getcwd())} && "
            f"{shlex.quote(sys.executable)} -m kelo.cluster {shlex.join(argv)}\n")
        return 128 + e.signum
    if failures:
        save(manifest, path)
        for failure in failures:
            sys.stderr.write(failure + "\n")
        sys.stderr.write(f"{len(failures)} chunk(s) failed; run the same command again to redo them\n")
        return 1
    drop_inflated(manifest)
    save(manifest, path)
    if settings["merge"]:
        return merge(manifest, program, manifest["output"])
    print(f"all chunks complete; join them with: {shlex.quote(sys.executable)} -m kelo.cluster merge "
          f"{shlex.quote(path)} {shlex.quote(manifest['output'])}")
    return 0


def command_run(argv):
    settings, words = parse_run(argv)
    program = find_program(settings["kelo_rot"])
    arity, version = program_facts(program)
    command = Command(words, arity, os.getcwd())
    path = command.output + MANIFEST_SUFFIX
    with RunLock(command.output).acquire(description=describe_run("a run", argv)):
        inputs = [file_identity(command.input_path)]
        manifest = prepare(words, settings["chunk"], command, arity, inputs, version, path)
        os.makedirs(manifest["chunk_dir"], exist_ok=True)
        save(manifest, path)
        if settings["plan"]:
            return 0
        if not settings["slurm"]:
            return run_and_merge(argv, settings, manifest, command, program, path)
        digest = identity_digest(manifest["inputs"], manifest["program_version"])
        if any(chunk_state(manifest, c, digest, verify=False)[0] != "done" for c in manifest["chunks"]):
            ensure_inflated(manifest)
            save(manifest, path)
        scripts = slurm_scripts(manifest, program, settings["sbatch"])
        print(f"job-array script {scripts[0]}, merge job script {scripts[1]}")
    # The lock goes before the array is submitted: its tasks share it.
    return submit_slurm(manifest, scripts, settings["merge"])


def command_run_chunk(path, index, program):
    """One array task: runs chunk `index` unless it is complete, and records it."""
    arity, version = program_facts(program)
    output = output_of(path)
    path = os.path.abspath(path)
    with RunLock(output).acquire(shared=True, wait=TASK_LOCK_WAIT) as lock:
        manifest = load(path)
        command = validate_command(manifest, path, arity)
        index = _integer(index, "the chunk number")
        if not 0 <= index < len(manifest["chunks"]):
            raise UsageError(f"chunk {index} is not in {path} (0 to {len(manifest['chunks']) - 1})")
        inputs = [file_identity(e["path"]) for e in manifest["inputs"]]
        changes = identity_changes(manifest, inputs, version)
        if changes:
            raise ChunkFailed("; ".join(changes) + ": run the command that planned the chunks again to plan anew")
        digest = identity_digest(inputs, version)
        if chunk_state(manifest, manifest["chunks"][index], digest, verify=False)[0] == "done":
            print(f"chunk {index}: complete already")
            return 0
        with lock.updating():
            manifest = load(path, warn=False)
            source = ensure_inflated(manifest)
            save(manifest, path)
        report = run_chunk(chunk_task(manifest, manifest["chunks"][index], command, program, source))
        with lock.updating():
            manifest = load(path, warn=False)
            validate_command(manifest, path, arity)
            record(manifest["chunks"][index], report, digest)
            save(manifest, path)
    print(f"chunk {index}: {len(manifest['chunks'][index]['images'])} images in {report['seconds']:.1f} s")
    return 0


def _subcommand(argv, usage, counts):
    """(program, arguments) of a subcommand with an optional --kelo-rot PATH."""
    program, rest, i = None, [], 0
    while i < len(argv):
        if argv[i].partition("=")[0] == "--kelo-rot":
            program, i = _take(argv, i, "--kelo-rot")
        else:
            rest.append(argv[i])
            i += 1
    if len(rest) not in counts:
        raise UsageError(f"usage: {usage}")
    return find_program(program), rest


def dispatch(argv):
    if argv[:1] == ["run-chunk"]:
        program, (path, index) = _subcommand(argv[1:], "run-chunk [--kelo-rot PATH] MANIFEST I", (2,))
        return command_run_chunk(path, index, program)
    if argv[:1] == ["check"]:
        program, (path,) = _subcommand(argv[1:], "check [--kelo-rot PATH] MANIFEST", (1,))
        with RunLock(output_of(path)).acquire(description=describe_run("a check", argv)):
            manifest = load(path)
            validate_command(manifest, os.path.abspath(path), program_facts(program)[0])
            bad = check(manifest, program)
            save(manifest, os.path.abspath(path))
        return 1 if bad else 0
    if argv[:1] == ["merge"]:
        program, rest = _subcommand(argv[1:], "merge [--kelo-rot PATH] MANIFEST [OUT]", (1, 2))
        with RunLock(output_of(rest[0])).acquire(description=describe_run("a merge", argv)):
            manifest = load(rest[0])
            validate_command(manifest, os.path.abspath(rest[0]), program_facts(program)[0])
            return merge(manifest, program, rest[1] if len(rest) == 2 else manifest["output"])
    if not argv:
        print(__doc__)
        return 2
    return command_run(argv)


def main(argv=None):
    argv = list(sys.argv[1:] if argv is None else argv)
    _signals.received = 0
    with _signals.installed():
        try:
            return dispatch(argv)
        except Interrupted as e:
            sys.stderr.write(f"kelo.cluster: stopped by {signal_name(e.signum)}\n")
            return 128 + e.signum
        except UsageError as e:
            sys.stderr.write(f"kelo.cluster: {e}\n")
            return 2
        except ChunkFailed as e:
            sys.stderr.write(f"kelo.cluster: {e}\n")
            return 1
        except OSError as e:  # a folder that cannot be written, a file that went away
            where = f"{e.filename}: " if e.filename else ""
            sys.stderr.write(f"kelo.cluster: {where}{e.strerror or e}\n")
            return 1


if __name__ == "__main__":
    # Run through the importable module, so that Dask's workers find run_chunk by name.
    from kelo.cluster import main as _main
    sys.exit(_main())
