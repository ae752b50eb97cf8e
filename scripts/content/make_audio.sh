#!/usr/bin/env bash
# Writes the bundled sample sound assets/audio/chime.wav with SoX: a 0.5 s
# two-tone chime, 48 kHz, mono, 16-bit PCM. -R and -D keep the bytes the same
# on every run (no random dither).
#
# Usage: bash scripts/content/make_audio.sh [engine root]
set -euo pipefail
root="${1:-$(cd "$(dirname "$0")/../.." && pwd)}"
out="$root/assets/audio"
mkdir -p "$out"
sox -R -D -n -r 48000 -c 1 -b 16 "$out/chime.wav" \
  synth 0.5 sine 660 sine 990 remix 1-2 fade q 0.01 0.5 0.35 gain -6
