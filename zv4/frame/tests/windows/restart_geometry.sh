#!/bin/bash
# The main window comes back where it was, under a window manager that frames it:
#   restart_geometry.sh BUILD_DIR
# Zv4 starts in a private home and project folder on a virtual X display with openbox;
# the window is moved (its frame inside the screen, near the bottom right corner, where a
# frame guessed larger than the real one would not fit), Zv4 is closed with SIGTERM (by its
# process id: the main window closes in order and the project keeps its geometry) and
# started again. The window must come back at the same place, twice.
# Every wait is for a state (the server's answer, a line of Zv4, a window's place); the
# limits of a minute only end a run that hangs.
set -u
build=$(cd "$1" && pwd)
work=$(mktemp -d)
xpid=
wmpid=
zpid=
finish() {
  [ -n "$zpid" ] && kill -TERM "$zpid" 2>/dev/null && wait "$zpid" 2>/dev/null
  [ -n "$wmpid" ] && kill "$wmpid" 2>/dev/null
  [ -n "$xpid" ] && kill "$xpid" 2>/dev/null
  rm -rf "$work"
}
trap finish EXIT
mkdir -p "$work/home/config/Qel A/S" "$work/project" "$work/runtime"
chmod 700 "$work/runtime"
# The default preferences without "Ask for startup folder" (0x100000): no folder dialog.
printf '[Preferences]\nFlags=4293853811\n' > "$work/home/config/Qel A/S/Qel Zorvan 4.ini"

# A free display number: the X server says by its ready signal (SIGUSR1 to a parent that
# ignores it) or by ending.
for n in $(seq 90 140); do
  [ -e "/tmp/.X$n-lock" ] && continue
  Xvfb ":$n" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
  xpid=$!
  export DISPLAY=":$n"
  for _ in $(seq 600); do xdpyinfo >/dev/null 2>&1 && break; kill -0 $xpid 2>/dev/null || break; sleep 0.1; done
  xdpyinfo >/dev/null 2>&1 && break
  xpid=
done
[ -n "$xpid" ] || { echo "no virtual X display started" >&2; exit 1; }
openbox >/dev/null 2>&1 &
wmpid=$!
for _ in $(seq 600); do xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" && break; sleep 0.1; done

run=0
start() {
  run=$((run + 1))
  (cd "$work/project" && HOME="$work/home" XDG_CONFIG_HOME="$work/home/config" XDG_DATA_HOME="$work/home/data" \
    XDG_RUNTIME_DIR="$work/runtime" QT_QPA_PLATFORM=xcb ZV_DEBUG=1 exec "$build/bin/Zv4" 2> "$work/stderr$run.txt") &
  zpid=$!
  for _ in $(seq 600); do
    grep -q "start-up complete" "$work/stderr$run.txt" 2>/dev/null && return 0
    kill -0 $zpid 2>/dev/null || break
    sleep 0.1
  done
  echo "Zv4 did not start:" >&2; cat "$work/stderr$run.txt" >&2; exit 1
}
stop() { kill -TERM $zpid; wait $zpid; zpid=; }
window() { xdotool search --pid $zpid --onlyvisible 2>/dev/null | head -1; }
# "X Y" of the window without its frame, once the window manager framed it.
place() {
  local info
  info=$(xwininfo -id "$(window)" 2>/dev/null) || return 1
  [ "$(echo "$info" | sed -n 's/.*Relative upper-left Y: *//p')" -gt 0 ] || return 1
  echo "$(echo "$info" | sed -n 's/.*Absolute upper-left X: *//p') $(echo "$info" | sed -n 's/.*Absolute upper-left Y: *//p')"
}
# Waits until the window is framed at "X Y" (the fits after the frame is known included).
wait_place() {
  for _ in $(seq 600); do [ "$(place)" = "$1" ] && return 0; sleep 0.1; done
  return 1
}
# How many windows of Zv4 show.
shown() { xdotool search --pid $zpid --onlyvisible 2>/dev/null | wc -l; }
# Waits until Zv4 itself has taken in where its window is, before it is closed and saves
# it: the server tells Zv4 of the move before a key typed after it, so once the File menu
# that Alt+F opens shows, the move has reached the window; Escape closes the menu again.
wait_taken_in() {
  local n
  xdotool windowactivate --sync "$(window)" >/dev/null 2>&1 || return 1
  xdotool key alt+f
  for n in $(seq 600); do [ "$(shown)" -ge 2 ] && break; sleep 0.1; done
  [ "$n" -lt 600 ] || return 1
  xdotool key Escape
  for n in $(seq 600); do [ "$(shown)" -eq 1 ] && return 0; sleep 0.1; done
  return 1
}

status=0
start
for _ in $(seq 600); do place >/dev/null && break; sleep 0.1; done
w=$(window)
# The window's size and its frame's edges (left, right, top, bottom), from the window manager.
read -r cw ch <<< "$(xwininfo -id "$w" | sed -n 's/.*\(Width\|Height\): *//p' | tr '\n' ' ')"
read -r fl fr ft fb <<< "$(xprop -id "$w" _NET_FRAME_EXTENTS | sed 's/.*= *//; s/,//g')"
# Near the bottom right corner, the frame one pixel inside the screen; and somewhere in the middle.
for target in "$((1280 - cw - fr - 1)) $((1024 - ch - fb - 1))" "200 150"; do
  xdotool windowmove "$(window)" ${target}
  if ! wait_place "$target"; then
    echo "the window manager did not move the window to $target (at $(place))" >&2; exit 1
  fi
  wait_taken_in || { echo "Zv4 did not open its File menu after the move" >&2; exit 1; }
  stop
  for round in 1 2; do
    start
    if ! wait_place "$target"; then
      echo "moved to $target, start $round after it shows the window at $(place)" >&2
      status=1
    fi
    [ $round = 2 ] || stop
  done
done
exit $status
