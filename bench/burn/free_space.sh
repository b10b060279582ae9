#!/usr/bin/env bash
# A 2 GiB payload asked into a folder on a disk with 300 MB (a tmpfs mounted
# for the run, so it needs root): the package of a WiX Burn bundle
# (2,147,450,880 zeros in an MSZIP cabinet of a few MB), and the 2 GiB - 1
# file of bench/inno/big_entry.sh's installer when that has been made. Each is
# asked for in turn into the small disk and into a folder with room. Prints
# each answer, its wall and processor time, the worker's peak and what the
# small disk holds afterwards.
# Usage: bench/burn/free_space.sh BUILD_DIR [RUNS]
set -euo pipefail
build=$(cd "$1" && pwd)
runs=${2:-1}
here=$(cd "$(dirname "$0")/../.." && pwd)
work="$build/bench/burn-free-space"
mkdir -p "$work/small" "$work/roomy"
cd "$work"
[ -s big-bundle.exe ] || python3 "$here/bench/burn/big_bundle.py" big-bundle.exe 2147450880
mount -t tmpfs -o size=300m tmpfs "$work/small"
trap 'umount "$work/small"' EXIT
run() {  # LABEL FILE ID FOLDER
  printf '{"op":"extract_to","path":"%s","payload_id":"%s","out":"%s"}' "$2" "$3" "$4/payload.bin" > job.json
  local answer
  answer=$(/usr/bin/time -f '%e %U %S %M' -o usage.txt "$build/tarnsight" --engine-worker < job.json)
  read -r wall user sys peak < usage.txt
  echo "$1 into $(basename "$4"): ${wall} s wall, $(echo "$user $sys" | awk '{ printf "%.2f", $1 + $2 }') s processor, peak ${peak} KiB: ${answer}"
  rm -f "$4/payload.bin"
}
cases=("burn $work/big-bundle.exe burn:c1:a0")
inno="$build/bench/inno-big-entry/big.exe"
[ -s "$inno" ] && cases+=("inno $inno inno:file:0")
for r in $(seq "$runs"); do
  for c in "${cases[@]}"; do
    set -- $c
    run "$1" "$2" "$3" "$work/small"
    echo "  the small disk holds: [$(ls -A "$work/small" | tr '\n' ' ')], $(df --output=used -B1 "$work/small" | tail -1) bytes used"
    run "$1" "$2" "$3" "$work/roomy"
  done
done
