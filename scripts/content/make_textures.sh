#!/usr/bin/env bash
# Writes the bundled sample textures under assets/textures with ImageMagick:
# 256x256 PNGs for rock, grass and crate, and the crate again as a DDS with BC1
# (DXT1) blocks and its mip chain. Seeded noise, so a rerun gives the same images.
#
# Usage: bash scripts/content/make_textures.sh [engine root]
set -euo pipefail
root="${1:-$(cd "$(dirname "$0")/../.." && pwd)}"
out="$root/assets/textures"
mkdir -p "$out"

# PNG output without time stamps or other chunks that change between runs.
png=(-strip -define png:exclude-chunks=date,time -depth 8)

# Rock: soft grey blotches with a fine grain, mapped between two stone tones.
convert -size 256x256 -seed 11 plasma:grey40-grey60 -colorspace Gray -blur 0x2 -auto-level \
  \( -size 256x256 -seed 12 xc: +noise Random -colorspace Gray -blur 0x0.8 -level 30%,70% \) \
  -compose Overlay -define compose:args=35 -composite \
  -colorspace sRGB +level-colors '#4f4a45','#b3aca2' \
  "${png[@]}" -type TrueColor "$out/rock.png"

# Grass: green blotches with blade-like streaks, mapped between two greens.
convert -size 256x256 -seed 21 plasma:grey40-grey60 -colorspace Gray -blur 0x2 -auto-level \
  \( -size 256x256 -seed 22 xc: +noise Random -colorspace Gray -motion-blur 0x6+80 -level 35%,65% \) \
  -compose SoftLight -composite \
  -colorspace sRGB +level-colors '#2f5a1c','#84b04a' \
  "${png[@]}" -type TrueColor "$out/grass.png"

# Crate: wooden planks with a dark frame and a diagonal brace.
convert -size 256x256 xc:'#9c6b3c' \
  \( -size 256x256 -seed 31 xc: +noise Random -colorspace Gray -motion-blur 0x18+0 -blur 0x0.5 -level 40%,60% \) \
  -compose Multiply -composite \
  -fill none -stroke '#4a2f17' -strokewidth 3 \
  -draw 'line 0,64 255,64' -draw 'line 0,128 255,128' -draw 'line 0,192 255,192' \
  -stroke '#3b2512' -strokewidth 20 -draw 'rectangle 10,10 245,245' \
  -strokewidth 18 -draw 'line 20,236 236,20' \
  "${png[@]}" -type TrueColor "$out/crate.png"

# The crate as block-compressed DDS (BC1, full mip chain).
convert "$out/crate.png" -define dds:compression=dxt1 -define dds:mipmaps=8 "dds:$out/crate_bc1.dds"
