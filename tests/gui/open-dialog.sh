#!/usr/bin/env bash
# The product (no page-script hook) opens a file through the GTK chooser,
# driven by X keys alone (run by run-check inside Xvfb and a session bus).
home="$TARNSIGHT_GUI_HOME"
build="$(dirname "$TARNSIGHT_EXE")/.."
shots="$build/gui-shots"
mkdir -p "$home/work"
cp "$build/sample/tarnsight-sample-setup.exe" "$home/work/picked-setup.exe"
"$build/tarnsight" > "$home/app.txt" 2>&1 &
pid=$!
step() { echo "step: $*"; }
fail() { echo "FAIL $*"; }
wid=$(timeout 60 xdotool search --sync --onlyvisible --name '^Tarnsight$' | head -n 1)
if [ -z "$wid" ]; then fail "no main window"; kill "$pid"; wait "$pid"; cat "$home/app.txt"; exit 0; fi
# The page needs a moment after the window maps before its keys work.
sleep 3
opened=""
for _ in 1 2 3 4 5; do
  xdotool windowfocus --sync "$wid" 2>/dev/null
  xdotool key --clearmodifiers ctrl+o
  opened=$(timeout 5 xdotool search --sync --onlyvisible --name '^Open an installer$' 2>/dev/null | head -n 1)
  [ -n "$opened" ] && break
done
if [ -z "$opened" ]; then
  fail "Ctrl+O showed no chooser titled \"Open an installer\""
else
  step "chooser shown"
  sleep 1
  import -window root "$shots/open-dialog-chooser.png"
  shown=""
  for _ in 1 2 3; do
    # The chooser's window is looked up again: GTK can replace the first one
    # it maps.
    chooser=$(xdotool search --onlyvisible --name '^Open an installer$' 2>/dev/null | tail -n 1)
    [ -n "$chooser" ] || break
    xdotool windowfocus --sync "$chooser" 2>/dev/null || { sleep 1; continue; }
    xdotool key --clearmodifiers ctrl+l
    sleep 0.5
    xdotool type --delay 20 "$home/work/picked-setup.exe"
    sleep 0.5
    xdotool key --clearmodifiers Return
    if timeout 20 xdotool search --sync --onlyvisible --name '^picked-setup\.exe - Tarnsight$' > /dev/null; then
      shown=1
      break
    fi
  done
  if [ -n "$shown" ]; then
    step "window title shows the file"
    sleep 1.5
    import -window root "$shots/open-dialog-opened.png"
  else
    fail "the window title never became \"picked-setup.exe - Tarnsight\""
    import -window root "$shots/open-dialog-failed.png"
  fi
fi
kill "$pid" 2>/dev/null
wait "$pid" 2>/dev/null
cat "$home/app.txt"
