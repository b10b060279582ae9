#!/usr/bin/env bash
# Makes the 20,000-file package of the MSI benchmarks (one MSZIP cabinet of
# about 300 MB, data.cab beside it) in the folder given, the first time only.
# Usage: bench/msi/big_cab.sh BUILD_DIR FOLDER
set -eu
build=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")/../.." && pwd)
mkdir -p "$2"
cd "$2"
[ -s big-cab.msi ] && exit 0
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
