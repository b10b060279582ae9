#!/usr/bin/env bash
# Drives hex-changed.js (run by run-check inside Xvfb and a session bus): the
# Demo App package is the launch file; when the page prints "swap", the 1.3.0
# package is moved into its place.
home="${TARNSIGHT_GUI_HOME:?}"
work="$home/work"
shots="$(dirname "${TARNSIGHT_EXE:?}")/../gui-shots"
mkdir -p "$work" "$shots"
# The page waits for its shots to appear: none of an earlier run may stand.
rm -f "$shots"/hex-changed.png
files="${TARNSIGHT_UI_FIXTURES:?}/files"
cp "$files/demo.msi" "$work/d.msi"
script="$home/hex-changed.js"
sed -e "s|@SHOTS@|$shots|g" "$TARNSIGHT_E2E_SCRIPT" > "$script"
TARNSIGHT_E2E_SCRIPT="$script" "$TARNSIGHT_EXE" "$work/d.msi" 2>&1 | while IFS= read -r line; do
  printf '%s\n' "$line"
  case "$line" in
    "shot "*) import -window root "$shots/.${line#shot }.png" && mv "$shots/.${line#shot }.png" "$shots/${line#shot }.png" ;;
    "swap") cp "$files/demo-1.3.0.msi" "$work/next.msi" && mv "$work/next.msi" "$work/d.msi" ;;
  esac
done
exit "${PIPESTATUS[0]}"
