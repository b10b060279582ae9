#!/usr/bin/env bash
# Run by run-check inside its X server: a close request the page never answers.
# The app says how long after the request its watchdog closed the window, as
# its own clock measured it: the figure is 3 s and a timer never fires early,
# so under 3000 ms is a fault however busy the machine, and so is more than
# five times the figure. The app must then end by itself.
# shellcheck source=driver-helpers.sh
source "$(dirname "$0")/driver-helpers.sh"
out="$TARNSIGHT_GUI_HOME/app.txt"
"$TARNSIGHT_EXE" > "$out" 2>&1 &
pid=$!
closed() { grep -q '^close watchdog after ' "$out"; }
ended() { ! kill -0 "$pid" 2> /dev/null; }
wait_until "$gui_wait" "the page to ask for the close" grep -q '^closing' "$out" &&
  wait_until "$gui_wait" "the watchdog to close the window" closed &&
  wait_until "$gui_wait" "the app to end after its window closed" ended
kill "$pid" 2> /dev/null
wait "$pid"
code=$?
cat "$out"
[ "$code" -eq 0 ] || echo "FAIL exit code $code"
grep -q '^push close-requested {"id":1}' "$out" || echo "FAIL no close request reached the page"
took=$(sed -n 's/^close watchdog after \([0-9]*\) ms$/\1/p' "$out")
[ -n "$took" ] && [ "$took" -ge 3000 ] && [ "$took" -le 15000 ] || echo "FAIL the watchdog closed the window after ${took:-no} ms"
