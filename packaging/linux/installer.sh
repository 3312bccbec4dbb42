#!/bin/sh
# The installer of Velmo @VERSION@ for Linux (x86-64): this script, followed by the install
# tree as a compressed tar. It puts the tree into a prefix, replacing what an older version
# put there:
#
#   velmo-@VERSION@-linux-x64 [/VERYSILENT] [/SUPPRESSMSGBOXES] [/NORESTART] [/TRAY=window]
#
# The prefix is $VELMO_INSTALL_PREFIX (`velmo update` sets it to the prefix it runs from),
# else /usr/local for root and ~/.local for everyone else. Every new file is written beside
# the one it replaces and renamed over it only when all of them are in place, bin/velmo
# last: an install that fails leaves the old version working. A velmo-app of this prefix that
# this user runs is the old version: once the new files are in place it is asked to end (its
# apps keep running) and the new one starts in its place. With /TRAY=window the installed
# velmo-app is started with --window, whether one ran or not; without velmo-app that step is
# left out. The exit code is 0 when the new version is in place, 1 when nothing was changed.
set -euf

payload_offset=@PAYLOAD_OFFSET@
version=@VERSION@

silent=no
tray=
for word in "$@"; do
  case "$word" in
    /VERYSILENT | /SILENT) silent=yes ;;
    /SUPPRESSMSGBOXES | /NORESTART) ;;  # it shows no boxes and never restarts the computer
    /TRAY=*) tray=${word#/TRAY=} ;;
    *) echo "velmo installer: \"$word\" is not an argument of this installer." >&2; exit 1 ;;
  esac
done

# Its lines are for whoever watches: a closed or full output ends neither the install nor
# the steps after it (the exit code says only whether the new version is in place).
trap '' PIPE
say() { if [ "$silent" = no ]; then printf '%s\n' "$*" 2>/dev/null || true; fi; }
# Why it failed goes also where `velmo update` asked for it (VELMO_INSTALL_REPORT), so that
# the next update says it: nobody sees the output of an installer started in the background.
report() { if [ -n "${VELMO_INSTALL_REPORT:-}" ]; then printf '%s\n' "$*" >"$VELMO_INSTALL_REPORT" 2>/dev/null || true; fi; }
fail() {
  printf 'velmo installer: %s Nothing was changed.\n' "$*" >&2 || true
  report "$* Nothing was changed."
  exit 1
}

if [ -n "${VELMO_INSTALL_PREFIX:-}" ]; then
  prefix=$VELMO_INSTALL_PREFIX
elif [ "$(id -u)" -eq 0 ]; then
  prefix=/usr/local
elif [ -n "${HOME:-}" ]; then
  prefix=$HOME/.local
else
  fail "There is no prefix to install into: set VELMO_INSTALL_PREFIX."
fi
case "$prefix" in
  /*) ;;
  *) fail "The prefix \"$prefix\" is not an absolute path." ;;
esac

# The payload is read through a descriptor opened once: `velmo update` starts this file as
# /proc/self/fd/3, a name that means another file in every other process.
exec 3<"$0"

unpacked=
placed=
cleanup() {
  if [ -n "$placed" ]; then
    printf '%s\n' "$placed" | while IFS= read -r file; do [ -z "$file" ] || rm -f "$file"; done
  fi
  if [ -n "$unpacked" ]; then rm -rf "$unpacked"; fi
}
trap cleanup EXIT
trap 'exit 1' HUP INT TERM

# What an installer that was killed left: its temporary folder and its staged files carry
# its process id; those of one that no longer runs go.
gone() {  # process id
  case $1 in '' | *[!0-9]*) return 1 ;; esac
  [ "$1" != $$ ] && ! kill -0 "$1" 2>/dev/null
}
remove_stale() {  # pattern: ends in .PID, or holds velmo-install.PID.
  set +f
  kept_ifs=$IFS
  IFS=
  for stale in $1; do
    [ -e "$stale" ] && [ -O "$stale" ] || continue
    case $stale in
      */velmo-install.*) pid=${stale##*/velmo-install.} pid=${pid%%.*} ;;
      *) pid=${stale##*.} ;;
    esac
    if gone "$pid"; then rm -rf "$stale"; fi
  done
  IFS=$kept_ifs
  set -f
}
temporary_base=${TMPDIR:-/tmp}
remove_stale "$temporary_base/velmo-install.*.*"

unpacked=$(mktemp -d "$temporary_base/velmo-install.$$.XXXXXX") || fail "No temporary folder could be made."
tail -c +"$((payload_offset + 1))" <&3 | tar -xzf - -C "$unpacked" --no-same-owner ||
  fail "The installer is damaged: its files could not be unpacked."
exec 3<&-
[ -f "$unpacked/bin/velmo" ] || fail "The installer is damaged: it holds no bin/velmo."

# One file name a line; the tree's names hold no line break.
IFS='
'
# Every file of the tree, bin/velmo last: once the new velmo answers, everything is in place.
files=$(cd "$unpacked" && find . -type f ! -path ./bin/velmo | sort && echo ./bin/velmo)

for file in $files; do
  target=$prefix/${file#./}
  remove_stale "$(dirname "$target")/.$(basename "$target").velmo-new.*"
done
remove_stale "${XDG_CONFIG_HOME:-${HOME:-/nonexistent}/.config}/autostart/.velmo-app.desktop.velmo-new.*"

# Beside each file it replaces, under a name of its own; nothing is replaced yet.
for file in $files; do
  target=$prefix/${file#./}
  folder=$(dirname "$target")
  mkdir -p "$folder" || fail "$folder could not be made."
  staged=$folder/.$(basename "$target").velmo-new.$$
  placed="$placed$staged
"
  cp -p "$unpacked/$file" "$staged" || fail "$staged could not be written."
done

# Each rename replaces one file at once, in its own folder.
for file in $files; do
  target=$prefix/${file#./}
  staged=$(dirname "$target")/.$(basename "$target").velmo-new.$$
  if ! mv -f "$staged" "$target"; then
    echo "velmo installer: $target could not be replaced; the files before it in the tree are new." >&2 || true
    report "$target could not be replaced; the files before it in the tree are new."
    exit 1
  fi
done
placed=
if [ -n "${VELMO_INSTALL_REPORT:-}" ]; then rm -f "$VELMO_INSTALL_REPORT"; fi

say "Velmo $version is installed in $prefix."

# The path as the one quoted argument of an Exec line, by the Desktop Entry rules: inside the
# quotes \ " ` $ take a backslash, then the string rule doubles every backslash, and "%"
# stands for itself only as "%%". The bytes of other letters pass as they are.
exec_argument() {
  rest=$1 out=
  while [ -n "$rest" ]; do
    tail=${rest#?}
    char=${rest%"$tail"}
    rest=$tail
    case $char in
      \\) out="$out\\\\\\\\" ;;
      '"' | '`' | '$') out="$out\\\\$char" ;;
      %) out="$out%%" ;;
      *) out="$out$char" ;;
    esac
  done
  printf '"%s"' "$out"
}

# The entry of the tree with its Exec line naming the program.
write_entry() {  # entry, Exec value
  while IFS= read -r line; do
    case $line in
      Exec=*) ;;
      *) printf '%s\n' "$line" ;;
    esac
  done <"$1"
  printf 'Exec=%s\n' "$2"
}

# Desktops read autostart entries from ~/.config/autostart and /etc/xdg/autostart only: an
# install into the user's home puts the tray's entry into the first, root's install into
# /usr/local into the second, naming the program by its path.
entry=$prefix/etc/xdg/autostart/velmo-app.desktop
autostart=
case "$prefix" in
  "${HOME:-/nonexistent}" | "${HOME:-/nonexistent}"/*) autostart=${XDG_CONFIG_HOME:-$HOME/.config}/autostart ;;
  /usr/local) if [ "$(id -u)" -eq 0 ]; then autostart=/etc/xdg/autostart; fi ;;
esac
if [ -n "$autostart" ] && [ -f "$entry" ]; then
  staged=$autostart/.velmo-app.desktop.velmo-new.$$
  case "$prefix" in
    *"$IFS"*)
      echo "velmo installer: the tray's autostart entry cannot name a program whose path holds a line break; start velmo-app yourself." >&2 ;;
    *)
      if mkdir -p "$autostart" && write_entry "$entry" "$(exec_argument "$prefix/bin/velmo-app")" >"$staged" &&
        mv -f "$staged" "$autostart/velmo-app.desktop"; then
        :
      else
        rm -f "$staged"
        echo "velmo installer: the tray's autostart entry could not be put into $autostart." >&2
      fi ;;
  esac
fi

# The process ids of this user's velmo-app of this prefix: their program file is the one
# just replaced (the kernel names it "... (deleted)" once a new file took its name).
old_trays() {
  set +f
  for link in /proc/[0-9]*/exe; do
    folder=${link%/exe}
    [ -O "$folder" ] || continue
    case "$(readlink "$link" 2>/dev/null)" in
      "$prefix/bin/velmo-app" | "$prefix/bin/velmo-app (deleted)") echo "${folder#/proc/}" ;;
    esac
  done
  set -f
}
# An ended process whose parent has not yet read its exit is no longer running.
still_runs() { [ -r "/proc/$1/status" ] && ! grep -q '^State:[[:space:]]*Z' "/proc/$1/status" 2>/dev/null; }

# SIGTERM ends velmo-app without stopping an app; the new one can be the first copy only
# once the old one let go of its lock, so it gets 10 seconds to end.
restart=no
trays=
if [ -f "$prefix/bin/velmo-app" ] && [ -f "$unpacked/bin/velmo-app" ]; then trays=$(old_trays); fi
if [ -n "$trays" ]; then
  restart=yes
  for pid in $trays; do kill -TERM "$pid" 2>/dev/null || true; done
  rounds=0
  while [ "$rounds" -lt 100 ]; do
    left=
    for pid in $trays; do if still_runs "$pid"; then left=yes; fi; done
    [ -n "$left" ] || break
    sleep 0.1
    rounds=$((rounds + 1))
  done
fi

if [ -x "$prefix/bin/velmo-app" ]; then
  if [ "$tray" = window ]; then
    setsid "$prefix/bin/velmo-app" --window </dev/null >/dev/null 2>&1 &
  elif [ "$restart" = yes ]; then
    setsid "$prefix/bin/velmo-app" </dev/null >/dev/null 2>&1 &
  fi
fi
exit 0
