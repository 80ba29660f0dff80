#!/usr/bin/env bash
# The cost of one image on this machine, split into read, transform and
# write, and the wall time of python3 -m kelo.cluster with 1 and 2 local Dask
# workers, over a sequence of IMAGES images of DIM x DIM floats (default 16
# of 2048 x 2048, chunks of 4).
#   bash bench/cluster_sequence.sh [IMAGES] [DIM] [CHUNK]
set -euo pipefail
cd "$(dirname "$0")/.."
images=${1:-16} dim=${2:-2048} chunk=${3:-4}
cmake --build build -j2 --target kelo_rot bench_sequence_files >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
./build/bench_sequence_files "$work/in.vif" "$images" "$dim"
export PYTHONPATH="$PWD/python${PYTHONPATH:+:$PYTHONPATH}" KELO_ROT="$PWD/build/kelo_rot"
now() { date +%s.%N; }

# Read: the input file through a program's own reads (from the page cache:
# the file was just written). Read and transform: kelo_rot with the dummy
# output /dev/null, which writes nothing. The whole run adds the write.
bytes=$(stat -c %s "$work/in.vif")
t0=$(now); dd if="$work/in.vif" of=/dev/null bs=4M status=none; t1=$(now)
./build/kelo_rot -rsys center "$work/in.vif" /dev/null 1 "$images" 1 = = = 30_deg </dev/null >/dev/null
t2=$(now)
./build/kelo_rot -rsys center "$work/in.vif" "$work/single.vif" 1 "$images" 1 = = = 30_deg </dev/null >/dev/null
t3=$(now)
# Wall time of the whole command, and the rate its progress line reports
# (counted from the moment the workers are up).
run() {
  local start; start=$(now)
  /usr/bin/python3 -m kelo.cluster --local "$1" --chunk "$chunk" -rsys center \
    "$work/in.vif" "$work/out$1.vif" 1 "$images" 1 = = = 30_deg 2>"$work/progress$1" >/dev/null
  echo "$start $(now) $(tail -1 "$work/progress$1" | tr '\r' '\n' | tail -1 | awk '{print $4}')"
}
read -r w1s w1e r1 < <(run 1)
rm -rf "$work"/out1.vif*
read -r w2s w2e r2 < <(run 2)
/usr/bin/python3 - "$images" "$bytes" "$t0" "$t1" "$t2" "$t3" "$w1s" "$w1e" "$w2s" "$w2e" "$r1" "$r2" <<'PY'
import sys
images, size = int(sys.argv[1]), int(sys.argv[2])
t0, t1, t2, t3, w1s, w1e, w2s, w2e, r1, r2 = map(float, sys.argv[3:])
read, read_transform, whole = (t1 - t0) / images, (t2 - t1) / images, (t3 - t2) / images
mib = size / images / 2**20
print(f"image file                 {mib:8.1f} MiB")
print(f"read, one image            {read*1000:8.1f} ms")
print(f"transform, one image       {(read_transform - read)*1000:8.1f} ms")
print(f"write, one image           {(whole - read_transform)*1000:8.1f} ms")
print(f"whole run, one image       {whole*1000:8.1f} ms  ({mib / whole:.0f} MiB/s read and as much written)")
w1, w2 = w1e - w1s, w2e - w2s
print(f"kelo.cluster, 1 worker     {w1:8.2f} s wall  {r1:6.2f} images/s once the workers are up")
print(f"kelo.cluster, 2 workers    {w2:8.2f} s wall  {r2:6.2f} images/s once the workers are up")
print(f"speed-up, 2 over 1 worker  {w1 / w2:8.2f} wall  {r2 / r1:6.2f} running")
PY
