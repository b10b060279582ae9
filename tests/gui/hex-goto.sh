#!/usr/bin/env bash
# Sets up hex-goto.js (run by run-check inside its X server and session bus): a
# sparse file of 150,000,000 bytes, zeros but for marked runs at 85,000,000
# and in the last ten bytes, is the launch file.
file="${TARNSIGHT_GUI_HOME:?}/large.bin"
truncate -s 150000000 "$file"
printf 'EIGHTY-FIVE MB!!' | dd of="$file" bs=1 seek=85000000 conv=notrunc status=none
printf 'LAST-TEN!!' | dd of="$file" bs=1 seek=149999990 conv=notrunc status=none
exec "$(dirname "$0")/drive-app" "$file"
