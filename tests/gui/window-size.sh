#!/usr/bin/env bash
# The main window first shows sized to its monitor and centred (run by
# run-check inside its X server; the screen size comes from TARNSIGHT_SCREEN).
# shellcheck source=driver-helpers.sh
source "$(dirname "$0")/driver-helpers.sh"
"$TARNSIGHT_EXE" > "$TARNSIGHT_GUI_HOME/app.txt" 2>&1 &
pid=$!
expected="${TARNSIGHT_EXPECT_GEOMETRY:-Position: 280,90}"
size="${TARNSIGHT_EXPECT_SIZE:-1360x900}"
geo=""
# The geometry X reports for the window as it first shows: looked up afresh
# until X answers for it.
measured() {
  local id
  id=$(window_id '^Tarnsight$') || return 1
  geo=$(xdotool getwindowgeometry "$id" 2> /dev/null)
}
if wait_until "$gui_wait" "the main window's geometry" measured; then
  echo "$geo"
  case "$geo" in
    *"$expected"*"Geometry: $size"*) echo "window size ok" ;;
    *) echo "FAIL window geometry: $geo (expected $expected, $size)" ;;
  esac
  wait_until "$gui_wait" "the main window's page to draw" painted '^Tarnsight$' &&
    settled_shot window-size 10
fi
kill "$pid"
wait "$pid" 2> /dev/null
exit 0
