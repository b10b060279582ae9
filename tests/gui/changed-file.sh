#!/usr/bin/env bash
# Drives changed-file.js (run by run-check inside Xvfb and a session bus): the
# Demo App package as the launch file; when the page prints "swap", the Demo
# App 1.3.0 package is moved into its place, and the line "swapped" follows.
work="$TARNSIGHT_GUI_HOME/work"
shots="$(dirname "$TARNSIGHT_EXE")/../gui-shots"
mkdir -p "$work" "$shots"
files="${TARNSIGHT_UI_FIXTURES:?}/files"
cp "$files/demo.msi" "$work/d.msi"
"$TARNSIGHT_EXE" "$work/d.msi" 2>&1 | while IFS= read -r line; do
  printf '%s\n' "$line"
  case "$line" in
    "shot "*) import -window root "$shots/${line#shot }.png" ;;
    "swap")
      cp "$files/demo-1.3.0.msi" "$work/next.msi" && mv "$work/next.msi" "$work/d.msi" &&
        echo "swapped" ;;
  esac
done
exit "${PIPESTATUS[0]}"
