#!/usr/bin/env bash
# Sets up transform-edits.js: the corpus' transform and the MSI it applies to
# (skipped, exit 77, when the corpus folder is not there).
corpus="${TARNSIGHT_CORPUS:?}"
msi="$corpus/msi-SmartCardReader_AKCCID-Alcor_Micro_Smart_Card_Reader_Driver.msi"
mst="$corpus/mst-SmartCardReader_AKCCID-1033.mst"
if [ ! -f "$msi" ] || [ ! -f "$mst" ]; then echo "skipped: the corpus is not at $corpus"; exit 77; fi
script="$TARNSIGHT_GUI_HOME/transform-edits.js"
sed -e "s|@MSI@|$msi|g" -e "s|@MST@|$mst|g" "$TARNSIGHT_E2E_SCRIPT" > "$script"
TARNSIGHT_E2E_SCRIPT="$script" exec "$(dirname "$0")/drive-app"
