#!/usr/bin/env bash
# Runs a command with an X display: the current one, or a virtual X server of
# its own when none is set. The server picks a free display number itself
# (-displayfd), so any number of these can start at once without racing. It
# keeps running between clients (-noreset): a test that starts the editor
# again right after the last one ended would otherwise find it resetting,
# and the new window would fail to open.
set -uo pipefail
if [ -n "${DISPLAY:-}" ]; then
  exec "$@"
fi

fifo_dir=$(mktemp -d)
mkfifo "$fifo_dir/display"
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -noreset 3>"$fifo_dir/display" >/dev/null 2>&1 &
xvfb_pid=$!
display=""
read -r -t 30 display <"$fifo_dir/display" || true
rm -rf "$fifo_dir"
if [ -z "$display" ]; then
  echo "with-display: Xvfb did not start" >&2
  kill "$xvfb_pid" 2>/dev/null
  exit 1
fi
export DISPLAY=":$display"
"$@"
rc=$?
kill "$xvfb_pid" 2>/dev/null
wait "$xvfb_pid" 2>/dev/null
exit $rc
