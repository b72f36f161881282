#!/usr/bin/env python3
"""Draws the transfer window's header picture: an arrow going down into an open
tray, on a transparent ground, as an RGBA PNG. The header shows it on a white disc,
hence the dark red of the window's buttons by default.

Usage: draw_download_icon.py OUTPUT.png [SIZE [RRGGBB]]

Standard library only. Each pixel's coverage is the share of a 4 x 4 grid of
sample points inside the shapes, so the edges come out smooth at any size.
"""

import struct
import sys
import zlib


def inside(x, y):
    """Whether the point (x, y) of the unit square is in the picture."""
    # The arrow's shaft and head, centred, pointing down.
    if 0.44 <= x <= 0.56 and 0.10 <= y <= 0.52:
        return True
    if 0.28 <= y <= 0.66 and abs(x - 0.5) <= (0.66 - y) * 0.62:
        return True
    # The tray: a bottom and two short sides.
    if 0.80 <= y <= 0.90 and 0.12 <= x <= 0.88:
        return True
    if 0.60 <= y <= 0.90 and (0.12 <= x <= 0.22 or 0.78 <= x <= 0.88):
        return True
    return False


def draw(size, colour=(0xB7, 0x1C, 0x1C)):
    grid = 4
    rows = []
    for py in range(size):
        row = bytearray([0])  # filter: none
        for px in range(size):
            hits = 0
            for sy in range(grid):
                for sx in range(grid):
                    x = (px + (sx + 0.5) / grid) / size
                    y = (py + (sy + 0.5) / grid) / size
                    hits += inside(x, y)
            row += bytes(colour + (round(255 * hits / (grid * grid)),))
        rows.append(bytes(row))
    return b"".join(rows)


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def png(size, colour):
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)  # 8-bit RGBA
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(draw(size, colour), 9))
            + chunk(b"IEND", b""))


def main():
    if len(sys.argv) not in (2, 3, 4):
        sys.exit(__doc__)
    size = int(sys.argv[2]) if len(sys.argv) >= 3 else 48
    colour = tuple(bytes.fromhex(sys.argv[3])) if len(sys.argv) == 4 else (0xB7, 0x1C, 0x1C)
    with open(sys.argv[1], "wb") as out:
        out.write(png(size, colour))


if __name__ == "__main__":
    main()
