#!/usr/bin/env bash
# Drives window.js (run by run-check inside its X server and session bus):
# checks what X sees when the page asks, then starts the app a second time to
# find the page's local storage kept.
# shellcheck source=driver-helpers.sh
source "$(dirname "$0")/driver-helpers.sh"
home="$TARNSIGHT_GUI_HOME"
# The sizes of the main window's icons, read afresh.
icon_sizes() {
  local id
  id=$(window_id "$main_window") || return 1
  sizes=$(xprop -id "$id" -notype 32c _NET_WM_ICON 2> /dev/null | tr -d ' ' | awk -F'=' '{print $2}' |
    /usr/bin/python3 -c '
import sys
v = [int(x) for x in sys.stdin.read().strip().split(",") if x]
out, i = [], 0
while i + 1 < len(v):
    w, h = v[i], v[i + 1]; out.append("%dx%d" % (w, h)); i += 2 + w * h
print(" ".join(out))')
  [ -n "$sizes" ]
}
# That many main windows shown, each with its page drawn.
windows_shown() {
  local ids id
  ids=$(xdotool search --onlyvisible --name '^Tarnsight$' 2> /dev/null)
  shown=$(wc -w <<< "$ids")
  [ "$shown" -eq "$1" ] || return 1
  for id in $ids; do id_painted "$id" || return 1; done
}
on_line() {
  case "$1" in
    "clipboard-expect "*)
      local got
      got=$(clipboard_text)
      [ "$got" = "${1#clipboard-expect }" ] || echo "FAIL clipboard holds \"$got\""
      ack clipboard ;;
    "e2e-print") ack print ;;
    "icons-expect")
      sizes=""
      wait_until "$gui_wait" "the main window's icons" icon_sizes
      echo "window icons: $sizes"
      for s in 16x16 24x24 32x32 48x48 64x64 256x256; do
        case " $sizes " in *" $s "*) ;; *) echo "FAIL no $s window icon" ;; esac
      done
      ack icons ;;
    "windows-expect "*)
      shown=0
      poll "$gui_wait" windows_shown "${1#windows-expect }" ||
        echo "FAIL $shown windows shown and drawn after $gui_wait s, expected ${1#windows-expect }"
      ack windows ;;
  esac
}
drive "$TARNSIGHT_EXE" | tee "$home/first.txt"
first=${PIPESTATUS[0]}
[ "$first" -eq 0 ] || { echo "FAIL first start exited $first"; exit 1; }
grep -q '^e2e-print' "$home/first.txt" || echo "FAIL the print frame never reached the print signal"
"$TARNSIGHT_EXE" > "$home/second.txt" 2>&1
second=$?
cat "$home/second.txt"
grep -q '^storage kept over the restart' "$home/second.txt" || echo "FAIL local storage was not kept"
exit "$second"
