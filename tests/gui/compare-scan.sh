#!/usr/bin/env bash
# Sets up compare-scan.js (run by run-check inside its X server and session bus): a
# folder holding the two Demo App versions that ui.fixtures builds, and the
# CSV path the scan's export is answered with; checks the CSV afterwards.
home="$TARNSIGHT_GUI_HOME"
folder="$home/Demo Versions"
csv="$home/scan.csv"
mkdir -p "$folder"
cp "${TARNSIGHT_UI_FIXTURES:?}/files/demo.msi" "$TARNSIGHT_UI_FIXTURES/files/demo-1.3.0.msi" "$folder/" ||
  { echo "FAIL the UI fixtures are missing"; exit 1; }
script="$home/compare-scan.js"
sed -e "s|@FOLDER@|$folder|g" -e "s|@CSV@|$csv|g" "$TARNSIGHT_E2E_SCRIPT" > "$script"
TARNSIGHT_E2E_SCRIPT="$script" "$(dirname "$0")/drive-app"
code=$?
if [ -f "$csv" ]; then
  head -c 400 "$csv"; echo
  [ "$(grep -c $'\r$' "$csv")" -eq 3 ] || echo "FAIL the CSV does not hold a header and two lines ending in CR LF"
  grep -q '^Name,Type,Product,Version,' "$csv" || echo "FAIL the CSV header"
  grep -q '^demo-1.3.0.msi,' "$csv" || echo "FAIL demo-1.3.0.msi is not in the CSV"
else
  echo "FAIL no CSV was saved"
fi
exit "$code"
