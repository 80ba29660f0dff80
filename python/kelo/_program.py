"""The console script kelo_rot of an installed package: runs the program
that the package carries (kelo/bin/kelo_rot) with the same arguments, in
place of this process, so that its signals and exit status are the program's
own."""
import os
import sys


def path():
    """The program inside the package, or None when the package was not installed with it."""
    program = os.path.join(os.path.dirname(os.path.abspath(__file__)), "bin", "kelo_rot")
    return program if os.access(program, os.X_OK) else None


def main():
    program = path()
    if program is None:
        print("kelo_rot: this installation of the package kelo carries no program "
              "(build it with the project's CMake build)", file=sys.stderr)
        return 1
    os.execv(program, [program, *sys.argv[1:]])


if __name__ == "__main__":
    sys.exit(main())
