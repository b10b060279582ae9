#!/bin/sh
# Builds a tiny tree where one family includes another, a format includes the
# report model, the shared family kit includes a family, and the engine
# includes family headers its registry header does not list (and lists one no
# file includes); check-layout must fail and name exactly these places.
set -eu
check=$1
tree=$2
rm -rf "$tree"
mkdir -p "$tree/families/inno" "$tree/families/shared" "$tree/families/msi" "$tree/formats/zip" "$tree/base" "$tree/engine/options"
printf '#include "families/msi/analyse.h"\n#include "base/source.h"\n' > "$tree/families/inno/family.cpp"
printf '#pragma once\n' > "$tree/families/msi/analyse.h"
printf '#include "base/source.h"\n\n#include "model/report.h"\n' > "$tree/formats/zip/zip.cpp"
printf '#include "model/report.h"\n#include "families/msi/analyse.h"\n' > "$tree/families/shared/kit.cpp"
cat > "$tree/engine/registry.h" <<'LIST'
// Where the engine names families:
//   engine/registry.cpp -> families/*  every family's row
//   engine/worker.cpp -> families/msi/views.h  the raw tables
//   engine/options/map.h -> families/msi/options.h  the options map
#pragma once
LIST
printf '#include "families/msi/analyse.h"\n#include "families/inno/family.h"\n' > "$tree/engine/registry.cpp"
printf '#include "families/msi/views.h"\n#include "families/msi/analyse.h"\n' > "$tree/engine/worker.cpp"
printf '#include "engine/registry.h"\n#include "families/msi/analyse.h"\n' > "$tree/engine/scan.cpp"
if out=$(python3 "$check" "$tree"); then
  echo "check-layout accepted a wrong include"; exit 1
fi
echo "$out"
echo "$out" | grep -q '^families/inno/family.cpp:1: families/inno may not include families/msi/analyse.h$'
echo "$out" | grep -q '^formats/zip/zip.cpp:3: formats/zip may not include model/report.h$'
echo "$out" | grep -q '^families/shared/kit.cpp:2: families/shared may not include families/msi/analyse.h$'
echo "$out" | grep -q '^engine/scan.cpp:2: engine may include families/msi/analyse.h only where engine/registry.h lists it$'
echo "$out" | grep -q '^engine/worker.cpp:2: engine may include families/msi/analyse.h only where engine/registry.h lists it$'
echo "$out" | grep -q '^engine/registry.h: engine/options/map.h -> families/msi/options.h is listed but not included$'
[ "$(echo "$out" | wc -l)" -eq 6 ]  # the registry and the listed header are let through
echo ok
