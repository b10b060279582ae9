#!/bin/sh
# Builds a tiny tree where one family includes another, a format includes the
# report model and the shared family kit includes a family; check-layout must
# fail and name all three places.
set -eu
check=$1
tree=$2
rm -rf "$tree"
mkdir -p "$tree/families/inno" "$tree/families/shared" "$tree/families/msi" "$tree/formats/zip" "$tree/base" "$tree/engine"
printf '#include "families/msi/analyse.h"\n#include "base/source.h"\n' > "$tree/families/inno/family.cpp"
printf '#pragma once\n' > "$tree/families/msi/analyse.h"
printf '#include "base/source.h"\n\n#include "model/report.h"\n' > "$tree/formats/zip/zip.cpp"
printf '#include "families/msi/analyse.h"\n' > "$tree/engine/scan.cpp"
printf '#include "model/report.h"\n#include "families/msi/analyse.h"\n' > "$tree/families/shared/kit.cpp"
if out=$(python3 "$check" "$tree"); then
  echo "check-layout accepted a wrong include"; exit 1
fi
echo "$out" | grep -q '^families/inno/family.cpp:1: families/inno may not include families/msi/analyse.h$'
echo "$out" | grep -q '^formats/zip/zip.cpp:3: formats/zip may not include model/report.h$'
echo "$out" | grep -q '^families/shared/kit.cpp:2: families/shared may not include families/msi/analyse.h$'
[ "$(echo "$out" | wc -l)" -eq 3 ]  # engine may name families
echo ok
