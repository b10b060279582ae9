#!/usr/bin/env bash
# Drives drop.js (run by run-check inside its X server and session bus): when
# the page is ready, drags three files (one name holding a blank) from a GTK
# drag source onto the window with the X pointer. Each move waits for what it
# leads to: the source shown, the drag begun, the page told of it, the drop.
# shellcheck source=driver-helpers.sh
source "$(dirname "$0")/driver-helpers.sh"
here="$(dirname "$0")"
work="$TARNSIGHT_GUI_HOME/work"
mkdir -p "$work"
sample="$(dirname "$TARNSIGHT_EXE")/../sample/tarnsight-sample-setup.exe"
cp "$sample" "$work/first setup.exe"
cp "$sample" "$work/second.exe"
cp "$sample" "$work/third.exe"
source_out="$TARNSIGHT_GUI_HOME/source.txt"
source_said() { grep -q -- "$1" "$source_out" 2> /dev/null; }
# The middle of a window's area, looked up afresh: X and Y.
middle() {
  # shellcheck disable=SC2034 # getwindowgeometry --shell sets them all
  local id X Y WIDTH HEIGHT SCREEN WINDOW
  id=$(window_id "$1") || return 1
  eval "$(xdotool getwindowgeometry --shell "$id" 2> /dev/null)" || return 1
  [ -n "${WIDTH:-}" ] || return 1
  echo "$((X + WIDTH / 2)) $((Y + HEIGHT / 2))"
}
# The pointer moved on a pixel at a time from X, Y, up to 24 px away and
# back again (a drag starts past GTK's threshold and moves on motion).
nudge() {
  local x=$1 y=$2
  nudged=$(((${nudged:-0} + 1) % 25))
  xdotool mousemove "$((x + nudged))" "$y"
}
# The drag begun at from, and over the window at to (each a pair X Y) since
# the count enters was taken.
# shellcheck disable=SC2086
begun() { nudge $from && source_said '^drag begun$'; }
# shellcheck disable=SC2086
entered() { nudge $to && [ "$(grep -c '^drag-seen enter$' "$app_lines" 2> /dev/null)" -gt "${enters:-0}" ]; }
# One drag from the source to the main window; answers 0 once the page had the
# drop. A try that stalls lets go of the button and ends its source.
drag_once() {
  app_said '^drag-seen drop$' && return 0
  : > "$source_out"
  /usr/bin/python3 "$here/drag-source.py" "$work/first setup.exe" "$work/second.exe" "$work/third.exe" \
    > "$source_out" 2>&1 &
  local src=$! ok=1
  enters=$(grep -c '^drag-seen enter$' "$app_lines" 2> /dev/null)
  if poll 30 source_said '^source ready$' && from=$(poll 30 middle '^drag source$') &&
    to=$(poll 30 middle "$main_window"); then
    # shellcheck disable=SC2086
    xdotool mousemove $from
    xdotool mousedown 1
    if poll 20 begun && poll 20 entered; then
      xdotool mouseup 1
      poll 20 app_said '^drag-seen drop$' && ok=0
    else
      xdotool mouseup 1
    fi
  fi
  kill "$src" 2> /dev/null
  wait "$src" 2> /dev/null
  return "$ok"
}
on_line() {
  [ "$1" = "drag now" ] || return 0
  wait_until 120 "three files dragged onto the window to drop" drag_once
}
drive "$TARNSIGHT_EXE"
