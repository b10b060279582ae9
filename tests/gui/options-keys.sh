#!/usr/bin/env bash
# Sets up options-keys.js (run by run-check inside its X server and session
# bus): the Demo App package that ui.fixtures builds as the launch file; its
# ENABLETELEMETRY property has a default that nothing reads.
work="$TARNSIGHT_GUI_HOME/work"
mkdir -p "$work"
cp "${TARNSIGHT_UI_FIXTURES:?}/files/demo.msi" "$work/d.msi"
exec "$(dirname "$0")/drive-app" "$work/d.msi"
