# The helpers the drivers of the real-window checks use (run-check, drive-app
# and tests/gui/NAME.sh source this file). Nothing here sleeps for a state: each
# wait polls with an overall limit and, when it gives up, prints one line
# "FAIL timed out after N s waiting for WHAT" (run-check fails on it) and
# answers 1. A window is looked up again for each use, so a window GTK
# replaced, or an X error (BadWindow) while looking, only makes a poll try
# again. Keys go only to a window confirmed to have the focus.
#
# Waiting
#   poll SECONDS COMMAND...        runs COMMAND every 0.1 s until it succeeds or
#                                  SECONDS have passed; quiet; answers its status
#   wait_until SECONDS WHAT COMMAND...
#                                  poll, and the FAIL line naming WHAT when it
#                                  gives up
#   gui_wait                       the usual limit in seconds: 60
# Windows (NAME is a regular expression for the window's title)
#   window_id NAME                 prints the id of the first visible window so
#                                  named; answers 1 when there is none
#   wait_window NAME WHAT [SECONDS]
#                                  waits for that window; prints its id
#   focus_window NAME              gives that window the focus and confirms it
#                                  with xdotool getwindowfocus; answers 1 when
#                                  it does not hold it
#   send_keys NAME KEYS...         xdotool key KEYS once NAME has the focus;
#                                  answers 1, nothing sent, when it has not
#   type_text NAME TEXT            xdotool type TEXT likewise
#   click_at NAME X Y              a left click at X, Y of that window
#   wheel_at NAME X Y N            N wheel steps down (N below 0: up) at X, Y
#                                  of that window
#   painted NAME                   whether that window shows more than a few
#                                  colours (its page has drawn)
#   id_painted ID                  the same for the window of that id
#   clipboard_text                 prints what the X clipboard holds
#   clear_clipboard                leaves the X clipboard empty (so a copy that
#                                  did not happen is not taken for one)
# Screenshots and answers to the page
#   shot NAME                      the screen into build/gui-shots/NAME.png,
#                                  written whole at once
#   settled_shot NAME [SECONDS]    shot, once two screens taken in turn are the
#                                  same (or SECONDS have passed)
#   ack NAME                       tells the page NAME is done: the file
#                                  ack-NAME in the check's home, which the page
#                                  waits for (page-helpers.js: acked, ask)
# Driving the test executable
#   act_on_line LINE               does what a page's line asks: "shot NAME"
#                                  (then ack shot-NAME), "key KEYS" to the main
#                                  window, "click X Y" and "wheel X Y N" in it;
#                                  answers 1 for any other line
#   drive COMMAND...               runs COMMAND, prints its lines and acts on
#                                  each (act_on_line, else the driver's own
#                                  function on_line when it has one); answers
#                                  COMMAND's exit status. Every line also goes
#                                  at once to app_lines, so a step acting on one
#                                  line can wait for a later one:
#   app_said REGEX                 whether a line of app_lines matches REGEX
#   app_lines                      the file: app-lines.txt in the check's home
#   main_window                    the title of the main window: 'Tarnsight'

gui_wait=60
main_window='Tarnsight'
app_lines="${TARNSIGHT_GUI_HOME:-}/app-lines.txt"

poll() {
  local limit=$1 start=$SECONDS
  shift
  while :; do
    "$@" && return 0
    [ $((SECONDS - start)) -ge "$limit" ] && return 1
    sleep 0.1
  done
}

wait_until() {
  local limit=$1 what=$2
  shift 2
  poll "$limit" "$@" && return 0
  echo "FAIL timed out after $limit s waiting for $what"
  return 1
}

window_id() {
  local id
  id=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n 1)
  [ -n "$id" ] && echo "$id"
}

wait_window() {
  local id
  wait_until "${3:-$gui_wait}" "$2" window_id "$1" > /dev/null || return 1
  # Looked up once more: the window found while polling may be gone already.
  id=$(window_id "$1") || return 1
  echo "$id"
}

# Without a window manager focus does not follow a newly mapped window: the
# window is given it, and the answer is what X says holds it.
focused_on() {
  xdotool windowfocus "$1" 2> /dev/null && [ "$(xdotool getwindowfocus 2> /dev/null)" = "$1" ]
}

focus_window() {
  local id
  id=$(window_id "$1") || return 1
  poll 2 focused_on "$id"
}

send_keys() {
  local name=$1
  shift
  focus_window "$name" || return 1
  xdotool key --clearmodifiers "$@"
}

type_text() {
  focus_window "$1" || return 1
  xdotool type --delay 20 "$2"
}

click_at() {
  local id
  id=$(window_id "$1") || return 1
  xdotool mousemove --window "$id" "$2" "$3" click 1 2> /dev/null
}

wheel_at() {
  local id button=5 steps=$4
  id=$(window_id "$1") || return 1
  if [ "$steps" -lt 0 ]; then
    button=4
    steps=$((-steps))
  fi
  xdotool mousemove --window "$id" "$2" "$3" click --repeat "$steps" --delay 30 "$button" 2> /dev/null
}

painted() {
  local id
  id=$(window_id "$1") || return 1
  id_painted "$id"
}

id_painted() {
  local colours
  colours=$(import -window "$1" png:- 2> /dev/null | convert - -format '%k' info: 2> /dev/null)
  [ "${colours:-0}" -gt 8 ]
}

clipboard_text() {
  timeout 30 /usr/bin/python3 -c '
import gi; gi.require_version("Gtk", "3.0"); from gi.repository import Gtk, Gdk
print(Gtk.Clipboard.get(Gdk.SELECTION_CLIPBOARD).wait_for_text() or "")'
}

clear_clipboard() {
  timeout 30 /usr/bin/python3 -c '
import gi; gi.require_version("Gtk", "3.0"); from gi.repository import Gtk, Gdk
Gtk.Clipboard.get(Gdk.SELECTION_CLIPBOARD).set_text("", 0)' 2> /dev/null
}

shot() {
  local shots
  shots="$(dirname "${TARNSIGHT_EXE:?}")/../gui-shots"
  mkdir -p "$shots"
  import -window root "$shots/.$1.png" && mv "$shots/.$1.png" "$shots/$1.png"
}

# The screen's digest when screen_unchanged last looked at it.
last_screen=""

screen_unchanged() {
  local now
  now=$(import -window root rgb:- 2> /dev/null | md5sum)
  [ "$now" = "$last_screen" ] && return 0
  last_screen=$now
  return 1
}

# Two screens alike in turn: what the page was drawing has been drawn.
settled_shot() {
  last_screen=""
  poll "${2:-30}" screen_unchanged || true
  shot "$1"
}

ack() {
  touch "$TARNSIGHT_GUI_HOME/ack-$1"
}

act_on_line() {
  case "$1" in
    "shot "*)
      shot "${1#shot }" || echo "FAIL the screenshot ${1#shot } was not taken"
      ack "shot-${1#shot }" ;;
    "key "*)
      # shellcheck disable=SC2086
      wait_until "$gui_wait" "the main window's focus for the keys ${1#key }" send_keys "$main_window" ${1#key } ;;
    "click "*)
      # shellcheck disable=SC2086
      wait_until "$gui_wait" "the main window for a click at ${1#click }" click_at "$main_window" ${1#click } ;;
    "wheel "*)
      # shellcheck disable=SC2086
      wait_until "$gui_wait" "the main window for wheel steps at ${1#wheel }" wheel_at "$main_window" ${1#wheel } ;;
    *) return 1 ;;
  esac
  return 0
}

app_said() {
  grep -q -- "$1" "$app_lines" 2> /dev/null
}

drive() {
  "$@" 2>&1 | tee -a "$app_lines" | while IFS= read -r line; do
    printf '%s\n' "$line"
    act_on_line "$line" || { declare -F on_line > /dev/null && on_line "$line"; }
  done
  return "${PIPESTATUS[0]}"
}
