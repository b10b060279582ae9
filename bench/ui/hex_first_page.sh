#!/usr/bin/env bash
# The Hex tab's first page in the real window (the test executable on an X
# server and session bus of its own, as the gui checks run it): the time from
# the click on the tab to the first frame that shows a byte of FILE, with the
# tab opened as soon as the report shows and 1.5 s later. Several build folders
# take turns run by run, so a busy machine weighs on each alike; prints the
# median and the slowest run of each.
# With GOTO set to offsets (blank-separated), times instead the go-to: from
# Enter in the go-to box to the first frame that shows the byte there, for
# each offset in turn, the tab open and its first bytes shown (for at least
# WAIT ms, 1.5 s by default).
# Usage: [GOTO="85000000 149999990"] bench/ui/hex_first_page.sh RUNS FILE BUILD_DIR [BUILD_DIR...]
set -euo pipefail
runs=$1 file=$(realpath "$2"); shift 2
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
goto=${GOTO:-}
# shellcheck source=../../tests/gui/driver-helpers.sh
source "$here/../../tests/gui/driver-helpers.sh"
# shellcheck source=../../tests/gui/session-helpers.sh
source "$here/../../tests/gui/session-helpers.sh"
once() {  # BUILD_DIR WAIT_MS -> milliseconds (with GOTO: "OFFSET MS" lines)
  local home="$work/home" out
  rm -rf "$home"; mkdir -p "$home/run"; chmod 700 "$home/run"
  # The page runs behind the helpers that the gui checks' pages use.
  { echo "const guiHome = '$home';"; cat "$here/../../tests/gui/page-helpers.js"; } > "$work/page.js"
  if [ -n "$goto" ]; then
    sed -e "s|@WAIT@|$2|" -e "s|@GOTO@|$(tr -s ' ' ',' <<< "$goto")|" "$here/hex_goto.js" >> "$work/page.js"
  else
    sed -e "s|@WAIT@|$2|" "$here/hex_first_page.js" >> "$work/page.js"
  fi
  out=$(set +e
    export HOME="$home" XDG_DATA_HOME="$home/data" XDG_CACHE_HOME="$home/cache" XDG_CONFIG_HOME="$home/config" \
    XDG_STATE_HOME="$home/state" XDG_RUNTIME_DIR="$home/run" LOCALAPPDATA="$home/lad" \
    WEBKIT_DISABLE_DMABUF_RENDERER=1 LIBGL_ALWAYS_SOFTWARE=1 NO_AT_BRIDGE=1 \
    WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1 TARNSIGHT_E2E_SCRIPT="$work/page.js"
    start_session "$home" 1600x1000 && timeout 120 "$1/tests/tarnsight-test" "$file" 2>&1
    stop_session)
  if [ -n "$goto" ]; then
    sed -n 's/^GOTO \([0-9]*\) \([0-9]*\)$/\1 \2/p' <<< "$out"
  else
    sed -n 's/^FIRSTPAGE \([0-9]*\) .*/\1/p' <<< "$out" | head -n 1
  fi
}
if [ -n "$goto" ]; then
  declare -A times=()
  for ((i = 0; i < runs; i++)); do
    for build in "$@"; do
      while read -r offset ms; do times["$build $offset"]+="$ms "; done < <(once "$build" "${WAIT:-1500}")
    done
  done
  for build in "$@"; do
    for offset in $goto; do
      python3 -c 'import statistics, sys
t = [int(x) for x in sys.argv[3].split()] or [0]
print(f"{sys.argv[1]}, go-to {int(sys.argv[2]):,}: median {statistics.median(t):.0f} ms, slowest {max(t)} ms ({len(t)} runs: {sys.argv[3].strip()})")' \
        "$build" "$offset" "${times["$build $offset"]:-}"
    done
  done
  exit 0
fi
for wait in 0 1500; do
  declare -A times=()
  for ((i = 0; i < runs; i++)); do
    for build in "$@"; do times[$build]+="$(once "$build" "$wait") "; done
  done
  for build in "$@"; do
    python3 -c 'import statistics, sys
t = [int(x) for x in sys.argv[3].split()]
when = "at once" if sys.argv[2] == "0" else "1.5 s later"
print(f"{sys.argv[1]}, tab {when}: median {statistics.median(t):.0f} ms, slowest {max(t)} ms ({len(t)} runs: {sys.argv[3].strip()})")' \
      "$build" "$wait" "${times[$build]}"
  done
  unset times
done
