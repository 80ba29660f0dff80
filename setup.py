"""Builds the extension module kelo._kelo and the program kelo_rot with the
project's CMake build and packs them with the pure-Python part of kelo.

Everything else about the package is in pyproject.toml. The CMake build
directory is setuptools' temporary directory unless KELO_CMAKE_BUILD_DIR
names one (a later build there is incremental).
"""
import glob
import os
import re
import shutil
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

HERE = os.path.dirname(os.path.abspath(__file__))


def project_version():
    """The version of the CMake project, the one fact the package repeats."""
    with open(os.path.join(HERE, "CMakeLists.txt"), encoding="utf-8") as f:
        found = re.search(r"project\(\s*kelo_rot\s+VERSION\s+([0-9.]+)", f.read())
    if not found:
        sys.exit("setup.py: no project version in CMakeLists.txt")
    return found.group(1)


class CMakeBuild(build_ext):
    """Configures and builds the targets _kelo and kelo_rot, then copies the
    module and the program into the package."""

    def run(self):
        build_dir = os.environ.get("KELO_CMAKE_BUILD_DIR") or os.path.join(os.path.abspath(self.build_temp),
                                                                           "cmake")
        os.makedirs(build_dir, exist_ok=True)
        subprocess.run(["cmake", "-S", HERE, "-B", build_dir, "-DCMAKE_BUILD_TYPE=Release", "-DBUILD_TESTING=OFF",
                        "-DKELO_BUILD_BENCH=OFF", f"-DPython3_EXECUTABLE={sys.executable}"],
                       check=True, stdout=subprocess.DEVNULL)
        subprocess.run(["cmake", "--build", build_dir, "-j", str(os.cpu_count() or 1), "--target", "_kelo",
                        "kelo_rot"], check=True)
        modules = glob.glob(os.path.join(build_dir, "python", "kelo", "_kelo*.so"))
        if len(modules) != 1:
            sys.exit(f"setup.py: expected one built module _kelo in {build_dir}, found {modules}")
        target = self.get_ext_fullpath("kelo._kelo")
        os.makedirs(os.path.dirname(target), exist_ok=True)
        shutil.copy2(modules[0], target)
        program = os.path.join(os.path.dirname(target), "bin", "kelo_rot")
        os.makedirs(os.path.dirname(program), exist_ok=True)
        shutil.copy2(os.path.join(build_dir, "kelo_rot"), program)


setup(
    version=project_version(),
    packages=["kelo"],
    package_dir={"kelo": "python/kelo"},
    ext_modules=[Extension("kelo._kelo", sources=[])],
    cmdclass={"build_ext": CMakeBuild},
    zip_safe=False,
)
