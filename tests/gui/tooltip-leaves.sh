#!/usr/bin/env bash
# A tooltip whose element goes away (run by run-check inside Xvfb and a session
# bus): the pointer rests on the Embedded tab's "Step in" until GTK shows its
# tooltip; tooltip-leaves.js then steps in from the keyboard, the pointer
# still, and the tooltip must go with the button. The driver sees the
# tooltip as a viewable window of type _NET_WM_WINDOW_TYPE_TOOLTIP and tells
# the page through files it waits for.
home="${TARNSIGHT_GUI_HOME:?}"
work="$home/work"
shots="$(dirname "${TARNSIGHT_EXE:?}")/../gui-shots"
mkdir -p "$work" "$shots"
cp "${TARNSIGHT_UI_FIXTURES:?}/files/demo.msi" "$work/"
script="$home/tooltip-leaves.js"
sed -e "s|@HOME@|$home|g" "$TARNSIGHT_E2E_SCRIPT" > "$script"
tooltips() {
  local w
  for w in $(xwininfo -root -children | awk '/^ +0x/ { print $1 }'); do
    xwininfo -id "$w" | grep -q IsViewable &&
      xprop -id "$w" _NET_WM_WINDOW_TYPE 2> /dev/null | grep -q _NET_WM_WINDOW_TYPE_TOOLTIP && echo "$w"
  done
}
# Waits (30 s at most) until a tooltip shows (yes) or none does (no).
wait_tooltip() {
  local deadline=$((SECONDS + 30))
  while [ "$SECONDS" -lt "$deadline" ]; do
    if [ -n "$(tooltips)" ]; then [ "$1" = yes ] && return 0; else [ "$1" = no ] && return 0; fi
    sleep 0.1
  done
  return 1
}
TARNSIGHT_E2E_SCRIPT="$script" "$TARNSIGHT_EXE" "$work/demo.msi" 2>&1 | while IFS= read -r line; do
  printf '%s\n' "$line"
  case "$line" in
    "shot "*) import -window root "$shots/.${line#shot }.png" && mv "$shots/.${line#shot }.png" "$shots/${line#shot }.png" ;;
    "hover "*)
      wid=$(xdotool search --onlyvisible --name 'Tarnsight' | head -n 1)
      # shellcheck disable=SC2086
      # Onto the button and a few pixels on, as a hand moves: GTK shows a
      # tooltip once the pointer has moved over its widget and rests.
      # shellcheck disable=SC2086
      xdotool mousemove --window "$wid" ${line#hover }
      for step in 1 2 3 4; do xdotool mousemove_relative 1 0; done
      if wait_tooltip yes; then touch "$home/tooltip-shown"; else echo "FAIL no tooltip showed over Step in"; touch "$home/done"; fi ;;
    "stepped in")
      wait_tooltip no || echo "FAIL the tooltip of Step in stayed over the new tab"
      import -window root "$shots/tooltip-leaves.png"
      touch "$home/done" ;;
  esac
done
exit "${PIPESTATUS[0]}"
