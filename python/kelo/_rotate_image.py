"""kelo.rotate_image: one image rotated by the program itself.

The image (and its variances) go into a VIF file in a temporary directory
of TMPDIR, kelo_rot rotates it there with the words the caller's options
stand for, and its output file is read back. The output dimensions, the
dummy, the masked pixels and every geometry key of the header are thus the
program's own, computed by the image loop of the kelo library and not again
here; a run costs a process start and the two files (a few milliseconds for
small images).
"""
import math as _math
import os as _os
import shutil as _shutil
import subprocess as _subprocess
import tempfile as _tempfile

from . import _program
from ._errors import KeloError, _warn

#: The words of -rsys: the reference systems of the program.
REFERENCE_SYSTEMS = ("array", "image", "center", "region", "real", "normal", "tangens", "kelo")

_PACKAGE_DIR = _os.path.dirname(_os.path.abspath(__file__))


def program():
    """The kelo_rot that belongs to this package: $KELO_ROT when set, else the
    program carried in the package (pip), the one beside the package in the
    build tree or below the installation prefix, else kelo_rot on PATH."""
    chosen = _os.environ.get("KELO_ROT")
    if chosen:
        return _shutil.which(chosen) or _os.path.abspath(chosen)
    for candidate in (_program.path(),
                      _os.path.join(_PACKAGE_DIR, "..", "..", "kelo_rot"),
                      _os.path.join(_PACKAGE_DIR, "..", "..", "..", "..", "bin", "kelo_rot")):
        if candidate and _os.path.isfile(candidate) and _os.access(candidate, _os.X_OK):
            return _os.path.normpath(candidate)
    found = _shutil.which("kelo_rot")
    if found:
        return found
    raise KeloError(-1, "ProgramNotFound",
                    "kelo.rotate_image runs kelo_rot, which was found neither in the package, "
                    "beside it, nor on PATH (set KELO_ROT to the program)")


def _number(value, what):
    number = float(value)
    if not _math.isfinite(number):
        raise ValueError(f"{what}: {value!r} is not a finite number")
    return repr(number)


def words(alfa, rsys, output_shape, dummy, variance, antialiased):
    """The options and the last positional arguments of the run (the file
    names and image numbers come before the last four)."""
    if not isinstance(rsys, str) or rsys.lower() not in REFERENCE_SYSTEMS:
        raise ValueError(f"rsys: one of {', '.join(REFERENCE_SYSTEMS)}, not {rsys!r}")
    options = ["--quiet", "-rsys", rsys.lower(), "-omod", "n", "+pass"]
    if variance:
        options.append("+var")
    if antialiased:
        options.append("+aa")
    if output_shape is None:
        dims = ["=", "="]
    else:
        rows, columns = (int(n) for n in output_shape)
        if rows <= 0 or columns <= 0:
            raise ValueError(f"output_shape: {output_shape} must be positive (rows, columns)")
        dims = [str(columns), str(rows)]
    odum = "=" if dummy is None else _number(dummy, "dummy")
    if isinstance(alfa, str):
        angle = alfa
    else:
        angle = _number(alfa, "alfa")
    return options, [odum, *dims, angle]


def run(write, read, array, header, alfa, rsys, variance, output_shape, dummy, antialiased,
        threads):
    """Writes the input with write(path, array, header, memory), runs the
    program, reads the output with read(path, memory)."""
    if threads is not None and (isinstance(threads, bool) or int(threads) != threads or threads < 1):
        raise ValueError(f"threads: a positive integer or None, not {threads!r}")
    options, last = words(alfa, rsys, output_shape, dummy, variance is not None, antialiased)
    command = program()
    env = dict(_os.environ)
    env.pop("KELO_PROGRESS", None)
    if threads is not None:
        env["KELO_THREADS"] = str(int(threads))
    with _tempfile.TemporaryDirectory(prefix="kelo-rotate-") as folder:
        source = _os.path.join(folder, "in.vif")
        target = _os.path.join(folder, "out.vif")
        write(source, array, header, 1)
        if variance is not None:
            write(source, variance, header, -1)
        # Names relative to the folder: the History key of the output
        # records the command, which then does not depend on the folder.
        done = _subprocess.run([command, *options, "in.vif", "out.vif", "1", "1", "1", *last],
                               stdin=_subprocess.DEVNULL, capture_output=True, text=True,
                               errors="replace", env=env, cwd=folder)
        report = done.stderr.strip()
        if done.returncode != 0:
            raise KeloError(done.returncode, "RotationFailed",
                            f"kelo_rot ended with status {done.returncode}", details=report)
        for line in report.splitlines():
            if line.strip():
                _warn(line.strip())
        image, out_header = read(target, 1)
        if variance is None:
            return image, out_header
        return image, out_header, read(target, -1)[0]
