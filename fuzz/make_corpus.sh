#!/usr/bin/env bash
# Rebuilds the seed corpora of fuzz/corpus/ from files and texts that the
# project writes: image files written by kelo_rot in several data types,
# block compressions, framings and whole-file compressions, BSL headers as
# the tests write them, and option texts, expressions, file arguments and
# orientations as users give them. Regression inputs (every file not named seed-*) in
# the corpus directories are kept.
# usage: fuzz/make_corpus.sh [path of kelo_rot, default build/kelo_rot]
set -euo pipefail
cd "$(dirname "$0")/.."
kelo_rot=$(realpath "${1:-build/kelo_rot}")
corpus=$(pwd)/fuzz/corpus
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

for h in vif_open expression replacekey filename geometry; do
  mkdir -p "$corpus/$h"
  find "$corpus/$h" -maxdepth 1 -type f -name 'seed-*' -delete
done

# seed NAME HARNESS SELECTOR-BYTES(octal escapes) FILE: one corpus input.
seed_file() {
  { printf "$3"; cat "$4"; } >"$corpus/$2/seed-$1"
}
# seed_text NAME HARNESS PREFIX(octal escapes) TEXT
seed_text() {
  { printf "$3"; printf '%s' "$4"; } >"$corpus/$2/seed-$1"
}

# ---- Image files ---------------------------------------------------------
cd "$work"
/usr/bin/python3 "$OLDPWD/scripts/vif_sample.py" sample.vif 2 6 5 >/dev/null
run() { "$kelo_rot" "$@" </dev/null >/dev/null 2>&1; }
run -omod n -mhs 512 sample.vif plain.vif 1 2 1 = 4 4 30_deg
run -omod n -mhs 512 -type UnsignedShort sample.vif ushort.vif 1 1 1 = 3 3 90_deg
run -omod n -mhs 512 -type SignedShort sample.vif sshort.vif 1 1 1 = 3 2 1
run -omod n -mhs 512 -type DoubleValue +gblk sample.vif general.vif 1 2 1 = 3 2 1
run -omod n -mhs 512 -type SignedInteger -odum 0 sample.vif sint.vif 1 1 1 = 2 2 1
run -omod n -mhs 512 -cmpr GzipCompression -var sample.vif gzblock.vif 1 2 1 = 3 3 1
run -omod n -mhs 512 -cmpr ZCompression sample.vif zblock.vif 1 1 1 = 3 3 1
run -omod n -mhs 512 -mlw 30 sample.vif narrow.vif 1 1 1 = 2 2 1
run -omod n -mhs 512 sample.vif whole.vif.gz 1 2 1 = 3 3 1
run -omod n -mhs 512 sample.vif whole.vif.Z 1 1 1 = 3 3 1
for f in plain ushort sshort general sint gzblock zblock narrow; do
  [ -s $f.vif ] || { echo "kelo_rot did not write $f.vif" >&2; exit 1; }
  seed_file $f vif_open '\000' $f.vif
done
seed_file sample vif_open '\010' sample.vif
seed_file whole-gz vif_open '\001' whole.vif.gz
seed_file whole-Z vif_open '\003' whole.vif.Z
# Version 1 framing: no general block, blocks of any length.
printf '{\nImage = 1 ;\nSize = 5 ;\nDim_1 = 5 ;\nDataType = UnsignedByte ;\n}\n12345{\nHeaderID = EH:000002:000000:000000 ;\nImage = 2 ;\nSize = 4 ;\nDim_1 = 1 ;\n}\nabcd' >v1.vif
seed_file v1 vif_open '\000' v1.vif
# BSL: header length (2 bytes), header, binary file.
bsl() {  # name header binary-bytes
  local len=${#2}
  { printf '\002'; printf "\\$(printf %03o $((len & 255)))\\$(printf %03o $((len >> 8)))";
    printf '%s' "$2"; printf "$3"; } >"$corpus/vif_open/seed-$1"
}
bsl bsl-one "  first title
	second title
2 2 2 0 0 0 0 0 0 0
bsl.bin
" '\000\000\200\077\000\000\000\100\000\000\100\100\000\000\200\100\000\000\240\100\000\000\300\100\000\000\340\100\000\000\000\101'
bsl bsl-two "t
s
1 2 1 0 0 0 0 0 0 0
bsl.bin
2 1 2 0 0 0 0 0 0 0
bsl.bin
9 9 9 0 0 0 0 0 0 0
" '\000\000\200\077\000\000\000\100'
cd "$OLDPWD"

# ---- Expressions -----------------------------------------------------------
n=0
while IFS= read -r line; do
  seed_text $((n++)) expression '\000' "$line"
done <<'TEXTS'
0.0_deg
30_deg
2*_x+1
(round)2.5
1.5_mm+2_um
sin(30_deg)^2+cos(pi/6)**2
x>0?sqrt(x):-1
(val>0)&&(var>=0)?val/var:0
max(1,2,3)-min(4,5)
10_keV
h*c/1_Angstrom
gamma(4.5)+log10(1e3)+exp(-1)
degC2K(25)
0x1F+017%4
-(-(-1))//2
2_m/3_s
atan2(1,1)+abs(-3)+floor(2.7)+ceil(2.1)
1e-10_m
TEXTS

# ---- Key replacement -------------------------------------------------------
n=0
while IFS= read -r line; do
  seed_text $((n++)) replacekey '\041' "$line"
done <<'TEXTS'
[FNUM]
[LNUM]/[INUM]/[MNUM]
f[FNUM,0]-[FNUM,2]
[INUM,[FNUM,0]-8]
[Title,1,2]
[Title,0,0] [INUM]
2*([Dummy])
[[Name]]
[Offset_1]*1_mm+[Center_1,2]
[FNAME] [FPATH] [CYCLES]
[Expr]+[Key]
[Words,1,2]
x[NOSUCHKEY,2]y
TEXTS

# ---- File arguments ----------------------------------------------------------
n=0
while IFS= read -r line; do
  seed_text $((n++)) filename '\000\000\000\014\377' "$line"
done <<'TEXTS'
img%%%%.vif,1,10,2
run%%%/frame%%%%.vif.gz,5,5
$HOME/data/x.vif
${KELO_FUZZ_DIR}/in.vif,1,[INUM]+1
~/a.vif,-1,3
~root/b%.vif
dir.d/file
..\windows\name.vif,2*3,10
{group}$N.vif
/dev/null
./a/../b/./c.vif,1,,2
TEXTS

# ---- Orientations and geometry records ----------------------------------------
n=0
while IFS= read -r line; do
  seed_text $((n++)) geometry '\002\000\000\000\005\001' "$line"
done <<'TEXTS'
1,-2 1 1 1 1 4 3 0 0 1 1 0 0 1e-4 1e-4 2.5 1.5 0.1 0 0 0 1e-10
-2,1 1 3 1 1 8 8 0.5 -0.5 2 2 16 16 75_um 75_um 3 4 1_m 1_deg 2_deg 3_deg 1_Angstrom
5 - - - - 3 2 . . . . . . . . 1 1
2,1 2 7 2 2 2 2 0 0 1 1 0 0 1 1 0 0 1 0 0 0 1 1 1 1 0 0 0
3 1 -3 1 1 1 1
TEXTS
seed_text axes3 geometry '\003\000\000\000\015\000' '3,-1,2'
seed_text axes9 geometry '\011\377\377\377\376\000' '9,8,7,6,5,4,3,2,1'
echo "corpus: $(du -sh "$corpus" | cut -f1) in $(find "$corpus" -type f | wc -l) files"
