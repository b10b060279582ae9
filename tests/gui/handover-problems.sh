#!/usr/bin/env bash
# Later starts that name a missing file and a folder (run by run-check inside
# Xvfb and a session bus): each exits 0 and the running window says why
# nothing opened; handover-problems.js reads the messages. The log names both.
home="${TARNSIGHT_GUI_HOME:?}"
work="$home/work"
log_file="$LOCALAPPDATA/Tarnsight/logs/tarnsight.log"
shots="$(dirname "${TARNSIGHT_EXE:?}")/../gui-shots"
mkdir -p "$work/kits" "$shots"
# The page waits for its shots to appear: none of an earlier run may stand.
rm -f "$shots"/handover-problem-*.png
script="$home/handover-problems.js"
sed -e "s|@WORK@|$work|g" -e "s|@SHOTS@|$shots|g" "$TARNSIGHT_E2E_SCRIPT" > "$script"
out="$home/app.out"
: > "$out"
TARNSIGHT_E2E_SCRIPT="$script" "$(dirname "$0")/drive-app" > "$out" 2>&1 &
app=$!
# Waits (60 s at most) until the page printed a line matching PATTERN.
wait_line() {
  local deadline=$((SECONDS + 60))
  while [ "$SECONDS" -lt "$deadline" ]; do
    grep -q -- "$1" "$out" && return 0
    kill -0 "$app" 2> /dev/null || break
    sleep 0.1
  done
  echo "FAIL never saw the page line: $1"
  return 1
}
hand_over() {
  (cd "$work" && timeout 20 "$TARNSIGHT_EXE" "$1")
  local code=$?
  [ "$code" -eq 0 ] || echo "FAIL the start naming $1 exited $code"
}
if wait_line '^ready$'; then
  hand_over gone.msi
  wait_line '^seen 1$' && hand_over kits
  wait_line '^handover-problems checks done$'
fi
wait "$app"
code=$?
cat "$out"
grep "INFO.*hand-over:" "$log_file"
grep -q "INFO.*hand-over: Tarnsight can't open $work/gone.msi: no such file" "$log_file" ||
  echo "FAIL the log does not name the missing file"
grep -q "INFO.*hand-over: $work/kits is a folder" "$log_file" || echo "FAIL the log does not name the folder"
exit "$code"
