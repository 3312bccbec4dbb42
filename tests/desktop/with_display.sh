#!/bin/sh
# with_display.sh PROGRAM ARGUMENTS...: runs the program on an Xvfb of its own (-nolisten
# tcp) and ends the server after it; the program's exit code is the script's.
set -u
folder="$(mktemp -d "${TMPDIR:-/tmp}/velmo-display.XXXXXX")"
trap 'rm -rf "$folder"' EXIT
# A server started elsewhere at the same moment can take the display this one picked; then
# it ends without naming one, and another is started.
for attempt in 1 2 3; do
  Xvfb -displayfd 3 -nolisten tcp -noreset -screen 0 1024x768x24 3>"$folder/display" 2>"$folder/xvfb.log" &
  server=$!
  waited=0
  while [ ! -s "$folder/display" ] && kill -0 "$server" 2>/dev/null && [ "$waited" -lt 500 ]; do
    sleep 0.02
    waited=$((waited + 1))
  done
  [ -s "$folder/display" ] && break
  kill "$server" 2>/dev/null
  wait "$server" 2>/dev/null
done
if [ ! -s "$folder/display" ]; then
  echo "with_display.sh: Xvfb did not start (attempt $attempt): $(cat "$folder/xvfb.log")" >&2
  exit 1
fi
code=0
DISPLAY=":$(head -n 1 "$folder/display")" "$@" || code=$?
kill "$server" 2>/dev/null
wait "$server" 2>/dev/null
exit "$code"
