#!/usr/bin/env bash
# Run by run-check inside Xvfb: measures from the close request to the end.
out="$TARNSIGHT_GUI_HOME/app.txt"
"$TARNSIGHT_EXE" > "$out" 2>&1 &
pid=$!
for _ in $(seq 1 600); do grep -q '^closing' "$out" && break; sleep 0.05; done
start=$(date +%s%N)
wait "$pid"
code=$?
took=$(( ($(date +%s%N) - start) / 1000000 ))
cat "$out"
echo "ended with $code after $took ms"
[ "$code" -eq 0 ] || echo "FAIL exit code $code"
grep -q '^push close-requested {"id":1}' "$out" || echo "FAIL no close request reached the page"
# The watchdog closes the window 3 s after the unanswered request: not before
# 2.5 s, and within five times its figure however busy the machine.
[ "$took" -ge 2500 ] && [ "$took" -le 15000 ] || echo "FAIL the window went after $took ms"
