#!/usr/bin/env python3
"""Draws the Pelmix window icon and writes tavo.ico (16, 32, 48 and 256 px).

A blue rounded tile holding a small white worksheet: a red label row, grid
lines and one highlighted cell, the picked value. Pure standard library, so
the icon can be remade anywhere:  python3 tavo.py [out.ico]
"""
import struct
import sys
import zlib

BLUE = (41, 121, 214)
WHITE = (255, 255, 255)
RED = (229, 57, 53)
GRID = (150, 190, 235)
YELLOW = (255, 213, 79)


def colour_at(x, y):
    """RGBA of the unit square at (x, y), before anti-aliasing."""
    # Rounded tile.
    r = 0.18
    cx = min(max(x, r), 1 - r)
    cy = min(max(y, r), 1 - r)
    if (x - cx) ** 2 + (y - cy) ** 2 > r * r:
        return (0, 0, 0, 0)
    # The sheet.
    left, top, right, bottom = 0.17, 0.2, 0.83, 0.82
    if not (left <= x <= right and top <= y <= bottom):
        return BLUE + (255,)
    cols = [left + (right - left) * i / 3 for i in range(4)]
    rows = [top + (bottom - top) * i / 4 for i in range(5)]
    line = 0.022
    if y < rows[1]:
        return RED + (255,)
    if any(abs(x - c) < line / 2 for c in cols[1:3]) or any(abs(y - v) < line / 2 for v in rows[2:4]):
        return GRID + (255,)
    if cols[1] < x < cols[2] and rows[2] < y < rows[3]:
        return YELLOW + (255,)
    return WHITE + (255,)


def render(size, samples):
    pixels = bytearray()
    for py in range(size):
        pixels.append(0)  # PNG filter type of the row
        for px in range(size):
            acc = [0, 0, 0, 0]
            for sy in range(samples):
                for sx in range(samples):
                    c = colour_at((px + (sx + 0.5) / samples) / size, (py + (sy + 0.5) / samples) / size)
                    a = c[3]
                    acc[0] += c[0] * a
                    acc[1] += c[1] * a
                    acc[2] += c[2] * a
                    acc[3] += a
            n = samples * samples
            alpha = acc[3] / n
            if acc[3]:
                pixels += bytes((round(acc[0] / acc[3]), round(acc[1] / acc[3]), round(acc[2] / acc[3]), round(alpha)))
            else:
                pixels += bytes(4)
    return bytes(pixels)


def png(size, raw):
    def chunk(kind, data):
        return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data) & 0xffffffff)
    header = struct.pack('>IIBBBBB', size, size, 8, 6, 0, 0, 0)
    return b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', header) + chunk(b'IDAT', zlib.compress(raw, 9)) + chunk(b'IEND', b'')


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else 'tavo.ico'
    images = [(s, png(s, render(s, 4 if s <= 48 else 2))) for s in (16, 32, 48, 256)]
    data = struct.pack('<HHH', 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, image in images:
        dim = 0 if size >= 256 else size
        data += struct.pack('<BBBBHHII', dim, dim, 0, 0, 1, 32, len(image), offset)
        offset += len(image)
    for _, image in images:
        data += image
    with open(out, 'wb') as f:
        f.write(data)


if __name__ == '__main__':
    main()
