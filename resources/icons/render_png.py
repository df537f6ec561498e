#!/usr/bin/python3
"""Renders tdtool.png (64 x 64) from the shapes of tdtool.svg, for the window icon and
the desktop's fixed-size icon theme entries. Run it again after changing the SVG."""
import struct
import sys
import zlib

SIZE = 64
SCALE = SIZE / 128.0
SAMPLES = 4  # per axis, for smooth edges

# (kind, geometry, colour) in the SVG's 128 x 128 coordinates, painted in order.
KEYS = [(x, y) for y in (66, 81, 96) for x in (40, 58, 76)]
SHAPES = [("rect", (30, 8, 68, 112, 12), (0x2F, 0x3B, 0x4C)),
          ("rect", (38, 18, 52, 38, 4), (0xCF, 0xE8, 0xFF))]
SHAPES += [("rect", (x, y, 12, 9, 2), (0x9F, 0xB0, 0xC4)) for x, y in KEYS]
SHAPES += [("poly", [(58, 22), (70, 22), (70, 36), (79, 36), (64, 51), (49, 36), (58, 36)],
            (0x1F, 0x9D, 0x55))]


def in_rect(px, py, geometry):
    x, y, w, h, r = geometry
    if not (x <= px <= x + w and y <= py <= y + h):
        return False
    cx = min(max(px, x + r), x + w - r)
    cy = min(max(py, y + r), y + h - r)
    return (px - cx) ** 2 + (py - cy) ** 2 <= r * r


def in_poly(px, py, points):
    inside = False
    for (x1, y1), (x2, y2) in zip(points, points[1:] + points[:1]):
        if (y1 > py) != (y2 > py) and px < (x2 - x1) * (py - y1) / (y2 - y1) + x1:
            inside = not inside
    return inside


def pixel(x, y):
    r = g = b = a = 0.0
    for sy in range(SAMPLES):
        for sx in range(SAMPLES):
            px = (x + (sx + 0.5) / SAMPLES) / SCALE
            py = (y + (sy + 0.5) / SAMPLES) / SCALE
            colour = None
            for kind, geometry, fill in SHAPES:
                hit = in_rect(px, py, geometry) if kind == "rect" else in_poly(px, py, geometry)
                if hit:
                    colour = fill
            if colour:
                r, g, b, a = r + colour[0], g + colour[1], b + colour[2], a + 1
    if a == 0:
        return (0, 0, 0, 0)
    return (round(r / a), round(g / a), round(b / a), round(255 * a / SAMPLES ** 2))


def png(rows):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))
    raw = b"".join(b"\0" + bytes(v for p in row for v in p) for row in rows)
    header = struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9))
            + chunk(b"IEND", b""))


if __name__ == "__main__":
    out = sys.argv[1] if len(sys.argv) > 1 else "tdtool.png"
    with open(out, "wb") as f:
        f.write(png([[pixel(x, y) for x in range(SIZE)] for y in range(SIZE)]))
