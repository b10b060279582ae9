#!/bin/sh
# The Intune JSON the deploy card copies, built by the page's own module from
# the engine's reports of real packages, checked with jq: a 32-bit MSI whose
# launch condition rules out 64-bit Windows applies to x86 only, an NSIS
# uninstaller offers its silent uninstall and no install command, and an MSIX
# package takes its name and publisher from its manifest and is owed no
# detection rule.
# Usage: intune-json.sh DEPLOY_FIXTURES TARNSIGHT_EXE UI_DIR
set -eu
fixtures=$1 tarnsight=$2 ui=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$ui/node_modules/.bin/esbuild" "$ui/src/report/intune.ts" --bundle --format=esm \
  --platform=node --outfile="$work/intune.mjs" --log-level=warning
cat > "$work/app.mjs" <<'JS'
import { readFileSync } from 'node:fs';
import { buildIntuneApp, intuneGaps } from './intune.mjs';
const report = JSON.parse(readFileSync(0, 'utf8'));
const app = buildIntuneApp(report);
process.stdout.write(JSON.stringify({ app, gaps: app ? intuneGaps(app, report) : null }));
JS
failed=0
# FILE JQ-TEST: the app JSON of FILE's report, which the test must hold of.
check() {
  reply=$(jq -n --arg p "$fixtures/$1" '{op: "inspect", path: $p, transforms: []}' |
    "$tarnsight" --engine-worker)
  printf '%s' "$reply" | jq '.ok' > "$work/report.json"
  node "$work/app.mjs" < "$work/report.json" > "$work/out.json"
  if jq -e "$2" "$work/out.json" > /dev/null; then
    echo "ok: $1"
  else
    echo "FAIL: $1 does not hold: $2"
    jq . "$work/out.json"
    failed=1
  fi
}
check x86only.msi '.app.applicableArchitectures == "x86" and .app.displayName == "Demo App"
  and (.app.rules | map(select(.ruleType == "detection")) | length) == 1'
check dep-uninst.exe '(.app | has("installCommandLine") | not)
  and .app.uninstallCommandLine == "dep-uninst.exe /S"'
check "it’s 'x'.msix" '.app.displayName == "Demo Deploy" and .app.publisher == "Demo"
  and (.gaps | index("a detection rule") | not) and (.gaps | index("a publisher") | not)'
exit $failed
