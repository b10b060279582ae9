#!/usr/bin/env bash
# Drives hex-changed.js (run by run-check inside its X server and session bus):
# the Demo App package is the launch file; when the page prints "swap", the
# 1.3.0 package is moved into its place.
# shellcheck source=driver-helpers.sh
source "$(dirname "$0")/driver-helpers.sh"
work="${TARNSIGHT_GUI_HOME:?}/work"
mkdir -p "$work"
files="${TARNSIGHT_UI_FIXTURES:?}/files"
cp "$files/demo.msi" "$work/d.msi"
on_line() {
  [ "$1" = "swap" ] || return 0
  cp "$files/demo-1.3.0.msi" "$work/next.msi" && mv "$work/next.msi" "$work/d.msi"
}
drive "$TARNSIGHT_EXE" "$work/d.msi"
