# Sourced by scripts/desktop-smoke: a file dragged onto the window. The scenario functions run
# inside a scenario's display and bus, with the harness's checks and helpers.

# Presses the first button at one point, moves in small steps to the other and lets go there,
# as a hand does: the drag source sees the motion before the release.
drag_with_pointer() {  # from x, from y, to x, to y
  xdotool mousemove "$1" "$2"
  sleep 0.2
  xdotool mousedown 1
  local step
  for step in 1 2 3 4 5 6 7 8 9 10; do
    xdotool mousemove $(($1 + ($3 - $1) * step / 10)) $(($2 + ($4 - $2) * step / 10))
    sleep 0.05
  done
  sleep 0.3
  xdotool mouseup 1
}

window_centre() {  # window: "x y" of its middle on the screen
  xdotool getwindowgeometry "$1" |
    awk '/Position:/ {split($2, p, ",")} /Geometry:/ {split($2, g, "x")} END {print p[1] + g[1] / 2, p[2] + g[2] / 2}'
}

drags_over() { [ "$(grep -cE '^drag (ended|failed)$' "$work/drag.log")" -ge "$1" ]; }

scenario_drop() {
  "$fixture" podman "$work/bin" n8n-ready
  # A document that, once in the window, asks the program to open the data folder every way a
  # page can: through window.ipc and straight through the view's message channel.
  cat >"$work/evil.html" <<'HTML'
<!doctype html><title>evil</title><script>
const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.velmo;
if (window.ipc) window.ipc.postMessage('data');
if (channel) { channel.postMessage('data'); channel.postMessage(['', 'data']); }
</script>
HTML
  start_watcher
  start_app app --window
  check "the window shows its page" wait_for 20 page_loaded app 1
  local window
  window="$(main_window)"
  : >"$work/drag.log"
  "$build/tests/desktop/velmo-drag-source" "file://$work/evil.html" >"$work/drag.log" 2>&1 &
  started+=("$!")
  check "the drag source is shown" wait_for 10 grep -qx ready "$work/drag.log"
  drag_with_pointer 1200 70 1200 270
  check "a drag made so arrives (at the source's own target)" \
    wait_for 10 grep -qxF "dropped file://$work/evil.html" "$work/drag.log"
  wait_for 10 drags_over 1 || true
  local centre
  centre="$(window_centre "$window")"
  # shellcheck disable=SC2086
  drag_with_pointer 1200 70 $centre
  check "the drag onto the window ends" wait_for 10 drags_over 2
  sleep 1
  check "the window loaded no other document" test "$(grep -c '^velmo-app: window 1 page loaded in ' "$work/app.log")" = 1
  check "the foreign document's messages were not acted on (no opener started)" test ! -s "$work/xdg-open.log"
  page_message data
  check "while the page's own way in still works" wait_for 10 test -s "$work/xdg-open.log"
  check "the window is still there" has_main_window
  check "the process lives on" alive "$app_pid"
}
