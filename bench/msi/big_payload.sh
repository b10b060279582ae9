#!/usr/bin/env bash
# Extracts one 2 GiB file (2,147,450,880 zeros: the 65,535 full 32 KiB blocks
# that one cabinet folder can hold, in an MSZIP cabinet of about 3.5 MB) out of
# a package through the engine worker's extract_to job, and asks a second
# package for a file of exactly 2 GiB, one byte over the payload limit. Prints each
# answer, its processor time and the worker's peak resident size.
# Usage: bench/msi/big_payload.sh BUILD_DIR
set -eu
build=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")/../.." && pwd)
work="$build/bench/msi-big-payload"
mkdir -p "$work"
cd "$work"
[ -s "$build/tests/fixtures/msi/demo.msi" ] ||
  sh "$here/tests/fixtures/msi/make-fixtures.sh" "$build/tests/fixtures/msi" >/dev/null
# package NAME SIZE: one file "big" of SIZE zeros, made once.
package() {
  [ -s "$1.msi" ] && return 0
  rm -f big.bin && truncate -s "$2" big.bin
  gcab -c -z "$1.cab" big.bin
  rm -f big.bin
  printf 'File\tComponent_\tFileName\tFileSize\tVersion\tLanguage\tAttributes\tSequence\r\n' > File.idt
  printf 's72\ts72\tl255\ti4\tS72\tS20\tI2\ti4\r\nFile\tFile\r\n' >> File.idt
  printf 'big.bin\tMainComp\tbig.bin\t1\t\t\t512\t1\r\n' >> File.idt
  printf 'DiskId\tLastSequence\tDiskPrompt\tCabinet\tVolumeLabel\tSource\r\n' > Media.idt
  printf 'i2\ti4\tL64\tS255\tS32\tS72\r\nMedia\tDiskId\r\n1\t1\t\t#data.cab\t\t\r\n' >> Media.idt
  cp "$build/tests/fixtures/msi/demo.msi" "$1.tmp"
  msibuild "$1.tmp" -i File.idt
  msibuild "$1.tmp" -i Media.idt
  msibuild "$1.tmp" -a data.cab "$1.cab"
  mv "$1.tmp" "$1.msi"
  rm -f "$1.cab" File.idt Media.idt
}
package largest 2147450880
package over 2147483648
for name in largest over; do
  rm -f out.bin
  printf '{"op":"extract_to","path":"%s","payload_id":"msi-file:big.bin","out":"%s"}' \
    "$work/$name.msi" "$work/out.bin" > job.json
  answer=$(/usr/bin/time -f '%U %S %M' -o usage.txt "$build/tarnsight" --engine-worker < job.json)
  read -r user sys peak < usage.txt
  size=$( [ -e out.bin ] && stat -c %s out.bin || echo none)
  echo "$name: $(echo "$user $sys" | awk '{ printf "%.2f", $1 + $2 }') s, peak ${peak} KiB, file ${size}: ${answer}"
  rm -f out.bin
done
