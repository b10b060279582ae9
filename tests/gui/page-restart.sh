#!/usr/bin/env bash
# A window whose page process dies (run by run-check inside Xvfb and a session
# bus): the window shows two installers, the first the launch file, the
# second handed over; its WebKitWebProcess is killed and, once the log has the
# ERROR line, a third file is handed over. page-restart.js, run again by the
# reloaded page, checks the notice and the three tabs, then asks for a second
# kill within the minute, after which only the notice shows.
home="${TARNSIGHT_GUI_HOME:?}"
work="$home/work"
shots="$(dirname "${TARNSIGHT_EXE:?}")/../gui-shots"
files="${TARNSIGHT_UI_FIXTURES:?}/files"
log_file="$LOCALAPPDATA/Tarnsight/logs/tarnsight.log"
mkdir -p "$work" "$shots"
# The page waits for its shots to appear: none of an earlier run may stand.
rm -f "$shots"/page-restart-*.png
cp "$files/demo.msi" "$files/two-files-setup.exe" "$work/"
cp "$files/demo-1.3.0.msi" "$work/third.msi"
script="$home/page-restart.js"
sed -e "s|@SHOTS@|$shots|g" "$TARNSIGHT_E2E_SCRIPT" > "$script"
out="$home/app.out"
: > "$out"
TARNSIGHT_E2E_SCRIPT="$script" "$TARNSIGHT_EXE" "$work/demo.msi" > "$out" 2>&1 &
app=$!
seen=0
# Acts on the page's lines until one matches PATTERN (60 s at most): "shot
# NAME" takes a screenshot. Fails the check when the app ends first.
serve_until() {
  local deadline=$((SECONDS + 60)) line
  while [ "$SECONDS" -lt "$deadline" ]; do
    while IFS= read -r line; do
      seen=$((seen + 1))
      printf '%s\n' "$line"
      case "$line" in
        "shot "*) import -window root "$shots/.${line#shot }.png" && mv "$shots/.${line#shot }.png" "$shots/${line#shot }.png" ;;
      esac
      if [[ "$line" =~ $1 ]]; then return 0; fi
    done < <(tail -n "+$((seen + 1))" "$out")
    kill -0 "$app" 2> /dev/null || { echo "FAIL the app ended while waiting for: $1"; return 1; }
    sleep 0.1
  done
  echo "FAIL timed out waiting for the page line: $1"
  return 1
}
# The web process of the window: the app's own child of that name.
kill_page() {
  local web
  web=$(ps -o pid=,comm= --ppid "$app" | awk '$2 ~ /^WebKitWebProc/ { print $1; exit }')
  [ -n "$web" ] || { echo "FAIL no WebKitWebProcess under the app"; return 1; }
  echo "killing the web process $web"
  kill -KILL "$web"
}
# Waits until the log holds COUNT lines about a page process that crashed.
wait_crash_lines() {
  local deadline=$((SECONDS + 60))
  while [ "$SECONDS" -lt "$deadline" ]; do
    [ "$(grep -c "ERROR.*window main: the page's web process crashed" "$log_file" 2> /dev/null)" -ge "$1" ] && return 0
    sleep 0.1
  done
  echo "FAIL the log never had $1 ERROR line(s) about the crashed page"
  return 1
}
finish() {
  kill "$app" 2> /dev/null
  wait "$app"
  exit 0
}

serve_until '^ready$' || finish
timeout 20 "$TARNSIGHT_EXE" "$work/two-files-setup.exe" || echo "FAIL the second start failed"
serve_until '^two tabs$' || finish
kill_page || finish
wait_crash_lines 1 || finish
grep "ERROR.*the page's web process" "$log_file"
timeout 20 "$TARNSIGHT_EXE" "$work/third.msi" || echo "FAIL the third start failed"
serve_until '^kill again$' || finish
kill_page || finish
wait_crash_lines 2 || finish
serve_until '^page-restart checks done$' || finish
wait "$app"
code=$?
tail -n "+$((seen + 1))" "$out"
[ "$code" -eq 0 ] || echo "FAIL the app exited $code"
exit 0
