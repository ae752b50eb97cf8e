#!/usr/bin/env bash
# Runs one GPU test program: Khronos validation on, and a virtual X server of
# its own when no display is set, so GPU tests run alike on desks and in CI.
set -euo pipefail
export VK_INSTANCE_LAYERS="${VK_INSTANCE_LAYERS:-VK_LAYER_KHRONOS_validation}"
export LP_NUM_THREADS="${LP_NUM_THREADS:-2}"
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1920x1080x24" "$@"
fi
exec "$@"
