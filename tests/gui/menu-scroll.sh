#!/usr/bin/env bash
# Sets up menu-scroll.js (run by run-check inside its X server and session
# bus): 40 copies of the sample installer, which the page drops onto itself to
# open 40 tabs. The page's "wheel" lines go to the window through X.
home="${TARNSIGHT_GUI_HOME:?}"
work="$home/work"
mkdir -p "$work"
sample="$(dirname "${TARNSIGHT_EXE:?}")/../sample/tarnsight-sample-setup.exe"
for i in $(seq -w 1 40); do cp "$sample" "$work/kit-$i.exe"; done
script="$home/menu-scroll.js"
sed -e "s|@WORK@|$work|g" "$TARNSIGHT_E2E_SCRIPT" > "$script"
TARNSIGHT_E2E_SCRIPT="$script" exec "$(dirname "$0")/drive-app"
