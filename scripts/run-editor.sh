#!/usr/bin/env bash
# Starts halvek-editor from a build folder on the bundled starter scene, under a
# virtual X server when no display is set.
set -euo pipefail
build="${1:-build}"
editor="$build/bin/halvek-editor"
if [ ! -x "$editor" ]; then
  echo "halvek-editor is not built yet: the editor program is not part of this tree so far."
  exit 0
fi
cd "$build/bin"
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1920x1080x24" ./halvek-editor "${@:2}"
fi
exec ./halvek-editor "${@:2}"
