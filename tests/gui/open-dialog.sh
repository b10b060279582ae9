#!/usr/bin/env bash
# The product (no page-script hook) opens a file through the GTK chooser,
# driven by X keys alone (run by run-check inside its X server and session
# bus). Each step waits for what it needs: the page drawn before Ctrl+O, the
# chooser shown and focused before typing, the typed path in its location entry
# before Return, the window's title naming the file and the page showing its
# report.
# shellcheck source=driver-helpers.sh
source "$(dirname "$0")/driver-helpers.sh"
home="$TARNSIGHT_GUI_HOME"
build="$(dirname "$TARNSIGHT_EXE")/.."
mkdir -p "$home/work"
file="$home/work/picked-setup.exe"
cp "$build/sample/tarnsight-sample-setup.exe" "$file"
"$build/tarnsight" > "$home/app.txt" 2>&1 &
pid=$!
main='^Tarnsight$'
chooser='^Open an installer$'
opened='^picked-setup\.exe - Tarnsight$'
step() { echo "step: $*"; }
finish() {
  kill "$pid" 2> /dev/null
  wait "$pid" 2> /dev/null
  cat "$home/app.txt"
  exit 0
}
failed() {
  shot open-dialog-failed
  finish
}

wait_window "$main" "the main window" > /dev/null || failed
# The page's keys work once it has drawn its home screen.
wait_until "$gui_wait" "the main window's page to draw" painted "$main" || failed
step "page drawn"

# Ctrl+O, again only when no chooser followed within 20 s.
ask_chooser() {
  window_id "$chooser" > /dev/null && return 0
  send_keys "$main" ctrl+o || return 1
  poll 20 window_id "$chooser" > /dev/null
}
wait_until 90 "a chooser titled \"Open an installer\" after Ctrl+O" ask_chooser || failed
step "chooser shown"
settled_shot open-dialog-chooser 10

# Whether the chooser's focused location entry holds exactly TEXT: what its
# Ctrl+A, Ctrl+C copies (into a clipboard emptied first).
entry_holds() {
  local held
  clear_clipboard
  send_keys "$chooser" ctrl+a ctrl+c || return 1
  held=$(clipboard_text)
  [ "$held" = "$1" ] && return 0
  step "the location entry holds \"$held\", not \"$1\""
  return 1
}
# One try at the path: "/" opens the location entry of the chooser holding the
# focus (Ctrl+A first makes it replace what an open entry holds); once the
# entry holds it, the whole path replaces it, and Return goes only when the
# entry holds exactly the path. Answers 0 once Return is sent.
enter_path() {
  send_keys "$chooser" ctrl+a && type_text "$chooser" / && poll 10 entry_holds / || return 1
  send_keys "$chooser" ctrl+a && type_text "$chooser" "$file" && entry_holds "$file" || return 1
  send_keys "$chooser" Return
}
# Return was taken once the chooser is gone or the title names the file.
chooser_done() {
  window_id "$opened" > /dev/null || ! window_id "$chooser" > /dev/null
}
pick() {
  enter_path || return 1
  poll 20 chooser_done
}
wait_until 120 "the chooser's location entry to take the path and Return" pick || failed
step "path entered"
wait_until "$gui_wait" "the window title \"picked-setup.exe - Tarnsight\"" window_id "$opened" > /dev/null || failed
step "window title shows the file"
settled_shot open-dialog-opened 10
# The page's text, as Ctrl+A, Ctrl+C in the window copies it, holds the report
# of the file read: its kind and its product's name.
report_shown() {
  local page
  send_keys "$opened" ctrl+a ctrl+c || return 1
  page=$(clipboard_text)
  [[ "$page" == *"NSIS installer (Nullsoft Scriptable Install System)"*"Tarnsight Sample"* ]]
}
wait_until "$gui_wait" "the window to show the report of picked-setup.exe, an NSIS installer" report_shown || failed
step "the report shows"
finish
