#!/usr/bin/env bash
# Builds kelo_rot, makes a small synthetic detector sequence (three images
# with rings about a beam centre, brighter arcs, a beam-stop arm and a
# detector gap of dummy pixels) and rotates it by 30 degrees about the beam
# centre. Pictures of the first input and output image are written as PNG.
set -euo pipefail
cd "$(dirname "$0")/.."
# Only what the demo runs: the program and the Python package of the scripts.
bash scripts/deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j"$(nproc)" --target kelo_rot _kelo kelo_python >/dev/null
mkdir -p demo
rm -f demo/sample.vif demo/rotated.vif
/usr/bin/python3 scripts/vif_sample.py demo/sample.vif 3 320 280
./build/kelo_rot -rsys center demo/sample.vif demo/rotated.vif 1 3 1 = = = 30_deg </dev/null
PYTHONPATH=build/python /usr/bin/python3 -m kelo.preview demo/sample.vif demo/sample.png 1
PYTHONPATH=build/python /usr/bin/python3 -m kelo.preview demo/rotated.vif demo/rotated.png 1
echo
echo "input : $(pwd)/demo/sample.vif  (picture demo/sample.png)"
echo "output: $(pwd)/demo/rotated.vif  (picture demo/rotated.png)"
