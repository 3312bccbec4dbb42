# Sourced by scripts/desktop-smoke: the tray, one copy per user, the quit questions and the data folder. The scenario functions run inside a
# scenario's display and bus, with the harness's checks and helpers.

scenario_tray_sni() {
  "$fixture" podman "$work/bin" n8n-ready
  serve_probes
  start_watcher
  start_app app
  check "the watcher sees the item" wait_for 10 grep -q '^registered org.kde.StatusNotifierItem-' "$work/watcher.log"
  check "n8n shows as running" layout_has "n8n  -  running"
  check "the tooltip is \"$title: n8n running\"" test "$("$host" tooltip)" = "$title: n8n running"
  local layout
  layout="$("$host" layout)"
  local line
  for line in "$title (off)" "Open the Velmo" "n8n  -  running" "Gitea  -  not installed" \
    "Open WebUI  -  not installed" "Ollama  -  not installed" "Podman is running (off)" "Refresh" \
    "Open the data folder" "Look for a newer version" "Quit and stop all apps"; do
    check "the menu holds \"$line\"" grep -qxF "$line" <<<"$layout"
  done
  check "IconPixmap at 32 is draw_mark(32)" test "$("$host" pixmap-is-mark 32)" = same
  check "IconPixmap at 64 and 128 too" sh -c '"$1" pixmap-is-mark 64 && "$1" pixmap-is-mark 128' sh "$host" >/dev/null
  check "ItemIsMenu is false" test "$("$host" property ItemIsMenu)" = false
  # GTK on X would load the whole graphics driver at its start to choose a visual for GL.
  check "without a window no GL driver is loaded" sh -c '! grep -q "_dri\.so" "/proc/$1/maps"' sh "$app_pid"
  local listings_before
  listings_before="$(calls | grep -c '^ps -a' || true)"
  "$host" click Refresh
  check "Refresh in the menu reads the states again" \
    wait_for 10 sh -c '[ "$(grep -c "^ps -a" "$1")" -gt "$2" ]' sh "$work/bin/podman.log" "$listings_before"
  "$host" activate
  check "Activate opens the window" wait_for 10 logged app "window 1 made"
  kill -TERM "$app_pid"
  collect_exit "$app_pid"
  check "SIGTERM ends it with 0" test "$exit_code" = 0
  check "and stops no app" sh -c '! grep -q "^stop" "$1"' sh "$work/bin/podman.log"
  local signal registered
  for signal in INT HUP; do
    registered="$(grep -c '^registered ' "$work/watcher.log")"
    start_app "$signal"
    wait_for 10 more_registered_than "$registered"
    kill "-$signal" "$app_pid"
    collect_exit "$app_pid"
    check "SIG$signal ends it with 0 too" test "$exit_code" = 0
  done
}
more_registered_than() { [ "$(grep -c '^registered ' "$work/watcher.log")" -gt "$1" ]; }

scenario_tray_late() {
  "$fixture" podman "$work/bin" n8n-ready
  # Started before any panel: neither a StatusNotifierWatcher nor an X tray.
  start_app app
  check "with no tray at all it says so" \
    wait_for 10 grep -q "^velmo-app: no tray shows the icon .*the window opens in its place\$" "$work/app.log"
  check "and opens its window" wait_for 20 logged app "window 1 made"
  : >"$work/watcher.log"
  "$host" watch >"$work/watcher.log" 2>&1 &
  local watcher=$!
  started+=("$watcher")
  check "a watcher that appears later gets the item" wait_for 10 grep -q '^registered ' "$work/watcher.log"
  check "with its tooltip" sh -c 'case "$("$1" tooltip)" in "$2"*) ;; *) exit 1 ;; esac' sh "$host" "$title"
  kill -TERM "$watcher"
  wait "$watcher" 2>/dev/null || true
  : >"$work/watcher-again.log"
  "$host" watch >"$work/watcher-again.log" 2>&1 &
  started+=("$!")
  check "and one started again (a panel that restarted) gets it again" \
    wait_for 10 grep -q '^registered ' "$work/watcher-again.log"
  check "the process lives on" alive "$app_pid"
}

panel_window() { xwininfo -root -tree | awk '/\("panel" "trayer"\)/ {print $1; exit}'; }
# The icon's window may go while xwininfo walks the panel's tree (the icon moving to a
# watcher): its complaint is left out, and the next poll looks again.
embedded_icon() { xwininfo -tree -id "$(panel_window)" 2>/dev/null | awk '/"velmo-app" "velmo-app"/ {print $1; exit}'; }
# xdotool fails when it finds none, or when a window it found goes before it is asked about.
visible_windows() { { xdotool search --onlyvisible --classname velmo-app 2>/dev/null || true; } | wc -l; }
has_panel() { [ -n "$(panel_window)" ]; }
has_icon() { [ -n "$(embedded_icon)" ]; }
more_windows_than() { [ "$(visible_windows)" -gt "$1" ]; }

scenario_tray_x() {
  "$fixture" podman "$work/bin" n8n-ready
  trayer --edge top --align right --widthtype pixel --width 200 --heighttype pixel --height 32 \
    >"$work/trayer.log" 2>&1 &
  started+=("$!")
  # A loaded machine may take its time to map trayer's panel: the waits end as soon as it is there.
  wait_for 30 has_panel
  start_app app
  check "the icon is embedded in trayer's panel" wait_for 30 has_icon
  sleep 4  # past the time after which a program that no tray shows opens its window
  check "and no window opens by itself" sh -c '! grep -q "window 1 made\|no tray shows" "$1"' sh "$work/app.log"
  local icon x y width height
  icon="$(embedded_icon)"
  x="$(xwininfo -id "$icon" | awk '/Absolute upper-left X/ {print $NF}')"
  y="$(xwininfo -id "$icon" | awk '/Absolute upper-left Y/ {print $NF}')"
  width="$(xwininfo -id "$icon" | awk '/Width:/ {print $NF}')"
  height="$(xwininfo -id "$icon" | awk '/Height:/ {print $NF}')"
  xdotool mousemove $((x + width / 2)) $((y + height / 2))
  xdotool click 1
  check "a left click opens the window" wait_for 10 logged app "window 1 made"
  # The menu is counted as one more mapped window than the window itself.
  wait_for 10 more_windows_than 0
  local before
  before="$(visible_windows)"
  xdotool click 3
  check "a right click maps the menu" wait_for 10 more_windows_than "$before"
  xdotool key Escape
  check "it runs on" alive "$app_pid"
}

no_icon() { ! has_icon; }
watch_into() {  # log name: a watcher of its own, whose process id is left in watcher_pid
  : >"$work/$1.log"
  "$host" watch >"$work/$1.log" 2>&1 &
  watcher_pid=$!
  started+=("$watcher_pid")
  wait_for 10 grep -qs '^watching$' "$work/$1.log"
}
end_watcher() { kill -TERM "$watcher_pid"; wait "$watcher_pid" 2>/dev/null || true; }

scenario_tray_gone() {
  "$fixture" podman "$work/bin" n8n-ready
  trayer --edge top --align right --widthtype pixel --width 200 --heighttype pixel --height 32 \
    >"$work/trayer.log" 2>&1 &
  local trayer=$!
  started+=("$trayer")
  wait_for 30 has_panel
  watch_into watcher
  start_app app
  check "with a watcher and an X tray the watcher gets the item" wait_for 10 grep -q '^registered ' "$work/watcher.log"
  check "and the X tray no icon" no_icon
  # A panel that restarts: its watcher quits and a new one comes at once.
  local start elapsed
  start="$(now_ms)"
  end_watcher
  watch_into watcher-restarted
  elapsed=$(($(now_ms) - start))
  check "a watcher started again at once (in $elapsed ms) gets the item again" \
    wait_for 10 grep -q '^registered ' "$work/watcher-restarted.log"
  sleep 3.5  # past the grace a watcher has to come back
  check "and the icon did not go to the X tray meanwhile" \
    sh -c '! grep -q "moves to the X tray" "$1"' sh "$work/app.log"
  check "nor is it there" no_icon
  # The panel quits for good.
  start="$(now_ms)"
  end_watcher
  check "a watcher gone for good: the icon goes to the X tray" wait_for 15 has_icon
  elapsed=$(($(now_ms) - start))
  check "after the grace of 2.5 s ($elapsed ms)" test "$elapsed" -ge 2400
  check "saying so on standard error" logged app "the StatusNotifierWatcher has gone; the icon moves to the X tray"
  watch_into watcher-back
  check "a watcher that appears again gets the item" wait_for 10 grep -q '^registered ' "$work/watcher-back.log"
  check "and the X tray's icon goes" wait_for 10 no_icon
  check "saying so too" logged app "a StatusNotifierWatcher appeared; the icon moves there"
  kill -TERM "$trayer"
  wait "$trayer" 2>/dev/null || true
  end_watcher
  check "with neither tray after the watcher has gone it says so" \
    wait_for 15 grep -q "^velmo-app: no tray shows the icon .*the window opens in its place\$" "$work/app.log"
  check "and opens its window" wait_for 10 logged app "window 1 made"
  check "the process lives on" alive "$app_pid"
}

logged_at_least() { [ "$(line_count "$1" "$2")" -ge "$3" ]; }  # log name, line, count

scenario_single() {
  "$fixture" podman "$work/bin" n8n-ready
  start_watcher
  start_app first
  wait_for 10 grep -q '^registered ' "$work/watcher.log"
  local start elapsed code=0
  start="$(now_ms)"
  timeout 10 "${app_env[@]}" "$work/app/velmo-app" --window >"$work/second.log" 2>&1 || code=$?
  elapsed=$(($(now_ms) - start))
  check "a second start --window ends with 0 (in $elapsed ms)" test "$code" = 0
  check "and the first copy opens its window" wait_for 10 logged first "window 1 made"
  kill -KILL "$app_pid"
  wait "$app_pid" 2>/dev/null || true
  start_app next --window
  check "after kill -9 of the first, a new start is the first copy" wait_for 10 logged next "window 1 made"
  code=0
  timeout 10 "${app_env[@]}" "$work/app/velmo-app" >"$work/third.log" 2>&1 || code=$?
  check "and a start after it brings its window back" wait_for 10 logged next "window 1 brought back"
  check "with that start ending with 0" test "$code" = 0
  # A start without XDG_RUNTIME_DIR (su, cron) meets the copy of the session, which has it, in
  # the user's runtime folder (here $work/run stands for /run/user/UID).
  make_app_env XDG_RUNTIME_DIR
  code=0
  timeout 10 "${app_env[@]}" "$work/app/velmo-app" >"$work/no-variable.log" 2>&1 || code=$?
  check "a start without XDG_RUNTIME_DIR ends with 0" test "$code" = 0
  check "and brings the same window back" wait_for 10 logged_at_least next "window 1 brought back" 2
  make_app_env
  # Peers that connect and say nothing hold up no real start.
  : >"$work/idle.log"
  "$fixture" idle-peers "$work/run/VelmoShowWindow.sock" 20 >"$work/idle.log" 2>&1 &
  started+=("$!")
  wait_for 10 grep -q '^connected ' "$work/idle.log"
  start="$(now_ms)"
  timeout 10 "${app_env[@]}" "$work/app/velmo-app" >"$work/behind-idle.log" 2>&1 || true
  wait_for 10 logged_at_least next "window 1 brought back" 3 || true
  elapsed=$(($(now_ms) - start))
  check "behind 20 idle peers ($(cat "$work/idle.log")), a start is answered within 2 s ($elapsed ms)" \
    test "$(line_count next "window 1 brought back")" = 3 -a "$elapsed" -lt 2000
  kill -TERM -- "-$app_group" 2>/dev/null || true
  wait "$app_pid" 2>/dev/null || true
  wait_for 10 group_gone "$app_group" || true
  # A first copy that hangs: it holds the lock and its socket takes nothing.
  : >"$work/hung.log"
  flock --no-fork "$work/run/VelmoTray.lock" "$fixture" listen-idle "$work/run/VelmoShowWindow.sock" >"$work/hung.log" 2>&1 &
  local hung=$!
  started+=("$hung")
  wait_for 10 grep -qx listening "$work/hung.log"
  code=0
  start="$(now_ms)"
  timeout 20 "${app_env[@]}" "$work/app/velmo-app" >"$work/to-hung.log" 2>&1 || code=$?
  elapsed=$(($(now_ms) - start))
  check "a start beside a copy that hangs ends with 0 within 5 s ($elapsed ms)" test "$code" = 0 -a "$elapsed" -lt 5000
  check "saying why in one line ($(head -c 160 "$work/to-hung.log"))" \
    sh -c '[ "$(wc -l <"$1")" = 1 ] && grep -q "^velmo-app: another copy runs, but it could not be asked" "$1"' \
    sh "$work/to-hung.log"
  kill -TERM "$hung" 2>/dev/null || true
  wait "$hung" 2>/dev/null || true
  # Without XDG_RUNTIME_DIR, where the system made no runtime folder and another user made
  # the temporary folder's name first, the copy keeps its lock in the home's folder.
  local registered
  registered="$(grep -c '^registered ' "$work/watcher.log")"
  mkdir -m 0755 "$work/tmp/velmo-$(id -u)"
  make_app_env XDG_RUNTIME_DIR VELMO_APP_LOGIN_RUNTIME_DIR
  app_env+=(VELMO_APP_LOGIN_RUNTIME_DIR="$work/no-runtime-folder")
  start_app squatted
  check "with a temporary folder of mode 0755 it says so" \
    wait_for 10 grep -q "velmo-app: .*may be entered by other users; the one-copy lock is kept in $work/home/.cache/velmo-app\$" \
    "$work/squatted.log"
  check "and runs, with its tray" wait_for 10 more_registered_than "$registered"
  code=0
  timeout 10 "${app_env[@]}" "$work/app/velmo-app" >"$work/squatted-second.log" 2>&1 || code=$?
  check "a second start the same way ends with 0" test "$code" = 0
  check "and it opens the window of that copy" wait_for 10 logged squatted "window 1 made"
}

question_window() { { xdotool search --onlyvisible --name "^$title\$" 2>/dev/null || true; } | head -n 1; }

# Waits for a question box other than the last one, gives it the focus and presses the keys.
last_question=""
new_question() {
  local window
  window="$(question_window)"
  [ -n "$window" ] && [ "$window" != "$last_question" ]
}
answer() {  # keys...
  wait_for 10 new_question || return 1
  last_question="$(question_window)"
  xdotool windowactivate --sync "$last_question" >/dev/null 2>&1 || xdotool windowfocus --sync "$last_question"
  xdotool key --clearmodifiers "$@"
}
question_above() {
  local window
  window="$(question_window)"
  [ -n "$window" ] && xprop -id "$window" _NET_WM_STATE 2>/dev/null | grep -q _NET_WM_STATE_ABOVE
}
question_gone() { test -z "$(question_window)"; }

scenario_quit() {
  openbox --sm-disable >"$work/openbox.log" 2>&1 &
  started+=("$!")
  "$fixture" podman "$work/bin" stop-fails
  serve_probes
  start_watcher
  start_app app
  layout_has "n8n  -  running"
  "$host" click "Quit and stop all apps"
  check "the first question is kept above" wait_for 10 question_above
  answer Return
  check "Enter answers No: nothing is asked again" wait_for 10 question_gone
  check "and it runs on" alive "$app_pid"
  "$host" click "Quit and stop all apps"
  answer alt+y
  check "Yes brings the second question" wait_for 10 new_question
  answer Return
  wait_for 10 question_gone
  check "No at the second leaves it running" alive "$app_pid"
  check "with no app stopped" sh -c '! grep -q "^stop" "$1"' sh "$work/bin/podman.log"
  "$host" click "Quit and stop all apps"
  answer alt+y
  answer alt+y
  check "a stop that fails shows \"Not quit: ...\"" layout_has "Not quit: "
  check "and it lives" alive "$app_pid"

  "$fixture" podman "$work/bin" n8n-ready
  local calls_before start
  calls_before="$(calls | wc -l)"
  "$host" click "Quit and stop all apps"
  answer alt+y
  answer alt+y
  start="$(now_ms)"
  check "Yes, Yes ends the process" wait_for 10 ended "$app_pid"
  echo "        (it ended $(($(now_ms) - start)) ms after the second Yes)"
  collect_exit "$app_pid"
  check "with 0" test "$exit_code" = 0
  check "after stopping every running app" \
    sh -c 'tail -n "+$(($2 + 1))" "$1" | grep -q "^stop .*vantro-n8n"' sh "$work/bin/podman.log" "$calls_before"

  calls_before="$(calls | wc -l)"
  start_app again
  layout_has "n8n  -  running"
  "$host" click "Quit and stop all apps"
  wait_for 10 new_question
  kill -TERM "$app_pid"
  collect_exit "$app_pid"
  check "SIGTERM while a question is open ends it with 0" test "$exit_code" = 0
  check "and stops nothing" sh -c '! tail -n "+$(($2 + 1))" "$1" | grep -q "^stop"' sh "$work/bin/podman.log" "$calls_before"
}

scenario_no_home() {
  "$fixture" podman "$work/bin" n8n-ready
  start_watcher
  make_app_env HOME VELMO_HOME
  start_app app
  check "the tray shows n8n" layout_has "n8n"
  local layout
  layout="$("$host" layout)"
  for name in Gitea "Open WebUI" Ollama; do
    check "and $name" grep -q "^$name" <<<"$layout"
  done
  check "a job that needs the data folder says \"No home directory was found.\"" \
    layout_has "No home directory was found. (off)"
}

scenario_data_setup() {
  "$fixture" podman "$work/bin" n8n-ready
  start_watcher
  start_app app
  layout_has "Podman is running"
  "$host" click "Open the data folder"
  check "\"Open the data folder\" gives \$VELMO_HOME to xdg-open" \
    wait_for 10 sh -c '[ "$(cat "$1" 2>/dev/null)" = "$2" ]' sh "$work/xdg-open.log" "$work/velmo-home"
  page_message setup
  local expected
  expected="$(printf '%s\n' -T "Set up Podman - Velmo" -e sh -c '"$1" setup; exec "${SHELL:-/bin/sh}"' sh "$work/app/velmo")"
  check "\"Set up Podman\" runs the terminal with its title and velmo's path as an argument" \
    wait_for 10 sh -c '[ "$(cat "$1" 2>/dev/null)" = "$2" ]' sh "$work/x-terminal-emulator.log" "$expected"
  mv "$work/app/velmo" "$work/velmo-moved"
  page_message setup
  check "with velmo moved away, the notice says so" \
    layout_has "The setup could not be started: velmo is not next to this program. (off)"

  : >"$work/x-terminal-emulator.log"
  page_message terminal
  expected="$(printf '%s\n' -T "podman - Velmo" -e sh -c '"$1" ps -a; exec "${SHELL:-/bin/sh}"' sh podman)"
  check "\"terminal\" opens one for podman" \
    wait_for 10 sh -c '[ "$(cat "$1" 2>/dev/null)" = "$2" ]' sh "$work/x-terminal-emulator.log" "$expected"
  page_message desktop
  check "\"desktop\" without Podman Desktop says so" \
    layout_has "Podman Desktop could not be opened: Podman Desktop is not installed. (off)"
  printf '#!/bin/sh\necho started >>"%s"\n' "$work/podman-desktop.log" >"$work/bin/podman-desktop"
  chmod +x "$work/bin/podman-desktop"
  page_message desktop
  check "and with it on PATH starts it" wait_for 10 grep -qx started "$work/podman-desktop.log"
}

main_window() { xdotool search --onlyvisible --name "^$title\$" 2>/dev/null | head -n 1; }
has_main_window() { [ -n "$(main_window)" ]; }
no_main_window() { [ -z "$(main_window)" ]; }
window_size() { xwininfo -id "$1" | awk '/Width:/ {w = $NF} /Height:/ {h = $NF} END {print w "x" h}'; }
at_least() {  # window, width, height
  local size
  size="$(window_size "$1")"
  [ "${size%x*}" -ge "$2" ] && [ "${size#*x}" -ge "$3" ]
}
map_state() { xwininfo -id "$1" | awk '/Map State:/ {print $NF}'; }
is_viewable() { [ "$(map_state "$1")" = IsViewable ]; }
is_unmapped() { [ "$(map_state "$1")" = IsUnMapped ]; }
# The sizes of the images in _NET_WM_ICON, one "WxH" a line: each image is its width, its
# height and width times height pixels.
icon_sizes() {
  xprop -id "$1" -notype 32c _NET_WM_ICON | sed 's/^[^=]*= *//' | tr -d ' ' | tr ',' '\n' |
    awk 'skip > 0 {skip--; next} w == "" {w = $1; next} {print w "x" $1; skip = w * $1; w = ""}'
}

# A delete request through openbox: Alt+F4 on the window once it has the focus, again while
# the window is there (a key pressed before openbox gave the focus goes elsewhere).
ask_to_close() {
  local window round
  for round in 1 2 3 4 5; do
    window="$(main_window)"
    [ -n "$window" ] || return 0
    xdotool windowactivate --sync "$window" >/dev/null 2>&1 || xdotool windowfocus --sync "$window" >/dev/null 2>&1 || true
    xdotool key --clearmodifiers alt+F4
    wait_for 2 no_main_window && return 0
  done
  return 1
}
