# Sourced by scripts/desktop-smoke: the update banner, "Update now" and the installer. The scenario functions run inside a
# scenario's display and bus, with the harness's checks and helpers.

# --- update: the banner, "Update now" and the installer, under the WebKit WebDriver ------------
# The update list and a fake installer lie on a loopback server; the test build's
# VELMO_APP_UPDATE_START_MS makes the watcher's first look come within a second.
update_version=9.0.0
update_file="velmo-$update_version-linux-x64"

free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# The site: /velmo/latest.txt naming the installer in /downloads/, served on 127.0.0.1 only;
# the server's log has one line per request.
serve_update_site() {
  mkdir -p "$work/site/velmo" "$work/site/downloads"
  local port
  port="$(free_port)"
  python3 -u -m http.server "$port" --bind 127.0.0.1 --directory "$work/site" >"$work/site.log" 2>&1 &
  started+=("$!")
  wait_for 10 curl -s -o /dev/null "http://127.0.0.1:$port/"
  app_vars+=(VELMO_UPDATE_ADDRESS="http://127.0.0.1:$port/velmo/latest.txt" VELMO_APP_UPDATE_START_MS=200)
  app_env=(env -i "${app_vars[@]}")
}
publish_update() {  # installer file
  cp "$1" "$work/site/downloads/$update_file"
  local size digest
  size="$(stat -c %s "$1")"
  digest="$(sha256sum "$1" | cut -d' ' -f1)"
  printf 'format 1\n# the newest version of each platform\nlinux-x64 %s %s %s %s\n' \
    "$update_version" "$size" "$digest" "$update_file" >"$work/site/velmo/latest.txt"
}

# The fake installer: one line per start, its arguments.
write_fake_installer() {  # path
  printf '#!/bin/sh\necho "$*" >>"%s"\n' "$work/installer.log" >"$1"
}

# A WebDriver session on velmo-app, which WebKitWebDriver starts with --automation.
driver_base=""
session=""
json_get() {  # JSON, Python expression on v: the value as text (strings bare, the rest as JSON)
  python3 -c 'import json, sys; v = json.loads(sys.argv[1]); r = eval(sys.argv[2]); print(r if isinstance(r, str) else json.dumps(r))' "$1" "$2"
}
webdriver() {  # method, path[, JSON body]: the answer's "value" as JSON
  local answer
  answer="$(curl -s --max-time 60 -X "$1" -H 'Content-Type: application/json' ${3:+--data "$3"} "$driver_base$2")" ||
    return 1
  python3 -c 'import json, sys; print(json.dumps(json.loads(sys.argv[1]).get("value")))' "$answer"
}
page_run() {  # script: what it returns, as text
  local body
  body="$(python3 -c 'import json, sys; print(json.dumps({"script": sys.argv[1], "args": []}))' "$1")"
  json_get "$(webdriver POST "/session/$session/execute/sync" "$body")" v
}
page_click() {  # CSS selector
  local found element
  found="$(webdriver POST "/session/$session/element" "{\"using\": \"css selector\", \"value\": \"$1\"}")" || return 1
  element="$(json_get "$found" 'v["element-6066-11e4-a52e-4f735466cecf"]')" || return 1
  webdriver POST "/session/$session/element/$element/click" '{}' >/dev/null
}
start_driven_app() {
  local port driver answer
  port="$(free_port)"
  "${app_env[@]}" WebKitWebDriver --port="$port" >"$work/driver.log" 2>&1 &
  driver=$!
  started+=("$driver")
  driver_base="http://127.0.0.1:$port"
  wait_for 10 curl -sf -o /dev/null "$driver_base/status"
  answer="$(webdriver POST /session "{\"capabilities\": {\"alwaysMatch\": {\"webkitgtk:browserOptions\":
    {\"binary\": \"$work/app/velmo-app\", \"args\": [\"--automation\"]}}}}")"
  session="$(json_get "$answer" 'v["sessionId"]')"
  app_pid="$(pgrep -P "$driver" -f '/velmo-app( |$)' | head -n 1)"
  started+=("$app_pid")
}

banner() {
  page_run 'const b = document.getElementById("update"); return b.hidden ? "" : [
    document.getElementById("update-title").textContent, document.getElementById("update-text").textContent,
    document.getElementById("update-label").textContent, document.getElementById("update-button").disabled].join("|")'
}
banner_is() { [ "$(banner)" = "$1" ]; }
installer_runs() { if [ -f "$work/installer.log" ]; then wc -l <"$work/installer.log"; else echo 0; fi; }
installer_fetches() { grep -c "\"GET /downloads/$update_file " "$work/site.log" || true; }

scenario_update() {
  "$fixture" podman "$work/bin" n8n-ready
  write_fake_installer "$work/fake-installer"
  serve_update_site
  publish_update "$work/fake-installer"
  start_watcher
  start_driven_app
  local out="Version $update_version of the Velmo is out."
  check "the banner shows \"$out\" with \"Update now\"" wait_for 20 banner_is \
    "$out|Updating takes a few seconds. Your apps keep running and their data stays.|Update now|false"
  check "the tray offers \"Update to version $update_version\"" layout_has "Update to version $update_version"
  page_click "#update-button"
  # A second press: the button's own once more (switched off by then, or not yet), then the
  # page's message itself.
  page_click "#update-button" || true
  page_run 'window.ipc.postMessage("update"); return ""' >/dev/null
  check "\"Update now\" starts the installer" wait_for 20 test "$(installer_runs)" -ge 1
  check "with /VERYSILENT /SUPPRESSMSGBOXES /NORESTART /TRAY=window" \
    test "$(head -n 1 "$work/installer.log")" = "/VERYSILENT /SUPPRESSMSGBOXES /NORESTART /TRAY=window"
  check "the one it started is the checked file in the data folder's \"update\"" \
    cmp -s "$work/fake-installer" "$work/velmo-home/update/$update_file"
  check "the banner says the window comes back, its button switched off" wait_for 10 banner_is \
    "$out|Fetching it and putting it in place. The window closes and comes back by itself.|Updating ...|true"
  check "the tray's item reads \"Updating ...\", switched off" layout_has "Updating ... (off)"
  check "the note says \"Putting the new version in place ...\"" \
    test "$(page_run 'return document.getElementById("runtime-note").textContent')" = "Putting the new version in place ..."
  sleep 2  # a second install would have started by now
  check "the second press started nothing ($(installer_runs) start)" test "$(installer_runs)" = 1
  check "nor fetched anything ($(installer_fetches) fetch of the installer)" test "$(installer_fetches)" = 1
  webdriver DELETE "/session/$session" >/dev/null || true
  kill -TERM "$app_pid" 2>/dev/null || true
  wait_for 10 ended "$app_pid"
  update_with_the_real_installer
}

# The real installer: the build's install tree (its installer-tree, stripped) made into the
# installer of a newer version by packaging/linux/make-installer; the programs keep this
# build's version text, so the new copy is told by its process and program file. velmo-app
# runs from a prefix; "update" through the page's way in starts the installer, which ends the
# old copy and starts the new one with --window.
shows_window() { [ "$1" != none ] && [ -n "$(xdotool search --onlyvisible --pid "$1" --name "^$title\$" 2>/dev/null)" ]; }
has_new_tray() { [ -n "$(new_tray_pid)" ]; }
new_tray_pid() {
  local pid
  for pid in $(pgrep -f "^$work/prefix/bin/velmo-app --window\$" || true); do
    [ "$pid" != "$app_pid" ] && [ "$(readlink "/proc/$pid/exe")" = "$work/prefix/bin/velmo-app" ] && echo "$pid"
  done | head -n 1
}
update_with_the_real_installer() {
  cmake --install "$build" --prefix "$work/prefix" >"$work/install.log"
  local line
  line="$("$top/packaging/linux/make-installer" "$build/installer-tree" "$update_version" "$work/made")"
  publish_update "$work/made/$update_file"
  "${app_env[@]}" setsid "$work/prefix/bin/velmo-app" --window >"$work/old.log" 2>&1 &
  app_pid=$!
  app_group=$app_pid
  started+=("$app_pid")
  check "the installed velmo-app offers \"Update to version $update_version\" ($line)" \
    layout_has "Update to version $update_version" 20
  wait_for 20 page_loaded old 1
  page_message update
  check "the old copy ends by itself" wait_for 30 ended "$app_pid"
  collect_exit "$app_pid"
  check "with 0" test "$exit_code" = 0
  local new_pid=""
  wait_for 20 has_new_tray && new_pid="$(new_tray_pid)"
  [ -z "$new_pid" ] || started+=("$new_pid")
  check "a new velmo-app runs from the replaced program file" test -n "$new_pid"
  check "and its window comes back by itself" wait_for 30 shows_window "${new_pid:-none}"
  check "the new tray item is there" wait_for 20 sh -c '[ "$(grep -c "^registered " "$1")" -ge 2 ]' sh "$work/watcher.log"
  check "no app was stopped" sh -c '! grep -q "^stop" "$1"' sh "$work/bin/podman.log"
}
