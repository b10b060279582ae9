#!/usr/bin/env bash
# A second start hands its file (named relative to its own folder) to the
# running instance and exits 0; only the primary clears the payloads folder.
# Run by run-check inside its X server and session bus.
# shellcheck source=driver-helpers.sh
source "$(dirname "$0")/driver-helpers.sh"
home="$TARNSIGHT_GUI_HOME"
payloads="$XDG_RUNTIME_DIR/Tarnsight/Tarnsight/payloads"
mkdir -p "$home/work" "$payloads/stale"
chmod 700 "$XDG_RUNTIME_DIR/Tarnsight" "$XDG_RUNTIME_DIR/Tarnsight/Tarnsight"
printf 'MZ' > "$home/work/first.exe"
printf 'MZ' > "$home/work/second.msi"
out="$home/primary.txt"
: > "$out"
"$TARNSIGHT_EXE" "$home/work/first.exe" > "$out" 2>&1 &
pid=$!
ended() { ! kill -0 "$pid" 2> /dev/null; }
if ! wait_until "$gui_wait" "the page to say it is ready" grep -q '^ready' "$out"; then
  kill "$pid"
  wait "$pid"
  cat "$out"
  exit 0
fi
[ -e "$payloads/stale" ] && echo "FAIL the primary left the stale payloads folder"
mkdir -p "$payloads/kept"
# The second start ends by itself once it has handed its file over; the limit
# only stops one that hangs.
(cd "$home/work" && timeout "$gui_wait" "$TARNSIGHT_EXE" second.msi)
code=$?
echo "second start: exit $code"
[ "$code" -eq 0 ] || echo "FAIL the second start exited $code"
[ -e "$payloads/kept" ] || echo "FAIL the second start touched the payloads folder"
# The page ends the primary once the handed-over file reached it.
wait_until "$gui_wait" "the primary to answer the hand-over" grep -q '^open-file ' "$out" &&
  wait_until "$gui_wait" "the primary to end after the hand-over" ended
kill "$pid" 2> /dev/null
wait "$pid"
cat "$out"
grep -q "^launch first.exe shown" "$out" || echo "FAIL launch file"
[ "$(grep -c "^open-file $home/work/second.msi" "$out")" -eq 1 ] || echo "FAIL hand-over not received once"
