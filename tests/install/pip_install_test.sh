#!/usr/bin/env bash
# Installs the Python package the Python way, offline, into fresh virtual
# environments that see the system's packages (numpy, tifffile, h5py, dask):
# once with pip from the source tree and once from the wheel that
# `python3 -m build --wheel --no-isolation` makes. Then runs the console
# scripts kelo-convert, kelo-cluster, kelo-preview and kelo_rot as a user
# would, with nothing of the build tree on their paths.
# usage: pip_install_test.sh SOURCE_DIR [PYTHON]
set -euo pipefail
source_dir=$(cd "$1" && pwd) python=${2:-/usr/bin/python3}
work=$(mktemp -d "${TMPDIR:-/tmp}/kelo_pip_XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
unset PYTHONPATH KELO_ROT

# A copy of the sources without build trees: setuptools writes into the tree it builds.
mkdir "$work/src"
tar -C "$source_dir" --exclude='./build*' --exclude='./.git' --exclude='./demo' --exclude='./kelo.egg-info' -cf - . \
  | tar -C "$work/src" -xf -
# One CMake build serves both installs (the second one is incremental).
export KELO_CMAKE_BUILD_DIR=$work/cmake

(cd "$work/src" && "$python" -m build --wheel --no-isolation --outdir "$work/dist" >"$work/wheel.log" 2>&1) \
  || { tail -30 "$work/wheel.log"; fail "python3 -m build --wheel"; }
wheel=$(ls "$work"/dist/kelo-*.whl) || fail "no wheel made"

"$python" -m venv --system-site-packages "$work/venv"
"$work/venv/bin/pip" install -q --no-build-isolation --no-index "$work/src" >"$work/pip.log" 2>&1 \
  || { tail -30 "$work/pip.log"; fail "pip install ."; }
"$python" -m venv --system-site-packages "$work/venv-wheel"
"$work/venv-wheel/bin/pip" install -q --no-index "$wheel" >"$work/pip-wheel.log" 2>&1 \
  || { tail -30 "$work/pip-wheel.log"; fail "pip install of the wheel"; }

cd "$work"
for venv in venv venv-wheel; do
  bin=$work/$venv/bin
  for script in kelo-convert kelo-cluster kelo-preview kelo_rot; do
    [ -x "$bin/$script" ] || fail "$venv: console script $script not installed"
  done
  where=$("$bin/python" -c 'import kelo; print(kelo.__file__)')
  case $where in "$work/$venv/"*) ;; *) fail "$venv imports kelo from $where" ;; esac
done

bin=$work/venv/bin
"$bin/python" "$work/src/scripts/vif_sample.py" sample.vif 4 48 40 >/dev/null || fail "sample"
# The program of the package: a rotation about the beam centre keeps the centre.
"$bin/kelo_rot" -rsys center sample.vif rotated.vif 1 4 1 = = = 30_deg </dev/null >/dev/null \
  || fail "kelo_rot of the package"
"$bin/python" - <<'PY' || fail "rotated output"
import kelo
assert kelo.images("rotated.vif") == [(k, 1) for k in range(1, 5)]
_, h0 = kelo.read("sample.vif", 1)
_, h1 = kelo.read("rotated.vif", 1)
assert float(h0["Center_1"]) == float(h1["Center_1"]) and float(h0["Center_2"]) == float(h1["Center_2"])
PY
"$bin/kelo-preview" rotated.vif rotated.png 2 | grep -q "48 x 40" || fail "kelo-preview"
head -c 8 rotated.png | od -An -c | grep -q "P   N   G" || fail "kelo-preview wrote no PNG"
"$bin/kelo-convert" rotated.vif rotated.tif >/dev/null || fail "kelo-convert"
"$bin/kelo-convert" rotated.tif back.vif >/dev/null || fail "kelo-convert back"
# The cluster driver finds kelo_rot on the PATH of the environment, as after `activate`.
PATH=$bin:$PATH "$bin/kelo-cluster" --local 1 --chunk 2 --merge -rsys center sample.vif clustered.vif 1 4 1 = = = 30_deg \
  >cluster.log 2>&1 || { cat cluster.log; fail "kelo-cluster"; }
"$bin/python" - <<'PY' || fail "kelo-cluster output differs from kelo_rot's"
import numpy as np
import kelo
for k in range(1, 5):
    assert np.array_equal(kelo.read("clustered.vif", k)[0], kelo.read("rotated.vif", k)[0])
PY
"$work/venv-wheel/bin/kelo-preview" sample.vif sample.png 1 >/dev/null || fail "kelo-preview of the wheel"
echo "pip install, wheel and console scripts: ok"
