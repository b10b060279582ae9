#!/usr/bin/env bash
# Sets up deploy-cards.js (run by run-check inside its X server and session
# bus): the deployment fixtures' 32-bit MSI whose launch condition rules out
# 64-bit Windows, the NSIS uninstaller and the MSIX package, and, when the
# shared corpus is there, its transform with the MSI it applies to.
home="${TARNSIGHT_GUI_HOME:?}"
work="$home/work"
fixtures="${TARNSIGHT_DEPLOY_FIXTURES:?}"
corpus="${TARNSIGHT_CORPUS:-}"
mkdir -p "$work"
cp "$fixtures/x86only.msi" "$fixtures/dep-uninst.exe" "$work/"
cp "$fixtures/it’s 'x'.msix" "$work/app.msix"
msi="$corpus/msi-SmartCardReader_AKCCID-Alcor_Micro_Smart_Card_Reader_Driver.msi"
mst="$corpus/mst-SmartCardReader_AKCCID-1033.mst"
[ -f "$msi" ] && [ -f "$mst" ] || { msi=""; mst=""; }
script="$home/deploy-cards.js"
sed -e "s|@WORK@|$work|g" -e "s|@MSI@|$msi|g" -e "s|@MST@|$mst|g" "$TARNSIGHT_E2E_SCRIPT" > "$script"
TARNSIGHT_E2E_SCRIPT="$script" exec "$(dirname "$0")/drive-app"
