#!/usr/bin/env bash
# Drives drop.js (run by run-check inside Xvfb and a session bus): when the
# page is ready, drags three files (one name holding a blank) from a GTK drag
# source onto the window with the X pointer.
here="$(dirname "$0")"
work="$TARNSIGHT_GUI_HOME/work"
shots="$(dirname "$TARNSIGHT_EXE")/../gui-shots"
mkdir -p "$work" "$shots"
sample="$(dirname "$TARNSIGHT_EXE")/../sample/tarnsight-sample-setup.exe"
cp "$sample" "$work/first setup.exe"
cp "$sample" "$work/second.exe"
cp "$sample" "$work/third.exe"
"$TARNSIGHT_EXE" 2>&1 | while IFS= read -r line; do
  printf '%s\n' "$line"
  case "$line" in
    "shot "*) import -window root "$shots/${line#shot }.png" ;;
    "drag now")
      /usr/bin/python3 "$here/drag-source.py" "$work/first setup.exe" "$work/second.exe" "$work/third.exe" > "$TARNSIGHT_GUI_HOME/source.txt" 2>&1 &
      src=$!
      timeout 20 xdotool search --sync --onlyvisible --name '^drag source$' > /dev/null
      sleep 0.5
      eval "$(xdotool search --onlyvisible --name '^drag source$' getwindowgeometry --shell | head -n 5)"
      sx=$((X + 30)); sy=$((Y + 20))
      main=$(xdotool search --onlyvisible --name '^Tarnsight$' | head -n 1)
      eval "$(xdotool getwindowgeometry --shell "$main" | head -n 5)"
      tx=$((X + WIDTH / 2)); ty=$((Y + HEIGHT / 2))
      xdotool mousemove "$sx" "$sy"
      sleep 0.3
      xdotool mousedown 1
      for i in $(seq 1 20); do
        xdotool mousemove $((sx + (tx - sx) * i / 20)) $((sy + (ty - sy) * i / 20))
        sleep 0.05
      done
      sleep 0.5
      xdotool mousemove $((tx + 5)) $((ty + 5))
      sleep 0.5
      xdotool mouseup 1
      sleep 1
      kill "$src" 2>/dev/null ;;
  esac
done
exit "${PIPESTATUS[0]}"
