#!/usr/bin/env bash
# Writes the texture benchmark's files into a folder: 8192 x 8192 images of
# each format and depth the editor reads (ImageMagick and Python's zlib).
#   make_texture_fixtures.sh <folder>
set -euo pipefail
out="$1"
mkdir -p "$out"
cd "$out"
size=8192x8192
convert -size $size gradient:red-blue -depth 8 PNG24:png_rgb8.png
convert -size $size gradient:red-blue -alpha set -channel A -evaluate set 50% +channel -depth 8 PNG32:png_rgba8.png
convert -size $size gradient:red-blue -depth 16 PNG48:png_rgb16.png
convert -size $size gradient:red-blue -depth 16 -interlace PNG PNG48:png_rgb16_interlaced.png
convert -size $size gradient:red-blue -depth 8 -interlace PNG PNG24:png_rgb8_interlaced.png
convert -size $size gradient:red-blue -quality 90 jpg:jpeg_baseline.jpg
convert -size $size gradient:red-blue -quality 90 -interlace JPEG jpg:jpeg_progressive.jpg
convert -size $size gradient:red-blue -compress RLE tga:tga_rle24.tga
convert -size $size gradient:red-blue -alpha set -compress RLE tga:tga_rle32.tga
convert -size $size gradient:red-blue bmp3:bmp_rgb24.bmp
convert -size $size gradient:red-blue -compress RLE hdr:radiance.hdr
# A 1-bit grey PNG of 8 KB or so (ImageMagick needs gigabytes for this one).
python3 - <<'PY'
import struct, zlib
w = h = 8192
def chunk(kind, data):
    return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data) & 0xffffffff)
rows = (b'\x00' + b'\xaa' * (w // 8)) * h
with open('png_grey1.png', 'wb') as f:
    f.write(b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', w, h, 1, 0, 0, 0, 0)) +
            chunk(b'IDAT', zlib.compress(rows, 9)) + chunk(b'IEND', b''))
PY
