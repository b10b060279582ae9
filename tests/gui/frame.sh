#!/usr/bin/env bash
# Sets up frame.js (run by run-check inside its X server and session bus): the
# sample installer as the launch file and the files the page drops beside it.
work="$TARNSIGHT_GUI_HOME/work"
sample="$(dirname "$TARNSIGHT_EXE")/../sample/tarnsight-sample-setup.exe"
mkdir -p "$work"
cp "$sample" "$work/"
for n in one two three; do cp "$sample" "$work/$n.exe"; done
printf 'not a package' > "$work/demo.msi"
printf 'not a transform' > "$work/custom.mst"
exec "$(dirname "$0")/drive-app" "$work/tarnsight-sample-setup.exe"
