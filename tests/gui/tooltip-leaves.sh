#!/usr/bin/env bash
# A tooltip whose element goes away (run by run-check inside its X server and
# session bus): the pointer rests on the Embedded tab's "Step in" until GTK
# shows its tooltip; tooltip-leaves.js then steps in from the keyboard, the
# pointer still, and the tooltip must go with the button. The driver sees the
# tooltip as a viewable window of type _NET_WM_WINDOW_TYPE_TOOLTIP and answers
# the page "tooltip-shown" and "looked" (ack).
# shellcheck source=driver-helpers.sh
source "$(dirname "$0")/driver-helpers.sh"
work="${TARNSIGHT_GUI_HOME:?}/work"
mkdir -p "$work"
cp "${TARNSIGHT_UI_FIXTURES:?}/files/demo.msi" "$work/"
tooltips() {
  local w
  for w in $(xwininfo -root -children | awk '/^ +0x/ { print $1 }'); do
    xwininfo -id "$w" 2> /dev/null | grep -q IsViewable &&
      xprop -id "$w" _NET_WM_WINDOW_TYPE 2> /dev/null | grep -q _NET_WM_WINDOW_TYPE_TOOLTIP && echo "$w"
  done
}
tooltip_shown() { [ -n "$(tooltips)" ]; }
no_tooltip() { [ -z "$(tooltips)" ]; }
on_line() {
  case "$1" in
    "hover "*)
      # Onto the button and a few pixels on, as a hand moves: GTK shows a
      # tooltip once the pointer has moved over its widget and rests.
      # shellcheck disable=SC2086
      xdotool mousemove --window "$(window_id "$main_window")" ${1#hover }
      for _ in 1 2 3 4; do xdotool mousemove_relative 1 0; done
      wait_until 30 "the tooltip of Step in" tooltip_shown
      ack tooltip-shown ;;
    "stepped in")
      wait_until 30 "the tooltip of Step in to leave with the button" no_tooltip
      shot tooltip-leaves
      ack looked ;;
  esac
}
drive "$TARNSIGHT_EXE" "$work/demo.msi"
