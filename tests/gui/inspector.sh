#!/usr/bin/env bash
# Sets up inspector.js (run by run-check inside its X server and session bus): the
# Demo App package that ui.fixtures builds as the launch file, and an empty
# folder to extract into.
work="$TARNSIGHT_GUI_HOME/work"
mkdir -p "$work/out"
cp "${TARNSIGHT_UI_FIXTURES:?}/files/demo.msi" "$work/d.msi"
exec "$(dirname "$0")/drive-app" "$work/d.msi"
