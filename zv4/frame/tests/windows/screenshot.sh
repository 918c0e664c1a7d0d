#!/bin/sh
# Takes a picture of Zv4's main window under Xvfb:
#   screenshot.sh BUILD_DIR OUT.png
# Zv4 starts in a private home and project folder on a virtual X display of 1280x1024
# without window manager (so the window has no frame of its own), the picture is taken
# once start-up is complete, and Zv4 is closed with SIGTERM (by its process id).
set -eu
build=$(cd "$1" && pwd)
out=$2
case "$out" in /*) ;; *) out="$(pwd)/$out" ;; esac
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/home/config/Qel A/S" "$work/project" "$work/runtime"
chmod 700 "$work/runtime"
# The default preferences without "Ask for startup folder" (0x100000): no folder dialog.
printf '[Preferences]\nFlags=4293853811\n' > "$work/home/config/Qel A/S/Qel Zorvan 4.ini"
cat > "$work/run.sh" <<INNER
#!/bin/sh
cd "$work/project"
HOME="$work/home" XDG_CONFIG_HOME="$work/home/config" XDG_DATA_HOME="$work/home/data" \
XDG_RUNTIME_DIR="$work/runtime" QT_QPA_PLATFORM=xcb ZV_DEBUG=1 \
  "$build/bin/Zv4" 2> "$work/stderr.txt" &
pid=\$!
trap 'kill -TERM \$pid 2>/dev/null' EXIT
i=0
until grep -q "start-up complete" "$work/stderr.txt" 2>/dev/null; do
  i=\$((i + 1))
  if [ \$i -gt 200 ] || ! kill -0 \$pid 2>/dev/null; then
    echo "Zv4 did not start:" >&2; cat "$work/stderr.txt" >&2; kill -TERM \$pid 2>/dev/null; exit 1
  fi
  sleep 0.1
done
sleep 1
status=0
QT_QPA_PLATFORM=xcb timeout 30 "$build/tests/zv4_screen_grab" "$out" || status=1
kill -TERM \$pid
wait \$pid || true
trap - EXIT
exit \$status
INNER
chmod +x "$work/run.sh"
xvfb-run -a -s "-screen 0 1280x1024x24" "$work/run.sh"
echo "picture: $out"
