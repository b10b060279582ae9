#!/usr/bin/env bash
# Later starts that name a missing file and a folder (run by run-check inside
# its X server and session bus): each exits 0 and the running window says why
# nothing opened; handover-problems.js reads the messages. The log names both.
# shellcheck source=driver-helpers.sh
source "$(dirname "$0")/driver-helpers.sh"
home="${TARNSIGHT_GUI_HOME:?}"
work="$home/work"
log_file="$LOCALAPPDATA/Tarnsight/logs/tarnsight.log"
mkdir -p "$work/kits"
script="$home/handover-problems.js"
sed -e "s|@WORK@|$work|g" "$TARNSIGHT_E2E_SCRIPT" > "$script"
TARNSIGHT_E2E_SCRIPT="$script" drive "$TARNSIGHT_EXE" &
job=$!
hand_over() {
  # Named relative to the start's own folder; the start ends by itself once it
  # has handed the path over, the limit only stops one that hangs.
  (cd "$work" && timeout "$gui_wait" "$TARNSIGHT_EXE" "$1")
  local code=$?
  [ "$code" -eq 0 ] || echo "FAIL the start naming $1 exited $code"
}
if wait_until "$gui_wait" "the page to say it is ready" app_said '^ready$'; then
  hand_over gone.msi
  wait_until "$gui_wait" "the page to show the missing file's message" app_said '^seen 1$' && hand_over kits
fi
wait "$job"
code=$?
grep "INFO.*hand-over:" "$log_file"
grep -q "INFO.*hand-over: Tarnsight can't open $work/gone.msi: no such file" "$log_file" ||
  echo "FAIL the log does not name the missing file"
grep -q "INFO.*hand-over: $work/kits is a folder" "$log_file" || echo "FAIL the log does not name the folder"
exit "$code"
