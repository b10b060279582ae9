#!/usr/bin/env bash
# A second start hands its file (named relative to its own folder) to the
# running instance and exits 0 within 5 s; only the primary clears the
# payloads folder. Run by run-check inside Xvfb and a session bus.
home="$TARNSIGHT_GUI_HOME"
temp="$TMPDIR/Tarnsight-$(id -u)"
payloads="$temp/Tarnsight/payloads"
mkdir -p "$home/work" "$payloads/stale"
chmod 700 "$temp" "$temp/Tarnsight"
printf 'MZ' > "$home/work/first.exe"
printf 'MZ' > "$home/work/second.msi"
out="$home/primary.txt"
: > "$out"
"$TARNSIGHT_EXE" "$home/work/first.exe" > "$out" 2>&1 &
pid=$!
for _ in $(seq 1 600); do grep -q '^ready' "$out" && break; sleep 0.1; done
if ! grep -q '^ready' "$out"; then
  echo "FAIL the page never got ready"
  cat "$out"
  kill "$pid"
  wait "$pid"
  exit 0
fi
[ -e "$payloads/stale" ] && echo "FAIL the primary left the stale payloads folder"
mkdir -p "$payloads/kept"
start=$(date +%s%N)
(cd "$home/work" && timeout 10 "$TARNSIGHT_EXE" second.msi)
code=$?
took=$(( ($(date +%s%N) - start) / 1000000 ))
echo "second start: exit $code after $took ms"
[ "$code" -eq 0 ] || echo "FAIL the second start exited $code"
[ -e "$payloads/kept" ] || echo "FAIL the second start touched the payloads folder"
wait "$pid"
cat "$out"
grep -q "^launch first.exe shown" "$out" || echo "FAIL launch file"
[ "$(grep -c "^open-file $home/work/second.msi" "$out")" -eq 1 ] || echo "FAIL hand-over not received once"
