#!/usr/bin/env python3
"""Wraps a PNG image as a one-image Windows icon file (the PNG stored as it
is, the form Windows reads from Vista on).

    tools/png_to_ico.py IN.png OUT.ico

The image must be at most 256 x 256; 256 is written as 0 in the directory
entry, as the format has it. Uses only the standard library.
"""

import os
import struct
import sys

PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"


def main(argv):
    if len(argv) != 3:
        sys.stderr.write("usage: png_to_ico.py IN.png OUT.ico\n")
        return 2
    with open(argv[1], "rb") as f:
        png = f.read()
    if not png.startswith(PNG_SIGNATURE) or png[12:16] != b"IHDR":
        sys.stderr.write("png_to_ico.py: %s is not a PNG image\n" % argv[1])
        return 1
    width, height = struct.unpack(">II", png[16:24])
    bit_depth, colour_type = png[24], png[25]
    if not (1 <= width <= 256 and 1 <= height <= 256):
        sys.stderr.write("png_to_ico.py: %d x %d is larger than an icon can be\n" % (width, height))
        return 1
    bits = bit_depth * {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}.get(colour_type, 4)
    header = struct.pack("<HHH", 0, 1, 1)  # reserved, type 1 (icon), one image
    entry = struct.pack("<BBBBHHII", width % 256, height % 256, 0, 0, 1, bits, len(png), 6 + 16)
    data = header + entry + png
    tmp = argv[2] + ".tmp"
    with open(tmp, "wb") as f:
        f.write(data)
    os.replace(tmp, argv[2])
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
