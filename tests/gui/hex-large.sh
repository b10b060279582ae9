#!/usr/bin/env bash
# Sets up hex-large.js: a sparse file of 150,000,000 bytes (zeros but for two
# marked runs, one at 85,000,000 and the last ten bytes) is the launch file.
# The page prints "pixels NAME X Y W H" for the bytes of the rows it went to;
# after the run each of those screen areas of the shot must hold drawn text,
# not a blank grid.
home="${TARNSIGHT_GUI_HOME:?}"
file="$home/large.bin"
truncate -s 150000000 "$file"
printf 'EIGHTY-FIVE MB!!' | dd of="$file" bs=1 seek=85000000 conv=notrunc status=none
printf 'LAST-TEN!!' | dd of="$file" bs=1 seek=149999990 conv=notrunc status=none
[ "$(stat -c %s "$file")" -eq 150000000 ] || { echo "FAIL the large file is not 150,000,000 bytes"; exit 1; }
shots="$(dirname "${TARNSIGHT_EXE:?}")/../gui-shots"
rm -f "$shots"/hex-large-*.png
out="$home/hex-large.out"
"$(dirname "$0")/drive-app" "$file" | tee "$out"
code=${PIPESTATUS[0]}
while read -r _ name x y w h; do
  colours=$(convert "$shots/$name.png" -crop "${w}x${h}+${x}+${y}" +repage -format '%k' info:)
  echo "pixels $name: ${colours:-no} colours in ${w}x${h}+${x}+${y}"
  [ "${colours:-0}" -gt 8 ] || echo "FAIL the bytes of $name are not drawn (the area is blank)"
done < <(grep '^pixels ' "$out")
grep -q '^pixels ' "$out" || echo "FAIL no drawn area was checked"
exit "$code"
