#!/usr/bin/env bash
# Each real installer's report (the worker's "inspect" job) beside the listing
# of the same file by the tool a packager would otherwise use: innoextract -l
# for Inno Setup, 7zz l for NSIS (and 7zz t for a solid NSIS file, which
# decodes its whole stream as the report does), msiinfo suminfo + msiinfo
# tables for Windows Installer files, 7zz l for MSIX/AppX, WiX Burn and 7z
# files; and the report of a 5-byte text file beside cat of it, the floor of
# every small file's ratio.
#
# The two sides take turns run by run (one starts the odd runs, the other the
# even ones); the ratio of each pair is taken, and a file's ratio is the
# median of its pairs. A family's figure is the geometric mean of its files'
# ratios. Wall and processor (user + system) time are both given; a peer that
# fails on a file (exit code not 0) is shown but left out of the means.
#
# Usage: bench/reports_vs_peers.sh TARNSIGHT_BINARY [RUNS] [CORPUS_DIR] [FAMILY]
# FAMILY (for example NSIS, or "MSI,Inno") keeps only those families' files;
# an empty CORPUS_DIR means the shared corpus. Pin it to two quiet cores for
# steady figures, for example
#   taskset -c 2,3 bench/reports_vs_peers.sh build/tarnsight 31
#   taskset -c 2,3 bench/reports_vs_peers.sh build/tarnsight 11 "" NSIS
set -euo pipefail
binary=$(realpath "$1")
runs=${2:-21}
here=$(cd "$(dirname "$0")/.." && pwd)
corpus=${3:-}
corpus=$(realpath "${corpus:-$here/../shared/corpus}")
only=${4:-}
[ -x "$binary" ] || { echo "not an executable: $binary" >&2; exit 1; }
[ -d "$corpus" ] || { echo "no such folder: $corpus" >&2; exit 1; }
for tool in innoextract 7zz msiinfo; do
  command -v "$tool" >/dev/null || { echo "$tool is missing (scripts/setup installs it)" >&2; exit 1; }
done
python3 - "$binary" "$runs" "$corpus" "$only" <<'PY'
import json, math, os, statistics, subprocess, sys, tempfile, time

binary, runs, corpus = sys.argv[1], int(sys.argv[2]), sys.argv[3]
only = {f.strip().lower() for f in sys.argv[4].split(",") if f.strip()}
work = tempfile.mkdtemp(prefix="reports-vs-peers-")
null = os.open(os.devnull, os.O_RDWR)

def job_file(path):
    name = os.path.join(work, f"job-{len(os.listdir(work))}.json")
    with open(name, "w") as f:
        json.dump({"op": "inspect", "path": path, "transforms": []}, f)
    return name

def run(argv, stdin_path=None):
    """Wall and processor milliseconds of one process, and its exit code."""
    fd = os.open(stdin_path, os.O_RDONLY) if stdin_path else null
    actions = [(os.POSIX_SPAWN_DUP2, fd, 0), (os.POSIX_SPAWN_DUP2, null, 1),
               (os.POSIX_SPAWN_DUP2, null, 2)]
    start = time.perf_counter_ns()
    pid = os.posix_spawnp(argv[0], argv, os.environ, file_actions=actions)
    _, status, usage = os.wait4(pid, 0)
    wall = (time.perf_counter_ns() - start) / 1e6
    if stdin_path:
        os.close(fd)
    return wall, (usage.ru_utime + usage.ru_stime) * 1e3, os.waitstatus_to_exitcode(status)

def side(commands):
    """A side is one or more processes run one after the other."""
    wall = cpu = 0.0
    code = 0
    for argv, stdin_path in commands:
        w, c, e = run(argv, stdin_path)
        wall, cpu, code = wall + w, cpu + c, code or e
    return wall, cpu, code

def pair(ours, peer):
    side(ours), side(peer)  # one untimed turn each fills the page cache
    rows = []
    for r in range(runs):
        if r % 2 == 0:
            a, b = side(ours), side(peer)
        else:
            b, a = side(peer), side(ours)
        rows.append((a, b))
    med = lambda xs: statistics.median(xs)
    return {
        "ours": med([a[0] for a, _ in rows]), "peer": med([b[0] for _, b in rows]),
        "wall": med([a[0] / b[0] for a, b in rows]), "cpu": med([a[1] / max(b[1], 1e-3) for a, b in rows]),
        "peer_code": rows[-1][1][2],
    }

def kind_of(path):
    out = subprocess.run([binary, "--engine-worker"], input=json.dumps(
        {"op": "inspect", "path": path, "transforms": []}).encode(), capture_output=True).stdout
    try:
        return json.loads(out)["ok"]["kind"]["id"]
    except (ValueError, KeyError, TypeError):
        return None

def solid_nsis(path):
    out = subprocess.run(["7zz", "l", "-slt", path], capture_output=True, text=True).stdout
    return any(line.strip() == "Solid = +" for line in out.splitlines())

# The report's kind id decides the family and so the peer.
FAMILIES = {"inno": "Inno", "nsis": "NSIS", "msi": "MSI", "msm": "MSI", "msp": "MSI", "mst": "MSI",
            "msix": "MSIX", "burn": "Burn", "7z": "7z/SFX", "7z-sfx": "7z/SFX"}

def listing(family, path):
    if family == "Inno":
        return "innoextract -l", [(["innoextract", "-l", path], None)]
    if family == "MSI":
        return "msiinfo suminfo + tables", [(["msiinfo", "suminfo", path], None),
                                            (["msiinfo", "tables", path], None)]
    return "7zz l", [(["7zz", "l", path], None)]

results = []  # (family, file, peer, figures)
tiny = os.path.join(work, "tiny.txt")
with open(tiny, "w") as f:
    f.write("hello")
results.append(("tiny", "5-byte text file", "cat",
                 pair([([binary, "--engine-worker"], job_file(tiny))], [(["cat", tiny], None)])))
skipped = []
for name in sorted(os.listdir(corpus)):
    path = os.path.join(corpus, name)
    if name == "README.md" or not os.path.isfile(path):
        continue
    family = FAMILIES.get(kind_of(path))
    if family is None:
        skipped.append(name)
        continue
    if only and family.lower() not in only:
        continue
    ours = [([binary, "--engine-worker"], job_file(path))]
    peer_name, peer = listing(family, path)
    results.append((family, name, peer_name, pair(ours, peer)))
    if family == "NSIS" and solid_nsis(path):
        results.append(("solid NSIS", name, "7zz t", pair(ours, [(["7zz", "t", path], None)])))

print(f"{binary}: {runs} pairs per file, load average {os.getloadavg()[0]:.2f}")
print()
print("| family | file | peer | ours ms | peer ms | ratio (wall) | ratio (processor) |")
print("|---|---|---|---:|---:|---:|---:|")
for family, name, peer_name, r in results:
    failed = f" (peer exit {r['peer_code']})" if r["peer_code"] else ""
    print(f"| {family} | {name} | {peer_name}{failed} | {r['ours']:.2f} | {r['peer']:.2f} | "
          f"{r['wall']:.2f} | {r['cpu']:.2f} |")
print()
print("| family | files | geomean (wall) | geomean (processor) | highest (wall) |")
print("|---|---:|---:|---:|---:|")
geo = lambda xs: math.exp(sum(math.log(x) for x in xs) / len(xs))
families = []
for family, *_ in results:
    if family not in families:
        families.append(family)
for family in families:
    rows = [r for f, _, _, r in results if f == family and not r["peer_code"]]
    if not rows:
        continue
    print(f"| {family} | {len(rows)} | {geo([r['wall'] for r in rows]):.2f} | "
          f"{geo([r['cpu'] for r in rows]):.2f} | {max(r['wall'] for r in rows):.2f} |")
if skipped:
    print()
    print("No peer listing for: " + ", ".join(skipped))
PY
