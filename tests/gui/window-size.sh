#!/usr/bin/env bash
# The main window first shows sized to its monitor and centred (run by
# run-check inside Xvfb; the screen size comes from TARNSIGHT_SCREEN).
"$TARNSIGHT_EXE" > "$TARNSIGHT_GUI_HOME/app.txt" 2>&1 &
pid=$!
geo=$(timeout 60 xdotool search --sync --onlyvisible --name '^Tarnsight$' getwindowgeometry)
echo "$geo"
sleep 2
import -window root "$(dirname "$TARNSIGHT_EXE")/../gui-shots/window-size.png"
kill "$pid"
wait "$pid" 2>/dev/null
expected="${TARNSIGHT_EXPECT_GEOMETRY:-Position: 280,90}"
case "$geo" in
  *"$expected"*"Geometry: ${TARNSIGHT_EXPECT_SIZE:-1360x900}"*) echo "window size ok" ;;
  *) echo "FAIL window geometry: $geo (expected $expected, ${TARNSIGHT_EXPECT_SIZE:-1360x900})" ;;
esac
