#!/usr/bin/env python3
"""Draws VornaLink's logo and window icon and writes them as PNG files.

    tools/make_logo.py [OUT_DIR]      (default: assets/ of the repository)

The artwork: a rounded square filled with a vertical gradient from violet at
the top through sky blue to emerald at the bottom, the faint outline of a
screen (a rounded rectangle) in its middle, and a small violet dot at the
lower right from which a thin arc curves up to the screen's right edge.
Every shape is drawn from its signed distance with one pixel of
anti-aliasing, so both sizes come from the same description. The output is
8-bit RGBA, unmultiplied; the files are byte-for-byte reproducible.

Writes vornalink-logo.png (128 x 128) and vornalink-icon.png (256 x 256).
Uses only the standard library (zlib for the PNG stream).
"""

import math
import os
import struct
import sys
import zlib

VIOLET = (167, 139, 250)
SKY = (56, 189, 248)
EMERALD = (52, 211, 153)
DOT_VIOLET = (124, 58, 237)
SCREEN_LINE = (255, 255, 255)

# Shapes in units of the image side (0..1, y downwards).
SQUARE = (0.04, 0.04, 0.96, 0.96)
SQUARE_RADIUS = 0.22
SCREEN = (0.25, 0.30, 0.75, 0.64)
SCREEN_RADIUS = 0.05
SCREEN_STROKE = 0.026
SCREEN_ALPHA = 0.42
DOT = (0.735, 0.795)
DOT_RADIUS = 0.05
ARC_END = (SCREEN[2], 0.50)       # the screen's right edge
ARC_CONTROL = (0.90, 0.70)
ARC_STROKE = 0.02
ARC_STEPS = 64


def lerp(a, b, t):
    return tuple(a[i] + (b[i] - a[i]) * t for i in range(3))


def gradient(t):
    t = min(1.0, max(0.0, t))
    if t < 0.5:
        return lerp(VIOLET, SKY, t / 0.5)
    return lerp(SKY, EMERALD, (t - 0.5) / 0.5)


def rounded_box_distance(x, y, box, radius):
    cx = (box[0] + box[2]) / 2
    cy = (box[1] + box[3]) / 2
    hx = (box[2] - box[0]) / 2 - radius
    hy = (box[3] - box[1]) / 2 - radius
    qx = abs(x - cx) - hx
    qy = abs(y - cy) - hy
    outside = math.hypot(max(qx, 0.0), max(qy, 0.0))
    inside = min(max(qx, qy), 0.0)
    return outside + inside - radius


def arc_points():
    (x0, y0), (x1, y1), (x2, y2) = DOT, ARC_CONTROL, ARC_END
    pts = []
    for i in range(ARC_STEPS + 1):
        t = i / ARC_STEPS
        u = 1 - t
        pts.append((u * u * x0 + 2 * u * t * x1 + t * t * x2, u * u * y0 + 2 * u * t * y1 + t * t * y2))
    return pts


def segment_distance(px, py, a, b):
    ax, ay = a
    bx, by = b
    dx, dy = bx - ax, by - ay
    length2 = dx * dx + dy * dy
    t = 0.0 if length2 == 0 else max(0.0, min(1.0, ((px - ax) * dx + (py - ay) * dy) / length2))
    return math.hypot(px - (ax + t * dx), py - (ay + t * dy))


def coverage(distance, pixel):
    """Share of a pixel inside a shape whose signed distance is `distance`."""
    return min(1.0, max(0.0, 0.5 - distance / pixel))


def over(dst, color, alpha):
    """Composites a colour of the given alpha over a premultiplied pixel."""
    r, g, b, a = dst
    return (color[0] * alpha + r * (1 - alpha), color[1] * alpha + g * (1 - alpha),
            color[2] * alpha + b * (1 - alpha), alpha + a * (1 - alpha))


def draw(size):
    pixel = 1.0 / size
    arc = arc_points()
    arc_box = (min(p[0] for p in arc) - ARC_STROKE, min(p[1] for p in arc) - ARC_STROKE,
               max(p[0] for p in arc) + ARC_STROKE, max(p[1] for p in arc) + ARC_STROKE)
    rows = []
    for j in range(size):
        y = (j + 0.5) * pixel
        row = bytearray()
        for i in range(size):
            x = (i + 0.5) * pixel
            px = (0.0, 0.0, 0.0, 0.0)
            square = coverage(rounded_box_distance(x, y, SQUARE, SQUARE_RADIUS), pixel)
            if square > 0:
                t = (y - SQUARE[1]) / (SQUARE[3] - SQUARE[1])
                px = over(px, gradient(t), square)
                screen = abs(rounded_box_distance(x, y, SCREEN, SCREEN_RADIUS)) - SCREEN_STROKE / 2
                line = coverage(screen, pixel) * SCREEN_ALPHA * square
                if line > 0:
                    px = over(px, SCREEN_LINE, line)
                if arc_box[0] <= x <= arc_box[2] and arc_box[1] <= y <= arc_box[3]:
                    d = min(segment_distance(x, y, arc[k], arc[k + 1]) for k in range(len(arc) - 1))
                    stroke = coverage(d - ARC_STROKE / 2, pixel) * square
                    if stroke > 0:
                        px = over(px, DOT_VIOLET, stroke)
                dot = coverage(math.hypot(x - DOT[0], y - DOT[1]) - DOT_RADIUS, pixel) * square
                if dot > 0:
                    px = over(px, DOT_VIOLET, dot)
            r, g, b, a = px
            if a <= 0:
                row += bytes(4)
            else:
                row += bytes((round(min(255.0, r / a)), round(min(255.0, g / a)), round(min(255.0, b / a)),
                              round(a * 255)))
        rows.append(bytes(row))
    return rows


def paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    if pa <= pb and pa <= pc:
        return a
    return b if pb <= pc else c


def filtered(rows):
    """Each row with the PNG filter of the smallest sum of absolute values."""
    out = bytearray()
    previous = bytes(len(rows[0]))
    for row in rows:
        candidates = []
        for kind in range(5):
            line = bytearray([kind])
            for k, value in enumerate(row):
                left = row[k - 4] if k >= 4 else 0
                up = previous[k]
                corner = previous[k - 4] if k >= 4 else 0
                predictor = (0, left, up, (left + up) // 2, paeth(left, up, corner))[kind]
                line.append((value - predictor) & 0xFF)
            candidates.append(line)
        out += min(candidates, key=lambda c: sum(v if v < 128 else 256 - v for v in c[1:]))
        previous = row
    return bytes(out)


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def png(size, rows):
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(filtered(rows), 9)) +
            chunk(b"IEND", b""))


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out_dir = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "assets")
    os.makedirs(out_dir, exist_ok=True)
    for name, size in (("vornalink-logo.png", 128), ("vornalink-icon.png", 256)):
        data = png(size, draw(size))
        with open(os.path.join(out_dir, name), "wb") as f:
            f.write(data)
        print(f"{name}: {size} x {size}, {len(data)} bytes")


if __name__ == "__main__":
    main()
