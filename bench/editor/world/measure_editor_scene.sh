#!/usr/bin/env bash
# Runs a packaged editor folder's starter scene under a virtual X server and
# prints the editor's peak resident memory, what it holds once the scene is
# drawn, and the wall time.
#   measure_editor_scene.sh <packaged folder> [scene file] [uploads]
# The scene, when given, is copied over samples/Starter.fwscene of the folder.
# Without `uploads` the editor runs its nine smoke frames (--smoke) and the
# time is to the end of the ninth frame; the last memory sample then falls in
# its shut-down. With `uploads` the editor runs until its log shows that many
# mesh uploads, draws on for 5 s, and its memory then is what it keeps; the
# time is to the last upload.
set -euo pipefail
folder="$(cd "$1" && pwd)"
if [ $# -ge 2 ]; then cp "$2" "$folder/samples/Starter.fwscene"; fi
uploads="${3:-0}"
cd "$folder"
UPLOADS="$uploads" xvfb-run -a -s "-screen 0 1600x900x24" bash -c '
  start=$(date +%s.%N)
  if [ "$UPLOADS" -gt 0 ]; then stdbuf -oL ./halvek-editor >editor.log 2>&1 & else ./halvek-editor --smoke >editor.log 2>&1 & fi
  pid=$!
  rss=0; hwm=0; done_at=""; settled=""
  while [ -r /proc/$pid/status ]; do
    line=$(grep -E "^(VmRSS|VmHWM)" /proc/$pid/status 2>/dev/null | tr -s " " | cut -d" " -f2 | tr "\n" " ") || true
    set -- $line
    if [ $# -eq 2 ]; then hwm=$1; rss=$2; fi
    if [ "$UPLOADS" -gt 0 ] && [ -z "$done_at" ] && [ "$(grep -c "Mesh upload" editor.log)" -ge "$UPLOADS" ]; then
      done_at=$(date +%s.%N)
    fi
    if [ -n "$done_at" ] && [ "$(echo "$(date +%s.%N) - $done_at > 5" | bc)" = 1 ]; then
      settled=1; kill $pid; break
    fi
    sleep 0.05
  done
  wait $pid; rc=$?
  end=${done_at:-$(date +%s.%N)}
  [ -n "$settled" ] && rc=0
  printf "exit=%d seconds=%.2f peak_MiB=%d last_MiB=%d\n" $rc $(echo "$end - $start" | bc) $((hwm / 1024)) $((rss / 1024))
'
