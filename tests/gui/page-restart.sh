#!/usr/bin/env bash
# A window whose page process dies (run by run-check inside its X server and
# session bus): the window shows two installers, the first the launch file, the
# second handed over; its WebKitWebProcess is killed and, once the log has the
# ERROR line, a third file is handed over. page-restart.js, run again by the
# reloaded page, checks the notice and the three tabs, then asks for a second
# kill within the minute, after which only the notice shows.
# shellcheck source=driver-helpers.sh
source "$(dirname "$0")/driver-helpers.sh"
work="${TARNSIGHT_GUI_HOME:?}/work"
files="${TARNSIGHT_UI_FIXTURES:?}/files"
log_file="$LOCALAPPDATA/Tarnsight/logs/tarnsight.log"
mkdir -p "$work"
cp "$files/demo.msi" "$files/two-files-setup.exe" "$work/"
cp "$files/demo-1.3.0.msi" "$work/third.msi"
drive "$TARNSIGHT_EXE" "$work/demo.msi" &
job=$!
# The app is the driver's child of that name, its page process the app's.
child_named() {  # PARENT NAME
  ps -o pid=,comm= --ppid "$1" | awk -v name="$2" '$2 ~ "^" name { print $1; exit }'
}
kill_page() {
  local app web
  app=$(child_named "$job" tarnsight-test)
  web=$(child_named "${app:-0}" WebKitWebProc)
  [ -n "$web" ] || { echo "FAIL no WebKitWebProcess under the app"; return 1; }
  echo "killing the web process $web"
  kill -KILL "$web"
}
crash_lines() {  # COUNT: the log holds COUNT lines about a page process that crashed
  [ "$(grep -c "ERROR.*window main: the page's web process crashed" "$log_file" 2> /dev/null)" -ge "$1" ]
}
hand_over() {
  # The start ends by itself once it has handed its file over; the limit only
  # stops one that hangs.
  timeout "$gui_wait" "$TARNSIGHT_EXE" "$1" || echo "FAIL the start naming $1 exited $?"
}
finish() {
  kill "$(child_named "$job" tarnsight-test)" 2> /dev/null
  wait "$job"
  exit 0
}

wait_until "$gui_wait" "the page to show the launch file" app_said '^ready$' || finish
hand_over "$work/two-files-setup.exe"
wait_until "$gui_wait" "the page to show two tabs" app_said '^two tabs$' || finish
kill_page || finish
wait_until "$gui_wait" "the log's ERROR line about the crashed page" crash_lines 1 || finish
grep "ERROR.*the page's web process" "$log_file"
hand_over "$work/third.msi"
wait_until "$gui_wait" "the restarted page to ask for a second stop" app_said '^kill again$' || finish
kill_page || finish
wait_until "$gui_wait" "the log's second ERROR line about the crashed page" crash_lines 2 || finish
wait "$job"
code=$?
app_said '^page-restart checks done$' || echo "FAIL the page's checks did not end"
[ "$code" -eq 0 ] || echo "FAIL the app exited $code"
exit 0
