#!/usr/bin/env bash
# Drives window.js (run by run-check inside Xvfb and a session bus): checks
# what X sees when the page asks, then starts the app a second time to find
# the page's local storage kept.
home="$TARNSIGHT_GUI_HOME"
shots="$(dirname "$TARNSIGHT_EXE")/../gui-shots"
mkdir -p "$shots"
main_window() { xdotool search --onlyvisible --name 'Tarnsight' | head -n 1; }
ack() { touch "$home/ack-$1"; }
"$TARNSIGHT_EXE" 2>&1 | tee "$home/first.txt" | while IFS= read -r line; do
  printf '%s\n' "$line"
  case "$line" in
    "shot "*) import -window root "$shots/${line#shot }.png" ;;
    "key "*)
      xdotool windowfocus --sync "$(main_window)" 2>/dev/null
      xdotool key --clearmodifiers "${line#key }" ;;
    "clipboard-expect "*)
      got=$(timeout 10 /usr/bin/python3 -c '
import gi; gi.require_version("Gtk", "3.0"); from gi.repository import Gtk, Gdk
print(Gtk.Clipboard.get(Gdk.SELECTION_CLIPBOARD).wait_for_text() or "")')
      [ "$got" = "${line#clipboard-expect }" ] || echo "FAIL clipboard holds \"$got\""
      ack clipboard ;;
    "icons-expect")
      sizes=$(xprop -id "$(main_window)" -notype 32c _NET_WM_ICON | tr -d ' ' | awk -F'=' '{print $2}' |
        /usr/bin/python3 -c '
import sys
v = [int(x) for x in sys.stdin.read().strip().split(",") if x]
out, i = [], 0
while i + 1 < len(v):
    w, h = v[i], v[i + 1]; out.append("%dx%d" % (w, h)); i += 2 + w * h
print(" ".join(out))')
      echo "window icons: $sizes"
      for s in 16x16 24x24 32x32 48x48 64x64 256x256; do
        case " $sizes " in *" $s "*) ;; *) echo "FAIL no $s window icon" ;; esac
      done
      ack icons ;;
    "windows-expect "*)
      want="${line#windows-expect }"
      n=0
      for _ in $(seq 1 200); do
        n=$(xdotool search --onlyvisible --name '^Tarnsight$' | wc -l)
        [ "$n" -eq "$want" ] && break
        sleep 0.1
      done
      [ "$n" -eq "$want" ] || echo "FAIL $n windows shown, expected $want"
      ack windows ;;
  esac
done
first=${PIPESTATUS[0]}
[ "$first" -eq 0 ] || { echo "FAIL first start exited $first"; exit 1; }
grep -q '^e2e-print' "$home/first.txt" || echo "FAIL the print frame never reached the print signal"
"$TARNSIGHT_EXE" > "$home/second.txt" 2>&1
second=$?
cat "$home/second.txt"
grep -q '^storage kept over the restart' "$home/second.txt" || echo "FAIL local storage was not kept"
exit "$second"
