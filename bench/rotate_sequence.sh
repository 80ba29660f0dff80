#!/usr/bin/env bash
# Rotates a sequence of 10 images of 2048 x 2048 floats (uncompressed in and
# out) with kelo_rot and prints, from the same run:
#  - the time per image divided by (the affine benchmark's time for one image
#    + the time to copy one image's file), target at most 1.5;
#  - the peak resident memory, target at most 3 float images + 32 MiB.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
images=10 dim=2048
./build/bench_sequence_files "$work/in.vif" $images $dim

start=$(date +%s.%N)
/usr/bin/time -f "%M" -o "$work/rss" ./build/kelo_rot -rsys center "$work/in.vif" "$work/out.vif" \
  1 $images 1 = = = 30_deg </dev/null >/dev/null
end=$(date +%s.%N)

# One image's file: header and data of one block.
head -c $(( $(stat -c %s "$work/in.vif") / images )) "$work/in.vif" > "$work/one.vif"
copy_start=$(date +%s.%N)
# Copied through a program's own reads and writes, as kelo_rot must do
# (cp may copy inside the kernel without touching user memory).
for i in 1 2 3 4 5; do dd if="$work/one.vif" of="$work/copy$i.vif" bs=4M status=none; done
copy_end=$(date +%s.%N)

affine_ms=$(./build/bench_affine_bench --benchmark_filter='BM_Rotate$' --benchmark_color=false 2>/dev/null \
  | sed 's/\x1b\[[0-9;]*m//g' | awk '$1 == "BM_Rotate" && $3 == "ms" {print $2}')
rss_kib=$(cat "$work/rss")
python3 - "$start" "$end" "$copy_start" "$copy_end" "$affine_ms" "$rss_kib" $images $dim <<'PY'
import sys
start, end, cstart, cend, affine_ms, rss_kib = map(float, sys.argv[1:7])
images, dim = int(sys.argv[7]), int(sys.argv[8])
per_image = (end - start) / images
copy = (cend - cstart) / 5
ratio = per_image / (affine_ms / 1000 + copy)
image_mib = dim * dim * 4 / 2**20
limit_mib = 3 * image_mib + 32
rss_mib = rss_kib / 1024
print(f"time per image          {per_image*1000:8.1f} ms")
print(f"affine, one image       {affine_ms:8.1f} ms")
print(f"copy of one image file  {copy*1000:8.1f} ms")
print(f"ratio                   {ratio:8.2f}   (target <= 1.5)  {'ok' if ratio <= 1.5 else 'MISSED'}")
print(f"peak resident memory    {rss_mib:8.1f} MiB (target <= {limit_mib:.0f} MiB)  {'ok' if rss_mib <= limit_mib else 'MISSED'}")
PY
