#!/usr/bin/env python3
"""Writes the image decode fuzz corpus (fuzz_corpus/ beside this script).

Each file's first byte picks the path (bit 0: thumbnail, bit 1: named .dds,
bit 2: decoded into sealable memory files); the rest is the image. Among
them the hostile images the worker must refuse cheaply: a PNG whose text
chunk claims 1 GiB, a PNG whose pixel data inflates to 64 MiB of zeros past
its last row, a BMP of no rows, JPEGs of kinds the decoder does not read and
one whose header claims far more than its data can fill.
"""
import os
import struct
import zlib

HERE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fuzz_corpus")

TEXTURE, THUMBNAIL, DDS, SEALABLE = 0, 1, 2, 4


def chunk(kind, data, length=None):
    length = len(data) if length is None else length
    return struct.pack(">I", length) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xffffffff)


def png(width, height, rows=None, colour=6, extra_idat=b"", before_idat=b""):
    channels = {0: 1, 2: 3, 6: 4}[colour]
    if rows is None:
        rows = b"".join(b"\0" + bytes((x * 37 + y * 11 + c * 5) & 0xff for x in range(width) for c in range(channels))
                        for y in range(height))
    ihdr = chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, colour, 0, 0, 0))
    return (b"\x89PNG\r\n\x1a\n" + ihdr + before_idat + chunk(b"IDAT", zlib.compress(rows + extra_idat, 9)) +
            chunk(b"IEND", b""))


def png_text_claiming(length):
    # The signature, the header and a text chunk whose length says `length`,
    # cut after 10 of its bytes: 51 bytes in all.
    ihdr = chunk(b"IHDR", struct.pack(">IIBBBBB", 1, 1, 8, 6, 0, 0, 0))
    return b"\x89PNG\r\n\x1a\n" + ihdr + struct.pack(">I", length) + b"tEXt" + b"Comment\0ab"


def png_zeros_past_rows(zeros):
    # An 8 x 8 image whose pixel data goes on as `zeros` bytes of zeros.
    rows = b"".join(b"\0" + bytes(32) for _ in range(8))
    z = zlib.compressobj(9)
    data = z.compress(rows)
    block = bytes(1 << 20)
    for _ in range(zeros >> 20):
        data += z.compress(block)
    data += z.flush()
    ihdr = chunk(b"IHDR", struct.pack(">IIBBBBB", 8, 8, 8, 6, 0, 0, 0))
    return b"\x89PNG\r\n\x1a\n" + ihdr + chunk(b"IDAT", data) + chunk(b"IEND", b"")


def bmp(width, height, bits=24, palette=b"", pixels=None):
    row = ((width * bits + 31) // 32) * 4
    if pixels is None:
        pixels = bytes((i * 7) & 0xff for i in range(row * abs(height)))
    offset = 14 + 40 + len(palette)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, bits, 0, len(pixels), 2835, 2835,
                       len(palette) // 4, 0)
    return b"BM" + struct.pack("<IHHI", offset + len(pixels), 0, 0, offset) + info + palette + pixels


def jpeg(width, height, precision=8, frame=0xc0, data=b"\x3f", before_frame=b""):
    # One grey component whose every block is its DC value and an end of
    # block, each a 1-bit code: 2 bits a block.
    def segment(marker, body):
        return bytes((0xff, marker)) + struct.pack(">H", len(body) + 2) + body
    dqt = segment(0xdb, b"\x00" + bytes([1] * 64))
    sof = segment(frame, bytes([precision]) + struct.pack(">HH", height, width) + b"\x01\x01\x11\x00")
    dht_dc = segment(0xc4, b"\x00" + bytes([1] + [0] * 15) + b"\x00")
    dht_ac = segment(0xc4, b"\x10" + bytes([1] + [0] * 15) + b"\x00")
    sos = segment(0xda, b"\x01\x01\x00\x00\x3f\x00")
    return b"\xff\xd8" + dqt + before_frame + sof + dht_dc + dht_ac + sos + data + b"\xff\xd9"


def blocks_of(width, height):
    return ((width + 7) // 8) * ((height + 7) // 8)


def dds_bc1(width, height):
    header = bytearray(128)
    header[0:4] = b"DDS "
    struct.pack_into("<IIIII", header, 4, 124, 0x1007, height, width, 0)
    struct.pack_into("<I", header, 28, 1)
    struct.pack_into("<I", header, 76, 32)
    header[84:88] = b"DXT1"
    blocks = ((width + 3) // 4) * ((height + 3) // 4)
    return bytes(header) + bytes((i * 13) & 0xff for i in range(blocks * 8))


def main():
    os.makedirs(HERE, exist_ok=True)
    grey_8x8 = jpeg(8, 8)
    grey_64x64 = jpeg(64, 64, data=b"\x00" * (blocks_of(64, 64) * 2 // 8))
    files = {
        "png_rgba_4x4": (TEXTURE, png(4, 4)),
        "png_rgba_4x4_sealable": (SEALABLE, png(4, 4)),
        "png_grey_1x9_thumbnail": (THUMBNAIL, png(1, 9, colour=0)),
        "png_rgb_300x2_thumbnail": (THUMBNAIL, png(300, 2, colour=2)),
        "png_text_chunk_of_1gib": (TEXTURE, png_text_claiming(1 << 30)),
        "png_text_chunk_of_1gib_thumbnail": (THUMBNAIL, png_text_claiming(1 << 30)),
        "png_64mib_of_zeros_past_rows": (SEALABLE, png_zeros_past_rows(64 << 20)),
        "bmp_no_rows": (TEXTURE, bmp(16, 0, bits=4, palette=bytes(64), pixels=b"")),
        "bmp_no_rows_thumbnail": (THUMBNAIL, bmp(16, 0, bits=4, palette=bytes(64), pixels=b"")),
        "bmp_no_rows_wide_thumbnail": (THUMBNAIL, bmp(300, 0, pixels=b"")),
        "bmp_1x5": (SEALABLE, bmp(1, 5)),
        "bmp_5x1_thumbnail": (THUMBNAIL, bmp(5, 1)),
        "jpeg_grey_8x8": (SEALABLE, grey_8x8),
        "jpeg_grey_8x8_thumbnail": (THUMBNAIL, grey_8x8),
        "jpeg_12_bit": (TEXTURE, jpeg(8, 8, precision=12)),
        "jpeg_lossless": (TEXTURE, jpeg(8, 8, frame=0xc3)),
        "jpeg_hierarchical": (TEXTURE, jpeg(8, 8, frame=0xc5,
                                            before_frame=b"\xff\xde\x00\x0b\x08\x00\x08\x00\x08\x01\x01\x11\x00")),
        "jpeg_64x64_data_claiming_8192x8192": (SEALABLE, grey_64x64.replace(
            b"\xff\xc0\x00\x0b\x08\x00\x40\x00\x40", b"\xff\xc0\x00\x0b\x08\x20\x00\x20\x00")),
        # Stray bytes before the frame, which the library passes over.
        "jpeg_claiming_8192x8192_behind_stray_bytes": (SEALABLE, grey_8x8.replace(
            b"\xff\xc0\x00\x0b\x08\x00\x08\x00\x08", b"\x01\x01\x01\x01\xff\xc0\x00\x0b\x08\x20\x00\x20\x00")),
        "dds_bc1_8x4": (DDS, dds_bc1(8, 4)),
        "dds_bc1_8x4_thumbnail": (DDS | THUMBNAIL, dds_bc1(8, 4)),
    }
    for name, (selector, body) in files.items():
        with open(os.path.join(HERE, name), "wb") as out:
            out.write(bytes([selector]) + body)


if __name__ == "__main__":
    main()
