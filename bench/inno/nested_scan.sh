#!/usr/bin/env bash
# The folder-scan row of the Inno Setup writer's "many" preset (0.2 MB: 300
# embedded MSI names among 6,000 files in one solid chunk, each read by the
# nested scan) against the report of the same file, run by run in turn.
# Usage: bench/inno/nested_scan.sh BUILD_DIR [RUNS]
set -euo pipefail
build=$(cd "$1" && pwd)
runs=${2:-5}
work="$build/bench/inno-nested-scan"
mkdir -p "$work"
cd "$work"
[ -s many.exe ] || "$build/tests/inno_fixture" --out many.exe --preset many
printf '{"op":"scan_file","path":"%s","check_signature":false}' "$work/many.exe" > scan.json
printf '{"op":"inspect","path":"%s","transforms":[]}' "$work/many.exe" > inspect.json
TIMEFORMAT="%U %S %R"
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
: > scan.cpu; : > scan.wall; : > inspect.cpu; : > inspect.wall
for r in $(seq "$runs"); do
  for side in scan inspect; do
    { time "$build/tarnsight" --engine-worker < $side.json > $side.reply 2>/dev/null; } 2> t.txt
    awk '{ print $1 + $2 }' t.txt >> $side.cpu
    awk '{ print $3 }' t.txt >> $side.wall
  done
done
grep -o '"embeddedMsis":[0-9]*,"embeddedUnread":[0-9]*,"embeddedUnreadWhy":"[^"]*"' scan.reply
s=$(median < scan.cpu); i=$(median < inspect.cpu)
sw=$(median < scan.wall); iw=$(median < inspect.wall)
echo "scan_file: ${s} s processor, ${sw} s wall; inspect: ${i} s processor, ${iw} s wall;" \
  "ratio $(echo "$s $i" | awk '{ printf "%.2f", $1 / $2 }') processor," \
  "$(echo "$sw $iw" | awk '{ printf "%.2f", $1 / $2 }') wall"
