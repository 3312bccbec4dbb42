# Sourced by scripts/desktop-smoke: the desktop round through the window and the tray, on a scripted and on the real Podman. The scenario functions run inside a
# scenario's display and bus, with the harness's checks and helpers.

# The round of velmo-app/page/tests/desktop_round.js: velmo-app started by the WebKit
# WebDriver in this scenario's environment, its page driven and read, its tray read by the
# test host. node and everything it starts run in a process group of their own; the round's
# check lines count as this script's.
run_round() {  # round, variables for the round...
  local round="$1"; shift
  printf '%s\0' "${app_vars[@]}" >"$work/app.env"
  VELMO_ROUND_ENV="$work/app.env" VELMO_ROUND_WORK="$work" VELMO_APP="$work/app/velmo-app" \
    VELMO="$work/app/velmo" VELMO_TRAY_HOST="$host" VELMO_TITLE="$title" env "$@" \
    setsid node "$top/velmo-app/page/tests/desktop_round.js" "$round" >"$work/round.log" 2>&1 &
  app_pid=$!
  app_group=$app_pid
  started+=("$app_pid")
  local shown=0 code=0 lines
  # The lines as they come, so that a slow step shows where the round is.
  while alive "$app_pid"; do
    lines="$(wc -l <"$work/round.log")"
    [ "$lines" -le "$shown" ] || { tail -n "+$((shown + 1))" "$work/round.log" | head -n "$((lines - shown))"; shown=$lines; }
    sleep 0.2
  done
  wait "$app_pid" || code=$?
  tail -n "+$((shown + 1))" "$work/round.log"
  passed=$((passed + $(grep -c '^  ok    ' "$work/round.log" || true)))
  failed=$((failed + $(grep -c '^  FAIL  ' "$work/round.log" || true)))
  [ "$code" -eq 0 ] || grep -q '^  FAIL  ' "$work/round.log" || check "the round ended with $code" false
}

scenario_e2e() {
  "$fixture" podman "$work/bin" world
  serve_probes
  start_watcher
  local start
  start="$(now_ms)"
  run_round scripted
  echo "        (the round took $(($(now_ms) - start)) ms)"
}

# The app of the real-Podman round: one container of the end-to-end suite's test image, pulled
# from its registry on 127.0.0.1:5000 (tests/e2e/README.md). The round removes only what it
# made: this app's container and volume, and the pulled image when it was not there before.
round_app=vantro-desk-round
round_image=127.0.0.1:5000/velmo-test:1.0
round_pulled_before=0
remove_round_app() {
  local name
  for name in "$round_app" "$round_app.previous"; do podman rm -f -v "$name" >/dev/null 2>&1 || true; done
  for name in "$round_app-data" "$round_app-data.previous"; do podman volume rm -f "$name" >/dev/null 2>&1 || true; done
  [ "$round_pulled_before" = 1 ] || podman rmi "$round_image" >/dev/null 2>&1 || true
}

scenario_e2e_podman() {
  if [ "$(id -u)" -ne 0 ]; then
    # A signed-in user's own Podman (scripts/e2e-rootless start): its service answers on the
    # user's socket. Its command finds its storage and state by HOME, the XDG folders and
    # XDG_RUNTIME_DIR, so velmo-app keeps the user's own (a throwaway user's).
    if ! curl -fsS -m 2 --unix-socket "${XDG_RUNTIME_DIR:-/nonexistent}/podman/podman.sock" http://d/_ping >/dev/null 2>&1; then
      check "the user's Podman service answers on \$XDG_RUNTIME_DIR/podman/podman.sock (scripts/e2e-rootless start)" false
      return
    fi
    local own=() setting
    for setting in "${app_vars[@]}"; do
      case "$setting" in
        XDG_DATA_HOME=* | XDG_CONFIG_HOME=* | XDG_CACHE_HOME=*) ;;
        HOME=*) own+=("HOME=$HOME") ;;
        XDG_RUNTIME_DIR=*) own+=("XDG_RUNTIME_DIR=$XDG_RUNTIME_DIR") ;;
        *) own+=("$setting") ;;
      esac
    done
    app_vars=("${own[@]}")
  elif ! "$top/scripts/e2e-runtime" status >"$work/runtime-status.log" 2>&1; then
    check "the end-to-end runtime runs (scripts/e2e-runtime start): $(grep 'not running\|missing' "$work/runtime-status.log" | tr '\n' ' ')" false
    return
  elif pgrep -f velmo-e2e-tests >/dev/null; then
    check "no end-to-end test runs on the shared runtime now" false
    return
  fi
  # The real Podman's network backend runs the firewall's programs from the system folders,
  # and the real Podman is asked, by its command and through its API alike.
  app_vars=("${app_vars[@]/#PATH=*/PATH=$work/bin:/usr/sbin:/usr/bin:/sbin:/bin}")
  local kept=() variable
  for variable in "${app_vars[@]}"; do [[ "$variable" == CONTAINER_HOST=* ]] || kept+=("$variable"); done
  app_vars=("${kept[@]}")
  local port
  ! podman image exists "$round_image" || round_pulled_before=1
  remove_round_app
  trap 'stop_started; remove_round_app' EXIT
  port="$(free_port)"
  cat >"$work/recipe.yaml" <<EOF
services:
  desk-round:
    image: $round_image
    ports:
      - 127.0.0.1:\${VANTRO_PORT}:8080
    volumes:
      - data:/data
volumes:
  data:
    name: $round_app-data
x-velmo:
  format: 1
  id: desk-round
  name: Desk Round
  category: Tests
  summary: The test image, installed through the window.
  port: $port
  ready: /health
EOF
  openbox --sm-disable >"$work/openbox.log" 2>&1 &
  started+=("$!")
  start_watcher
  local start
  start="$(now_ms)"
  run_round podman VELMO_ROUND_RECIPE="$work/recipe.yaml" VELMO_ROUND_PORT="$port"
  echo "        (the round took $(($(now_ms) - start)) ms)"
  stop_started
  remove_round_app
}
