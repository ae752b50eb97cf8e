#!/usr/bin/env bash
# Starts halvek-editor from a build folder on the bundled starter scene, under a
# virtual X server when no display is set.
set -euo pipefail
build="${1:-build}"
here="$(cd "$(dirname "$0")" && pwd)"
cd "$build/bin"
exec "$here/with-display.sh" ./halvek-editor "${@:2}"
