#!/usr/bin/env bash
# Times the Python scripts on one 2048 x 2048 image: making the sample
# (scripts/vif_sample.py) and drawing it (kelo.preview). Prints the best
# of five runs, wall clock and CPU time (user + sys), interpreter start
# included; on a loaded machine the CPU time is the better figure. Needs the
# package built in build/python (bash scripts/build.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
best() {
  for _ in 1 2 3 4 5; do
    { /usr/bin/time -f "%e %U %S" "$@" >/dev/null; } 2>&1 | tail -1
  done | awk 'NR == 1 || $1 < r { r = $1 } NR == 1 || $2 + $3 < c { c = $2 + $3 }
              END { printf "%.2f s wall, %.2f s CPU", r, c }'
}
/usr/bin/python3 scripts/vif_sample.py "$work/sample.vif" 1 2048 2048
echo "vif_sample.py 2048 x 2048: $(best sh -c "rm -f '$work/s.vif'; /usr/bin/python3 scripts/vif_sample.py '$work/s.vif' 1 2048 2048")"
echo "kelo.preview  2048 x 2048: $(best env PYTHONPATH=build/python /usr/bin/python3 -m kelo.preview "$work/sample.vif" "$work/sample.png" 1)"
