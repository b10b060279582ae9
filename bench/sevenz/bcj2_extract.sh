#!/usr/bin/env bash
# One member of a BCJ2 archive of this machine's programs (7zz a -mf=BCJ2 over
# the ELF files of /usr/bin, about 390 MB unpacked, one solid folder) through
# the engine worker's extract_to job, against 7zz extracting the same member:
# the first member against `7zz x`, the last (the whole folder is decoded to
# reach it) against `7zz x -mmt=1`. With "big" as the fourth argument it also
# makes an x86 BCJ archive of more than 2 GiB of programs (/usr/bin, then
# /usr/lib) and extracts its first and last members once, with their answers.
# Prints the median wall and processor time (user + system) of each side over
# RUNS runs, their ratios and the worker's largest peak resident size; the two
# sides take turns run by run.
# Usage: bench/sevenz/bcj2_extract.sh BUILD_DIR [RUNS] [WORK_DIR] [big]
set -euo pipefail
build=$(cd "$1" && pwd)
runs=${2:-5}
work=${3:-"$build/bench/sevenz"}
mkdir -p "$work"
work=$(cd "$work" && pwd)
cd "$work"

# ELF files under $1 (paths without the leading slash, in name order) until
# $2 bytes are listed.
programs() {
  find "$1" -type f -size +0 -printf '%p\n' 2>/dev/null | LC_ALL=C sort | while read -r p; do
    head -c 4 "$p" 2>/dev/null | grep -q "ELF" && printf '%s %s\n' "$(stat -c %s "$p")" "${p#/}"
  done | awk -v cap="$2" 'total < cap { total += $1; sub(/^[0-9]+ /, ""); print }'
}

make_archive() {  # NAME FILTER LIST
  [ -s "$1" ] && return 0
  (cd / && 7zz a -t7z "-mf=$2" -mmt=4 -bd -bso0 -bsp0 "$work/$1.tmp" "@$work/$3")
  mv "$1.tmp" "$1"
}

# The index and path of the first and last file of an archive, as 7zz lists them.
members() {
  7zz l -slt "$1" | awk 'BEGIN { n = 0; i = 0 } /^----------/ { on = 1; next }
    on && /^Path = / { path = substr($0, 8); i++ }
    on && /^Attributes = / { if ($3 !~ /^D/) { files[n] = path; idx[n] = i - 1; n++ } }
    END { print idx[0], files[0]; print idx[n - 1], files[n - 1] }'
}

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# ours ARCHIVE INDEX OUT: one extract_to job; appends "wall cpu peak_kib" to ours.times.
ours() {
  rm -f "$3"
  printf '{"op":"extract_to","path":"%s","payload_id":"7z:%s","out":"%s"}' "$work/$1" "$2" "$3" > job.json
  /usr/bin/time -f '%e %U %S %M' -o usage.txt "$build/tarnsight" --engine-worker < job.json > answer.txt
  awk '{ print $1, $2 + $3, $4 }' usage.txt >> ours.times
}

# theirs ARCHIVE PATH [7zz options]: 7zz extracting one member; appends "wall cpu" to theirs.times.
theirs() {
  local archive=$1 path=$2
  shift 2
  rm -rf out7z
  /usr/bin/time -f '%e %U %S %M' -o usage.txt 7zz x -y -bd -bso0 -bsp0 -oout7z "$@" "$work/$archive" "$path"
  awk '{ print $1, $2 + $3, $4 }' usage.txt >> theirs.times
}

compare() {  # LABEL ARCHIVE INDEX PATH [7zz options]
  local label=$1 archive=$2 index=$3 path=$4
  shift 4
  : > ours.times
  : > theirs.times
  for r in $(seq "$runs"); do
    if [ $((r % 2)) = 1 ]; then
      ours "$archive" "$index" "$work/member.bin"
      theirs "$archive" "$path" "$@"
    else
      theirs "$archive" "$path" "$@"
      ours "$archive" "$index" "$work/member.bin"
    fi
  done
  cmp "$work/member.bin" "out7z/$path"
  local ow oc tw tc peak
  ow=$(awk '{ print $1 }' ours.times | median)
  oc=$(awk '{ print $2 }' ours.times | median)
  tw=$(awk '{ print $1 }' theirs.times | median)
  tc=$(awk '{ print $2 }' theirs.times | median)
  peak=$(awk '{ print $3 }' ours.times | sort -n | tail -1)
  echo "$label ($path, $(stat -c %s "$work/member.bin") bytes):" \
    "worker ${ow} s wall, ${oc} s cpu, peak $((peak / 1024)) MiB;" \
    "7zz $* ${tw} s wall, ${tc} s cpu;" \
    "ratio wall $(echo "$ow $tw" | awk '{ printf "%.2f", $1 / $2 }')," \
    "cpu $(echo "$oc $tc" | awk '{ printf "%.2f", $1 / $2 }')"
  rm -rf out7z member.bin
}

[ -s bcj2.list ] || programs /usr/bin 400000000 > bcj2.list
make_archive bcj2.7z BCJ2 bcj2.list
echo "bcj2.7z: $(stat -c %s bcj2.7z) bytes, $(7zz l bcj2.7z | tail -1)"
read -r first_index first_path last_index last_path < <(members bcj2.7z | paste -sd' ')
compare "first member" bcj2.7z "$first_index" "$first_path"
compare "first member" bcj2.7z "$first_index" "$first_path" -mmt=1
compare "last member" bcj2.7z "$last_index" "$last_path" -mmt=1

if [ "${4:-}" = big ]; then
  if [ ! -s big.list ]; then
    # Programs of 2.3 GB in all: /usr/bin first, then /usr/lib.
    programs /usr/bin 2300000000 > big.list
    used=$(cd / && tr '\n' '\0' < "$work/big.list" | xargs -0 stat -c %s | awk '{ s += $1 } END { print s }')
    programs /usr/lib $((2300000000 - used)) >> big.list
  fi
  make_archive big.7z BCJ big.list
  echo "big.7z: $(stat -c %s big.7z) bytes, $(7zz l big.7z | tail -1)"
  read -r first_index first_path last_index last_path < <(members big.7z | paste -sd' ')
  for pair in "$first_index $first_path" "$last_index $last_path"; do
    set -- $pair
    : > ours.times
    ours big.7z "$1" "$work/member.bin"
    read -r wall cpu peak < ours.times
    echo "big.7z member $1 ($2): $(cat answer.txt), ${wall} s wall, ${cpu} s cpu," \
      "peak $((peak / 1024)) MiB, bytes $(cmp -s member.bin "/$2" && echo equal || echo DIFFERENT)"
    rm -f member.bin
  done
fi
