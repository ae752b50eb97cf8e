#!/usr/bin/env bash
# Installs the test-only npm packages (pinned by tests/package-lock.json).
set -euo pipefail
cd "$(dirname "$0")/../tests"
[ -f package-lock.json ] || exit 0
if [ ! -d node_modules ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
  npm ci --no-audit --no-fund --loglevel=error >/dev/null
fi
