#!/usr/bin/env bash
# Extract-all of a 20,000-file package (one MSZIP cabinet of about 300 MB)
# through the engine worker, against `gcab -x` on the same cabinet.
# Usage: bench/msi/extract_all.sh BUILD_DIR [RUNS]
set -eu
build=$(cd "$1" && pwd)
runs=${2:-3}
here=$(cd "$(dirname "$0")/../.." && pwd)
work="$build/bench/msi-extract-all"
"$here/bench/msi/big_cab.sh" "$build" "$work"
cd "$work"
printf '{"op":"extract_all","path":"%s","out":"%s","transforms":[]}' \
  "$work/big-cab.msi" "$work/out-ours" > job.json
# Processor time (user + system): steadier than the wall clock on a busy machine.
TIMEFORMAT="%U %S"
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
: > ours.times
: > theirs.times
for r in $(seq "$runs"); do
  rm -rf out-ours
  { time "$build/tarnsight" --engine-worker < job.json >/dev/null 2>&1; } 2>&1 |
    awk '{ print $1 + $2 }' >> ours.times
  rm -rf out-gcab && mkdir out-gcab
  { time gcab -x -C out-gcab data.cab >/dev/null 2>&1; } 2>&1 |
    awk '{ print $1 + $2 }' >> theirs.times
done
ours=$(median < ours.times)
theirs=$(median < theirs.times)
echo "extract-all: ${ours} s; gcab -x: ${theirs} s; ratio $(echo "$ours $theirs" | awk '{ printf "%.2f", $1 / $2 }')"
