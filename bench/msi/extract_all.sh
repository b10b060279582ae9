#!/usr/bin/env bash
# Extract-all of a 20,000-file package (one MSZIP cabinet of about 300 MB)
# through the engine worker, against `gcab -x` on the same cabinet.
# Usage: bench/msi/extract_all.sh BUILD_DIR [RUNS]
set -eu
build=$(cd "$1" && pwd)
runs=${2:-3}
here=$(cd "$(dirname "$0")/../.." && pwd)
work="$build/bench/msi-extract-all"
mkdir -p "$work"
cd "$work"
if [ ! -s big-cab.msi ]; then
  [ -s "$build/tests/fixtures/msi/demo.msi" ] ||
    sh "$here/tests/fixtures/msi/make-fixtures.sh" "$build/tests/fixtures/msi" >/dev/null
  rm -rf files && mkdir files
  python3 - <<'PY'
import random
random.seed(7)
words = [("w%d" % i).encode() for i in range(4000)]
for i in range(1, 20001):
    size = random.randint(2000, 28000)
    out = bytearray()
    while len(out) < size:
        out += random.choice(words) + b" "
        if random.random() < 0.02:
            out += random.randbytes(64)
    open("files/f%d" % i, "wb").write(out[:size])
PY
  (cd files && ls | sort -t f -k2 -n | xargs gcab -c -z ../data.cab)
  printf 'File\tComponent_\tFileName\tFileSize\tVersion\tLanguage\tAttributes\tSequence\r\n' > File.idt
  printf 's72\ts72\tl255\ti4\tS72\tS20\tI2\ti4\r\n' >> File.idt
  printf 'File\tFile\r\n' >> File.idt
  i=1
  for f in $(cd files && ls | sort -t f -k2 -n); do
    printf '%s\tMainComp\t%s.txt\t%s\t\t\t512\t%s\r\n' "$f" "$f" "$(stat -c %s "files/$f")" "$i"
    i=$((i + 1))
  done >> File.idt
  printf 'DiskId\tLastSequence\tDiskPrompt\tCabinet\tVolumeLabel\tSource\r\n' > Media.idt
  printf 'i2\ti4\tL64\tS255\tS32\tS72\r\nMedia\tDiskId\r\n1\t20000\t\t#data.cab\t\t\r\n' >> Media.idt
  cp "$build/tests/fixtures/msi/demo.msi" big-cab.tmp
  msibuild big-cab.tmp -i File.idt
  msibuild big-cab.tmp -i Media.idt
  msibuild big-cab.tmp -a data.cab data.cab
  mv big-cab.tmp big-cab.msi
fi
printf '{"op":"extract_all","path":"%s","out":"%s","transforms":[]}' \
  "$work/big-cab.msi" "$work/out-ours" > job.json
# Processor time (user + system): steadier than the wall clock on a busy machine.
TIMEFORMAT="%U %S"
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
ours=$(for r in $(seq "$runs"); do
  rm -rf out-ours
  { time "$build/tarnsight" --engine-worker < job.json >/dev/null 2>&1; } 2>&1 | awk '{ print $1 + $2 }'
done | median)
theirs=$(for r in $(seq "$runs"); do
  rm -rf out-gcab && mkdir out-gcab
  { time gcab -x -C out-gcab data.cab >/dev/null 2>&1; } 2>&1 | awk '{ print $1 + $2 }'
done | median)
echo "extract-all: ${ours} s; gcab -x: ${theirs} s; ratio $(echo "$ours $theirs" | awk '{ printf "%.2f", $1 / $2 }')"
