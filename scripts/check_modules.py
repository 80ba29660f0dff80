#!/usr/bin/env python3
"""Checks the module structure of the two libraries from their sources.

A module is a folder <library>/<module>/ of vifpack or kelopack; the headers
in <library>/include/ are the modules' public faces. A public header belongs
to the module whose sources carry its name (numio.hpp to the module holding
numio_*.cpp); a header without sources of its name (reference.hpp,
kelodefinition.hpp) stands for itself. The Python extension module
(python/*.cpp, *.hpp) uses the libraries from outside, as an installed user
would. The check fails when

  - a file includes the private header of another module,
  - a source of the Python module includes a project header that is neither
    a public header of the libraries nor one of its own, or
  - the modules, following who includes whom, form a cycle.

usage: check_modules.py [SOURCE_DIR]   (exit status 1 with a report on failure)
"""
import pathlib
import re
import sys

LIBRARIES = ("vifpack", "kelopack")
USERS = ("python",)  # folders whose sources see the public headers only
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def modules_of(root):
    """Module name of every project header and source file."""
    owner = {}  # header name -> (module, private?)
    files = {}  # path -> module
    for lib in LIBRARIES:
        base = root / lib
        folders = [d for d in sorted(base.iterdir()) if d.is_dir() and d.name != "include"]
        for folder in folders:
            module = f"{lib}/{folder.name}"
            for f in sorted(folder.iterdir()):
                if f.suffix == ".hpp":
                    owner[f.name] = (module, True)
                if f.suffix in (".hpp", ".cpp"):
                    files[f] = module
        for header in sorted((base / "include").glob("*.hpp")):
            stem = header.stem
            module = None
            for folder in folders:
                if any(s.stem == stem or s.stem.startswith(stem + "_") for s in folder.glob("*.cpp")):
                    module = f"{lib}/{folder.name}"
                    break
            module = module or f"{lib}/include/{header.name}"
            owner[header.name] = (module, False)
            files[header] = module
    return owner, files


def user_problems(root, owner):
    """Includes of the sources in USERS that reach past the public headers."""
    problems = []
    for folder in USERS:
        sources = sorted(p for p in (root / folder).glob("*") if p.suffix in (".cpp", ".hpp"))
        own = {p.name for p in sources}
        for path in sources:
            for name in INCLUDE.findall(path.read_text(errors="replace")):
                name = pathlib.PurePath(name).name
                if name in own:
                    continue
                rel = path.relative_to(root)
                if name not in owner:
                    problems.append(f"{rel} includes {name}, which is not a public header of the libraries")
                elif owner[name][1]:
                    problems.append(f"{rel} includes {name}, a private header of {owner[name][0]}")
    return problems


def find_cycle(edges):
    """One cycle of the graph as a list of nodes, or None."""
    state = {}
    stack = []

    def visit(node):
        state[node] = 1
        stack.append(node)
        for nxt in sorted(edges.get(node, ())):
            if state.get(nxt) == 1:
                return stack[stack.index(nxt):] + [nxt]
            if nxt not in state:
                found = visit(nxt)
                if found:
                    return found
        stack.pop()
        state[node] = 2
        return None

    for node in sorted(edges):
        if node not in state:
            found = visit(node)
            if found:
                return found
    return None


def main():
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).resolve().parent.parent)
    owner, files = modules_of(root)
    problems = []
    edges = {}
    why = {}
    for path, module in files.items():
        for name in INCLUDE.findall(path.read_text(errors="replace")):
            name = pathlib.PurePath(name).name
            if name not in owner:
                continue
            target, private = owner[name]
            if target == module:
                continue
            rel = path.relative_to(root)
            if private:
                problems.append(f"{rel} includes {name}, a private header of {target}")
                continue
            edges.setdefault(module, set()).add(target)
            why.setdefault((module, target), f"{rel} includes {name}")
    problems += user_problems(root, owner)
    cycle = find_cycle(edges)
    if cycle:
        problems.append("modules form a cycle: " + " -> ".join(cycle))
        problems += [f"  {why[(a, b)]}" for a, b in zip(cycle, cycle[1:])]
    for p in problems:
        print(p)
    if not problems:
        print(f"{len({m for m in files.values()})} modules, no private header used from outside, no cycle")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
