#!/usr/bin/env bash
# Remakes the bundled content: sample models, textures and sound under assets/,
# the developer scene and the packaged starter scene. Needs python3,
# ImageMagick and SoX (all installed by scripts/setup.sh).
#
# Usage: bash scripts/content/make_all.sh [engine root]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="${1:-$(cd "$here/../.." && pwd)}"
python3 "$here/make_models.py" "$root"
bash "$here/make_textures.sh" "$root"
bash "$here/make_audio.sh" "$root"
python3 "$here/make_scenes.py" "$root"
