# A real-window check's own X server and session bus (run-check and
# bench/ui/hex_first_page.sh source this file, and driver-helpers.sh before it).
#
#   start_session FOLDER SIZE   an Xvfb screen of SIZE (WIDTHxHEIGHT) on a display
#                               number the server picks itself (-displayfd, so two
#                               runs at once never take the same one), open only to
#                               the cookie in FOLDER/xauth, and a session bus in a
#                               process group of its own; exports DISPLAY,
#                               XAUTHORITY and DBUS_SESSION_BUS_ADDRESS once both
#                               answer, or prints a FAIL line and answers 1
#   stop_session                ends what the bus started (a portal, dconf), and
#                               the bus; unmounts what they mounted under FOLDER;
#                               ends the X server. Safe to call more than once.
#
# The services the bus starts take the environment the caller exported before
# start_session (XDG_RUNTIME_DIR and the like).

session_folder="" session_x="" session_bus_job="" session_bus=""

start_session() {
  session_folder=$1
  local size=$2 cookie
  cookie=$(mcookie)
  # The server takes every cookie of its file whatever display it names; the
  # clients' file gets the display the server picked once it says which.
  xauth -q -f "$session_folder/xserver-auth" add :0 . "$cookie" 2> /dev/null
  Xvfb -displayfd 3 -screen 0 "${size}x24" -nolisten tcp -auth "$session_folder/xserver-auth" \
    3> "$session_folder/display" > "$session_folder/xvfb.log" 2>&1 &
  session_x=$!
  wait_until 60 "the X server to say which display it took" session_said_display || {
    cat "$session_folder/xvfb.log"
    return 1
  }
  if ! grep -qx '[0-9][0-9]*' "$session_folder/display"; then
    echo "FAIL the X server ended before it took a display:"
    cat "$session_folder/xvfb.log"
    return 1
  fi
  DISPLAY=":$(cat "$session_folder/display")"
  export DISPLAY XAUTHORITY="$session_folder/xauth"
  xauth -q -f "$XAUTHORITY" add "$DISPLAY" . "$cookie" 2> /dev/null
  wait_until 60 "the X server on $DISPLAY to answer" session_x_answers || return 1

  setsid dbus-daemon --session --nofork --nopidfile --print-address=3 --print-pid=4 \
    3> "$session_folder/bus-address" 4> "$session_folder/bus-pid" 2> "$session_folder/bus.log" &
  session_bus_job=$!
  wait_until 60 "the session bus to start" session_said_bus || return 1
  session_bus=$(cat "$session_folder/bus-pid")
  export DBUS_SESSION_BUS_ADDRESS
  DBUS_SESSION_BUS_ADDRESS=$(head -n 1 "$session_folder/bus-address")
  wait_until 60 "the session bus to answer" session_bus_answers || return 1
}

session_said_display() {
  grep -qx "[0-9][0-9]*" "$session_folder/display" 2> /dev/null || ! kill -0 "$session_x" 2> /dev/null
}

session_x_answers() {
  xdpyinfo > /dev/null 2>&1
}

session_said_bus() {
  grep -qx '[0-9][0-9]*' "$session_folder/bus-pid" 2> /dev/null && [ -s "$session_folder/bus-address" ]
}

session_bus_answers() {
  dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.GetId > /dev/null 2>&1
}

session_group_gone() {
  ! pgrep -g "$session_bus" > /dev/null
}

# Mount points under the folder, deepest first (the document portal mounts
# its FUSE folder under XDG_RUNTIME_DIR).
session_unmount() {
  local m
  [ -n "$session_folder" ] || return 0
  awk -v top="$session_folder" '{ p = $5; gsub(/\\040/, " ", p); if (index(p, top "/") == 1) print p }' \
    /proc/self/mountinfo | sort -r | while IFS= read -r m; do
    fusermount3 -u -z "$m" 2> /dev/null || fusermount -u -z "$m" 2> /dev/null || umount -l "$m" 2> /dev/null ||
      echo "FAIL could not unmount $m"
  done
}

stop_session() {
  session_unmount
  if [ -n "$session_bus" ]; then
    kill -TERM -- "-$session_bus" 2> /dev/null
    wait "$session_bus_job" 2> /dev/null
    poll 30 session_group_gone || kill -KILL -- "-$session_bus" 2> /dev/null
    session_bus=""
  fi
  # A service ended while it served its mount leaves the mount behind.
  session_unmount
  if [ -n "$session_x" ]; then
    kill "$session_x" 2> /dev/null
    wait "$session_x" 2> /dev/null
    session_x=""
  fi
}
