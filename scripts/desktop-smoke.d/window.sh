# Sourced by scripts/desktop-smoke: the window, the install rules and the measures. The scenario functions run inside a
# scenario's display and bus, with the harness's checks and helpers.

scenario_window() {
  openbox --sm-disable >"$work/openbox.log" 2>&1 &
  started+=("$!")
  "$fixture" podman "$work/bin" n8n-ready
  start_watcher
  start_app app --window
  check "velmo-app --window shows a window titled \"$title\"" wait_for 20 has_main_window
  local window
  window="$(main_window)"
  check "of 1120 by 760" test "$(window_size "$window")" = 1120x760
  check "its page loads" wait_for 20 page_loaded app 1
  xdotool windowsize --sync "$window" 300 300 2>/dev/null || xdotool windowsize "$window" 300 300
  sleep 0.5
  check "resized to 300 by 300 it stays at least 560 by 480 ($(window_size "$window"))" at_least "$window" 560 480
  local sizes
  sizes="$(icon_sizes "$window" | sort -u | tr '\n' ' ')"
  check "_NET_WM_ICON holds a 64 and a 128 image ($sizes)" \
    sh -c 'case " $1" in *" 64x64 "*) ;; *) exit 1 ;; esac && case " $1" in *" 128x128 "*) ;; *) exit 1 ;; esac' \
    sh "$sizes"
  xdotool windowminimize --sync "$window" 2>/dev/null || xdotool windowminimize "$window"
  check "minimised, it is unmapped" wait_for 10 is_unmapped "$window"
  local code=0
  timeout 10 "${app_env[@]}" "$work/app/velmo-app" >"$work/second.log" 2>&1 || code=$?
  check "a second start ends with 0" test "$code" = 0
  check "and maps the window again" wait_for 10 is_viewable "$window"
  check "the same window, brought back" logged app "window 1 brought back"
  check "closing it (a delete request) takes the window away" ask_to_close
  check "as the program asked" wait_for 10 logged app "window 1 closed"
  check "the process lives on" alive "$app_pid"
  check "and its tray item too" sh -c 'case "$("$1" tooltip)" in "$2"*) ;; *) exit 1 ;; esac' sh "$host" "$title"
  page_message window
  check "the page's \"window\" opens a new one" wait_for 20 page_loaded app 2
  wait_for 10 has_main_window
  local page_process
  page_process="$(children_running WebKitWebProcess | head -n 1)"
  check "with a page process of its own" test -n "$page_process"
  # GTK's GL is off while the program starts, and only then.
  check "which was not given GDK_GL" sh -c '! tr "\0" "\n" <"/proc/$1/environ" | grep -q "^GDK_GL="' sh "$page_process"
  kill -KILL "$page_process" 2>/dev/null || true
  check "once that process is killed the window closes" wait_for 10 logged app "window 2 closed"
  check "and is gone" wait_for 10 no_main_window
  check "quietly, since its page had said \"ready\"" sh -c '! "$1" layout | grep -q "could not be opened"' sh "$host"
  check "the process lives on" alive "$app_pid"
}

scenario_install() {
  local prefix="$work/prefix"
  cmake --install "$build" --prefix "$prefix" >"$work/install.log"
  check "bin/velmo-app beside bin/velmo" test -x "$prefix/bin/velmo-app" -a -x "$prefix/bin/velmo"
  check "the desktop entry is valid" desktop-file-validate "$prefix/share/applications/velmo-app.desktop"
  check "the autostart entry is there and valid" desktop-file-validate "$prefix/etc/xdg/autostart/velmo-app.desktop"
  local size
  for size in 16 20 24 32 40 48 64 128; do
    check "the icon of ${size}x$size" \
      test "$(identify -format '%wx%h' "$prefix/share/icons/hicolor/${size}x$size/apps/velmo-app.png" 2>/dev/null)" = \
      "${size}x$size"
  done
}

pss_kib() { awk '/^Pss:/ {print $2}' "/proc/$1/smaps_rollup"; }
cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }

scenario_measure() {
  openbox --sm-disable >"$work/openbox.log" 2>&1 &
  started+=("$!")
  "$fixture" podman "$work/bin" all-starting
  start_watcher
  start_app app
  layout_has "n8n  -  starting"
  sleep 10  # the figure is the memory of a tray that sat idle for 10 s
  echo "  PSS of the tray after 10 s idle: $(($(pss_kib "$app_pid") / 1024)) MiB"
  local ticks
  ticks="$(cpu_ticks "$app_pid")"
  sleep 10
  echo "  processor time over 10 s idle, no window: $(($(cpu_ticks "$app_pid") - ticks)) ticks"
  echo "  tray menu shown (AboutToShow + GetLayout), 100 times: $("$host" measure-menu 100)"
  local app
  for app in n8n Gitea "Open WebUI" Ollama; do "$host" click "$app>Stop"; done
  layout_has "Ollama  -  stopping"
  echo "  the same while four jobs run: $("$host" measure-menu 100)"
  local times=() i start
  for i in 1 2 3 4 5 6 7 8 9 10; do
    start="$(now_ms)"
    "${app_env[@]}" "$work/app/velmo-app" >/dev/null 2>&1
    until [ "$(grep -cE '^velmo-app: window 1 (made|brought back)$' "$work/app.log")" -ge "$i" ]; do sleep 0.001; done
    times+=($(($(now_ms) - start)))
  done
  echo "  second start to the first copy's window effect, 10 times (ms): ${times[*]}"
  measure_window
  measure_page_script
}

# The program with its web view processes: the PSS of all of them, and how many of each.
# The program's children that run that program file (names longer than 15 characters are cut
# in the process table, so the command line is matched).
children_running() { pgrep -P "$app_pid" -f "/$1( |\$)" || true; }
web_processes() { children_running "$1" | wc -l; }
tree_pss_mib() {
  local total pid
  total="$(pss_kib "$app_pid")"
  for pid in $(children_running WebKitWebProcess) $(children_running WebKitNetworkProcess); do
    total=$((total + $(pss_kib "$pid" 2>/dev/null || echo 0)))
  done
  echo $((total / 1024))
}
close_window() {  # window number
  ask_to_close
  wait_for 10 logged app "window $1 closed"
}

# The window's figures: the memory and processes with the window open and after it closed,
# reopened windows, then the first page load of a fresh program beside a blank document's (a
# test build's VELMO_APP_BLANK_PAGE), in alternating rounds.
measure_window() {
  wait_for 30 page_loaded app 1
  wait_for 10 has_main_window
  sleep 3  # the page settles
  echo "  PSS with the window open (program and web processes): $(tree_pss_mib) MiB"
  close_window 1
  sleep 3
  echo "  PSS after it closed: $(tree_pss_mib) MiB; web processes $(web_processes WebKitWebProcess)," \
    "network processes $(web_processes WebKitNetworkProcess)"
  local reopened=() number
  for number in 2 3 4 5; do
    page_message window
    wait_for 30 page_loaded app "$number"
    reopened+=("$(load_ms app "$number")")
    close_window "$number"
  done
  sleep 3
  echo "  after four reopenings: web processes $(web_processes WebKitWebProcess)," \
    "network processes $(web_processes WebKitNetworkProcess); PSS $(tree_pss_mib) MiB"
  local first
  first="$(load_ms app 1)"
  kill -TERM "$app_pid"
  collect_exit "$app_pid"
  echo "  window effect to the page loaded (ms): the first window $first; reopened: ${reopened[*]}"
  measure_first_paint 7
}

# One fresh program with its window: how long from the window's making to its page loaded, and
# the same for the window the page's "window" opens again after it closed, as "FIRST REOPENED".
first_load_ms() {  # log name, blank (1) or the page (0)
  local vars=("${app_vars[@]}")
  [ "$2" = 0 ] || vars+=(VELMO_APP_BLANK_PAGE=1)
  app_env=(env -i "${vars[@]}")
  start_app "$1" --window
  wait_for 30 page_loaded "$1" 1
  wait_for 10 has_main_window
  ask_to_close
  wait_for 10 logged "$1" "window 1 closed"
  page_message window
  wait_for 30 page_loaded "$1" 2
  echo "$(load_ms "$1" 1) $(load_ms "$1" 2)"
  kill -TERM "$app_pid"
  collect_exit "$app_pid"
}

# The median of the numbers with the smallest and largest: "1.02 times (median; 0.98-1.10)".
ratio_summary() {  # ratios...
  local sorted
  sorted="$(printf '%s\n' "$@" | sort -n | tr '\n' ' ')"
  echo "$(echo "$sorted" | awk '{print $(int((NF + 1) / 2))}') times (median; $(echo "$sorted" | awk '{print $1 "-" $NF}'))"
}

# The page's first load and its first reload in a reopened window beside a blank document's,
# each round a fresh program of each kind, in alternating order: the median of the rounds'
# ratios with the smallest and largest.
measure_first_paint() {  # rounds
  local round pages=() blanks=() ratios=() page_reopens=() blank_reopens=() reopen_ratios=()
  for round in $(seq 1 "$1"); do
    local page blank
    if [ $((round % 2)) -eq 1 ]; then
      page="$(first_load_ms "page-$round" 0)"; blank="$(first_load_ms "blank-$round" 1)"
    else
      blank="$(first_load_ms "blank-$round" 1)"; page="$(first_load_ms "page-$round" 0)"
    fi
    pages+=("${page% *}"); blanks+=("${blank% *}")
    page_reopens+=("${page#* }"); blank_reopens+=("${blank#* }")
    ratios+=("$(awk -v a="${page% *}" -v b="${blank% *}" 'BEGIN {printf "%.2f", a / b}')")
    reopen_ratios+=("$(awk -v a="${page#* }" -v b="${blank#* }" 'BEGIN {printf "%.2f", a / b}')")
  done
  app_env=(env -i "${app_vars[@]}")
  echo "  first window of a fresh program, $1 rounds (ms): the page ${pages[*]}; a blank document ${blanks[*]}"
  echo "  the page against the blank document: $(ratio_summary "${ratios[@]}")"
  echo "  its window reopened (ms): the page ${page_reopens[*]}; a blank document ${blank_reopens[*]}"
  echo "  reopened, the page against the blank document: $(ratio_summary "${reopen_ratios[@]}")"
}

# The page's script: how long after each window's "ready" its first render had run (a test
# build's "render done" lines), then the processor time the window costs while the program
# reads the state every 10 s: velmo-app and its web processes (user and system time) over 60 s
# with the window open, per second, and the outside programs the reads ran; once with an app
# starting, once with nothing busy.
render_after_ready_ms() {  # log name
  sed -n 's/^velmo-app: window [0-9]* render done \([0-9]*\) ms after ready$/\1/p' "$work/$1.log" | tr '\n' ' '
}
reaped_ticks() { awk '{print $16 + $17}' "/proc/$1/stat"; }
tree_ticks() {  # pids...
  local total=0 pid
  for pid in "$@"; do total=$((total + $(cpu_ticks "$pid" 2>/dev/null || echo 0))); done
  echo "$total"
}
measure_page_script() {
  echo "  ready to the render script done (ms): window 1 and the four reopened: $(render_after_ready_ms app)"
  "$fixture" podman "$work/bin" n8n-ready
  # Nobody answers n8n's probe: it stays "starting", its card's dot beating and its time counting.
  measure_open_window starting "with an app starting"
  # Now it answers: nothing is busy.
  serve_probes
  measure_open_window idle "nothing busy"
}

measure_open_window() {  # log name, what the window shows
  make_app_env
  start_app "$1" --window
  wait_for 30 page_loaded "$1" 1
  wait_for 10 has_main_window
  sleep 5  # the first reads and renders are over
  local web_pids ticks reaped reads start_ticks start_reaped start_reads seconds=60 hertz
  hertz="$(getconf CLK_TCK)"
  web_pids="$(children_running WebKitWebProcess) $(children_running WebKitNetworkProcess)"
  # shellcheck disable=SC2086
  start_ticks="$(cpu_ticks "$app_pid") $(tree_ticks $web_pids)"
  start_reaped="$(reaped_ticks "$app_pid")"
  start_reads="$(calls | grep -c '^ps -a' || true)"
  sleep "$seconds"
  # shellcheck disable=SC2086
  ticks="$(cpu_ticks "$app_pid") $(tree_ticks $web_pids)"
  reaped=$(($(reaped_ticks "$app_pid") - start_reaped))
  reads=$(($(calls | grep -c '^ps -a' || true) - start_reads))
  local program=$((${ticks% *} - ${start_ticks% *})) web=$((${ticks#* } - ${start_ticks#* }))
  awk -v p="$program" -v w="$web" -v r="$reaped" -v s="$seconds" -v h="$hertz" -v n="$reads" -v what="$2" 'BEGIN {
    printf "  processor time with the window open, %s, %d s, %d state reads: %.1f ms per second " \
      "(velmo-app %.1f, web processes %.1f; the reads'"'"' outside programs %.1f more)\n",
      what, s, n, (p + w) * 1000 / h / s, p * 1000 / h / s, w * 1000 / h / s, r * 1000 / h / s }'
  echo "  ready to the render script done in this window (ms): $(render_after_ready_ms "$1")"
  kill -TERM "$app_pid"
  collect_exit "$app_pid"
}
