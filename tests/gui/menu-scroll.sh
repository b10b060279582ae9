#!/usr/bin/env bash
# Sets up menu-scroll.js (run by run-check inside Xvfb and a session bus): 40
# copies of the sample installer, which the page drops onto itself to open 40
# tabs. The page's "wheel" and "key" lines go to the window through X.
home="${TARNSIGHT_GUI_HOME:?}"
work="$home/work"
shots="$(dirname "${TARNSIGHT_EXE:?}")/../gui-shots"
mkdir -p "$work" "$shots"
# The page waits for its shots to appear: none of an earlier run may stand.
rm -f "$shots"/menu-scroll-*.png
sample="$(dirname "$TARNSIGHT_EXE")/../sample/tarnsight-sample-setup.exe"
for i in $(seq -w 1 40); do cp "$sample" "$work/kit-$i.exe"; done
script="$home/menu-scroll.js"
sed -e "s|@WORK@|$work|g" -e "s|@SHOTS@|$shots|g" "$TARNSIGHT_E2E_SCRIPT" > "$script"
TARNSIGHT_E2E_SCRIPT="$script" exec "$(dirname "$0")/drive-app"
