#!/usr/bin/env bash
# Sets up hex-goto.js (run by run-check inside Xvfb and a session bus): a
# sparse file of 150,000,000 bytes, zeros but for marked runs at 85,000,000
# and in the last ten bytes, is the launch file.
home="${TARNSIGHT_GUI_HOME:?}"
file="$home/large.bin"
truncate -s 150000000 "$file"
printf 'EIGHTY-FIVE MB!!' | dd of="$file" bs=1 seek=85000000 conv=notrunc status=none
printf 'LAST-TEN!!' | dd of="$file" bs=1 seek=149999990 conv=notrunc status=none
shots="$(dirname "${TARNSIGHT_EXE:?}")/../gui-shots"
mkdir -p "$shots"
# The page waits for its shots to appear: none of an earlier run may stand.
rm -f "$shots"/hex-goto.png
script="$home/hex-goto.js"
sed -e "s|@SHOTS@|$shots|g" "$TARNSIGHT_E2E_SCRIPT" > "$script"
TARNSIGHT_E2E_SCRIPT="$script" exec "$(dirname "$0")/drive-app" "$file"
