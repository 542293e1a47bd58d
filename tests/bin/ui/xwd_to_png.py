#!/usr/bin/env python3
"""Turns an xwd capture of a true-colour X window into an RGBA PNG.

    xwd_to_png.py IN.xwd OUT.png

Only the ZPixmap form with 24 or 32 bits per pixel and channel masks, which
Xvfb's true-colour screens give; anything else is refused.
"""
import struct
import sys
import zlib


def shift_of(mask):
    shift = 0
    while mask and not mask & 1:
        mask >>= 1
        shift += 1
    return shift


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: xwd_to_png.py IN.xwd OUT.png")
    data = open(sys.argv[1], "rb").read()
    if len(data) < 100:
        sys.exit("xwd: file too short")
    fields = struct.unpack(">25I", data[:100])
    (header_size, version, pixmap_format, _depth, width, height, _xoffset, byte_order, _unit, _bit_order,
     _pad, bits_per_pixel, bytes_per_line, _visual, red_mask, green_mask, blue_mask, _bits_rgb, _entries,
     ncolors) = fields[:20]
    if version != 7 or pixmap_format != 2 or bits_per_pixel not in (24, 32):
        sys.exit(f"xwd: unsupported form (version {version}, format {pixmap_format}, {bits_per_pixel} bpp)")
    offset = header_size + ncolors * 12
    if len(data) < offset + bytes_per_line * height:
        sys.exit("xwd: pixel data truncated")
    step = bits_per_pixel // 8
    order = "little" if byte_order == 0 else "big"
    masks = [(m, shift_of(m)) for m in (red_mask, green_mask, blue_mask)]
    rows = bytearray()
    for y in range(height):
        line = data[offset + y * bytes_per_line:offset + y * bytes_per_line + width * step]
        rows.append(0)  # no filter
        for x in range(0, width * step, step):
            pixel = int.from_bytes(line[x:x + step], order)
            for mask, shift in masks:
                rows.append((pixel & mask) >> shift)
            rows.append(255)

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)

    png = b"\x89PNG\r\n\x1a\n"
    png += chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(bytes(rows), 6))
    png += chunk(b"IEND", b"")
    with open(sys.argv[2], "wb") as out:
        out.write(png)


if __name__ == "__main__":
    main()
