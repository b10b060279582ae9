#!/usr/bin/env bash
# The report of a 200 MB solid makensis installer whose uninstaller item comes
# last (the report decodes the whole stream to reach it), through the engine
# worker, against `xz --format=lzma -dc` on the same raw LZMA stream.
# Usage: bench/nsis/solid_report.sh BUILD_DIR [RUNS]
set -euo pipefail
build=$(cd "$1" && pwd)
runs=${2:-3}
here=$(cd "$(dirname "$0")/../.." && pwd)
work="$build/bench/nsis-solid-report"
mkdir -p "$work"
cd "$work"
if [ ! -s solid.exe ]; then
  openssl rand -out rand.bin 40000000
  { yes "The quick brown fox jumps over the lazy dog, again and again." || true; } | head -c 160000000 > text.txt
  cp "$here/tests/fixtures/nsis/perf.nsi" perf.nsi
  makensis -V1 "-DOUT=$work/solid.tmp" perf.nsi >/dev/null
  mv solid.tmp solid.exe
  rm -f rand.bin text.txt
fi
# The raw stream in the .lzma form: its 5 property bytes, an unknown size,
# then the coded bytes that follow the FirstHeader.
python3 - <<'PY'
data = open("solid.exe", "rb").read()
first = data.find(b"\xef\xbe\xad\xdeNullsoftInst") - 4
start = first + 28
open("raw.lzma", "wb").write(data[start:start + 5] + b"\xff" * 8 + data[start + 5:])
PY
printf '{"op":"inspect","path":"%s","transforms":[]}' "$work/solid.exe" > job.json
TIMEFORMAT="%U %S"
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
# The two sides take turns, so a machine that slows down or speeds up during
# the runs weighs on both alike. makensis writes no end marker, so xz ends on
# "Unexpected end of input" after decoding everything.
: > ours.times
: > theirs.times
for r in $(seq "$runs"); do
  { time "$build/tarnsight" --engine-worker < job.json >/dev/null 2>&1; } 2>&1 |
    awk '{ print $1 + $2 }' >> ours.times
  { time xz --format=lzma -dc raw.lzma >/dev/null 2>&1 || true; } 2>&1 |
    awk '{ print $1 + $2 }' >> theirs.times
done
ours=$(median < ours.times)
theirs=$(median < theirs.times)
echo "solid report: ${ours} s; xz raw stream: ${theirs} s; ratio $(echo "$ours $theirs" | awk '{ printf "%.2f", $1 / $2 }')"
