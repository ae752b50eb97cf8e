#!/usr/bin/env bash
# Runs one GPU test program: Khronos validation on, and a display (a virtual X
# server of its own when none is set), so GPU tests run alike on desks and in CI.
export VK_INSTANCE_LAYERS="${VK_INSTANCE_LAYERS:-VK_LAYER_KHRONOS_validation}"
export LP_NUM_THREADS="${LP_NUM_THREADS:-2}"
exec "$(dirname "$0")/with-display.sh" "$@"
