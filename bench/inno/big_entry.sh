#!/usr/bin/env bash
# One Inno Setup file of 2 GiB - 1 bytes (the writer's repeating pattern in an
# LZMA chunk of a few MB) through the engine worker's extract_to job, against
# innoextract on the same installer, run by run in turn; then the same
# installer with a wrong SHA-1 in the file's data entry, extracted over an
# existing file. Prints each side's median processor time and peak resident
# size, the answers, and what the refused extraction left in its folder.
# Usage: bench/inno/big_entry.sh BUILD_DIR [RUNS]
set -euo pipefail
build=$(cd "$1" && pwd)
runs=${2:-3}
work="$build/bench/inno-big-entry"
mkdir -p "$work"
cd "$work"
size=2147483647
for name in big broken; do
  [ -s $name.exe ] && continue
  extra=()
  [ $name = broken ] && extra=(--corrupt file-digest)
  "$build/tests/inno_fixture" --out $name.tmp --preset full --data-version 6.0.0 \
    --setup1 lzma1 --big-file $size "${extra[@]}"
  mv $name.tmp $name.exe
done
job() { printf '{"op":"extract_to","path":"%s","payload_id":"inno:file:0","out":"%s"}' "$work/$1" "$2"; }
job big.exe "$work/out/big.bin" > big.json
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
: > ours.times; : > ours.peaks; : > theirs.times; : > theirs.peaks
for r in $(seq "$runs"); do
  rm -rf out && mkdir out
  answer=$(/usr/bin/time -f '%U %S %M' -o usage.txt "$build/tarnsight" --engine-worker < big.json)
  read -r user sys peak < usage.txt
  echo "$user $sys" | awk '{ print $1 + $2 }' >> ours.times
  echo "$peak" >> ours.peaks
  [ "$answer" = "{\"ok\":$size}" ] || { echo "the worker answered $answer"; exit 1; }
  rm -rf out ie && mkdir ie
  /usr/bin/time -f '%U %S %M' -o usage.txt innoextract -e -s -c 0 -d ie big.exe >/dev/null
  read -r user sys peak < usage.txt
  echo "$user $sys" | awk '{ print $1 + $2 }' >> theirs.times
  echo "$peak" >> theirs.peaks
  rm -rf ie
done
ours=$(median < ours.times); theirs=$(median < theirs.times)
echo "2 GiB - 1 entry: ${ours} s, peak $(median < ours.peaks) KiB; innoextract: ${theirs} s, peak $(median < theirs.peaks) KiB; ratio $(echo "$ours $theirs" | awk '{ printf "%.2f", $1 / $2 }')"

rm -rf out && mkdir out && echo "old contents" > out/big.bin
job broken.exe "$work/out/big.bin" > broken.json
answer=$(/usr/bin/time -f '%U %S %M' -o usage.txt "$build/tarnsight" --engine-worker < broken.json)
read -r user sys peak < usage.txt
echo "wrong digest: $(echo "$user $sys" | awk '{ printf "%.2f", $1 + $2 }') s, peak ${peak} KiB: ${answer}"
echo "left in the folder: $(ls -A out | tr '\n' ' ')($(cat out/big.bin))"
rm -rf out
