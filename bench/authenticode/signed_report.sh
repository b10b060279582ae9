#!/usr/bin/env bash
# The worker's scan of a signed MSI (the corpus' 2.9 MB package, SHA-1
# Authenticode with a countersignature) with the signature check and without
# it ("check_signature":false), run by run in turn so that a busy machine
# weighs on both sides alike. Prints the median processor time (user +
# system) and wall time of each side and their ratios; the check runs on its
# own thread beside the MSI reader, so the wall ratio is the lower one.
# Usage: bench/authenticode/signed_report.sh BUILD_DIR [RUNS] [FILE]
set -euo pipefail
build=$(cd "$1" && pwd)
runs=${2:-50}
here=$(cd "$(dirname "$0")/../.." && pwd)
file=${3:-$here/../shared/corpus/msi-lessmsi-putty-0.68-installer.msi}
[ -s "$file" ] || { echo "no such file: $file" >&2; exit 1; }
python3 - "$build/tarnsight" "$file" "$runs" <<'PY'
import json, os, resource, statistics, subprocess, sys, time
worker, path, runs = sys.argv[1], sys.argv[2], int(sys.argv[3])
jobs = {side: json.dumps({"op": "scan_file", "path": path, "check_signature": side == "signed"}).encode()
        for side in ("signed", "unsigned")}
cpu = {side: [] for side in jobs}
wall = {side: [] for side in jobs}
def once(side):
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.perf_counter()
    out = subprocess.run([worker, "--engine-worker"], input=jobs[side], capture_output=True, check=True).stdout
    wall[side].append(time.perf_counter() - start)
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu[side].append(after.ru_utime - before.ru_utime + after.ru_stime - before.ru_stime)
    return json.loads(out)
# One untimed run each warms the page cache and checks that the check ran.
if "signature" not in once("signed")["ok"] or "signature" in once("unsigned")["ok"]:
    sys.exit("the worker did not answer as expected")
for side in jobs:
    cpu[side].clear()
    wall[side].clear()
for r in range(runs):
    for side in (("signed", "unsigned") if r % 2 == 0 else ("unsigned", "signed")):
        once(side)
ms = lambda xs: statistics.median(xs) * 1000
for what, table in (("processor", cpu), ("wall", wall)):
    s, u = ms(table["signed"]), ms(table["unsigned"])
    print(f"{what}: signed {s:.2f} ms; unsigned {u:.2f} ms; ratio {s / u:.2f}")
PY
