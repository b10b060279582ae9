#!/usr/bin/env bash
# What the desktop side adds to an inspect job: the report of the 20,000-file
# package of the MSI benchmarks through the runner (`tarnsight-test --run-job`:
# start the worker, read its reply, write the answer) against the worker alone
# (`tarnsight-test --engine-worker`). The two sides alternate run by run, so a
# busy moment of the machine falls on both.
# Usage: bench/msi/inspect_runner.sh BUILD_DIR [RUNS]
set -euo pipefail
build=$(cd "$1" && pwd)
runs=${2:-15}
here=$(cd "$(dirname "$0")/../.." && pwd)
work="$build/bench/msi-extract-all"
"$here/bench/msi/big_cab.sh" "$build" "$work"
cd "$work"
program="$build/tests/tarnsight-test"
printf '{"op":"inspect","path":"%s","transforms":[]}' "$work/big-cab.msi" > inspect-job.json
job=$(cat inspect-job.json)
# Wall clock, and processor time (user + system, the worker's included: the
# runner waits for it) in milliseconds.
TIMEFORMAT="%R %U %S"
measure() { { time "$@" >/dev/null 2>&1; } 2>&1 | awk '{ printf "%.0f %.0f\n", $1 * 1000, ($2 + $3) * 1000 }'; }
: > worker.times
: > runner.times
for r in $(seq "$runs"); do
  measure "$program" --engine-worker < inspect-job.json >> worker.times
  measure "$program" --run-job "$job" >> runner.times
done
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
for column in 1 2; do
  name=$([ "$column" = 1 ] && echo "wall clock" || echo "processor time")
  w=$(awk -v c="$column" '{ print $c }' worker.times | median)
  j=$(awk -v c="$column" '{ print $c }' runner.times | median)
  d=$(paste worker.times runner.times | awk -v c="$column" '{ print $(c + 2) - $c }' | median)
  echo "inspect, $name (median of $runs): worker alone ${w} ms; through the runner ${j} ms;" \
    "difference $((j - w)) ms (median of the run-by-run differences ${d} ms)"
done
