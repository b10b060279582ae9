#!/usr/bin/env bash
# Drives tools.js (run by run-check inside its X server and session bus): the
# sample installer as the launch file; checks the hashes against sha256sum and
# sha1sum, the review sheet the page saves and prints, and the desktop entries
# the Settings dialog writes.
# shellcheck source=driver-helpers.sh
source "$(dirname "$0")/driver-helpers.sh"
home="$TARNSIGHT_GUI_HOME"
work="$home/work"
mkdir -p "$work"
cp "$(dirname "$TARNSIGHT_EXE")/../sample/tarnsight-sample-setup.exe" "$work/"
file="$work/tarnsight-sample-setup.exe"
sheet="$work/tarnsight-sample-setup - review sheet.html"
script="$home/tools.js"
sed -e "s|@SHEET@|$sheet|g" "$TARNSIGHT_E2E_SCRIPT" > "$script"
export TARNSIGHT_E2E_SCRIPT="$script"
entries() {
  n=$(find "$XDG_DATA_HOME/applications" -name 'tarnsight-inspect-*.desktop' 2> /dev/null | wc -l)
  [ "$n" -eq 9 ]
}
on_line() {
  case "$1" in
    "hash-expect "*)
      want="$(sha256sum "$file" | cut -d' ' -f1) $(sha1sum "$file" | cut -d' ' -f1)"
      [ "${1#hash-expect }" = "$want" ] || echo "FAIL the hashes differ from sha256sum and sha1sum: $want" ;;
    "e2e-print")
      touch "$home/printed"
      ack print ;;
    "sheet-expect")
      sum="$(sha256sum "$file" | cut -d' ' -f1)"
      grep -q "<tr><th>SHA-256</th><td><code>$sum</code></td></tr>" "$sheet" 2>/dev/null ||
        echo "FAIL the saved review sheet does not hold the file's SHA-256"
      grep -q '^<!doctype html><html lang="en"><head><meta charset="utf-8"><title>Review: ' "$sheet" ||
        echo "FAIL the saved review sheet does not begin as a sheet" ;;
    "entries-expect")
      n=0
      poll "$gui_wait" entries
      echo "desktop entries: $n"
      [ "$n" -eq 9 ] || echo "FAIL the right-click entry wrote $n desktop entries"
      ack entries ;;
  esac
}
drive "$TARNSIGHT_EXE" "$file"
code=$?
[ -f "$home/printed" ] || echo "FAIL the review sheet's Print never reached the print signal"
exit "$code"
