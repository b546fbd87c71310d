#!/usr/bin/env python3
"""Draws the program's mark: two overlapping rounded squares turned by 45 degrees, #90B0F5 on a
transparent ground. Writes the icon files of icons/ and, for the build, the raw 128 x 128 RGBA.

    draw_icon.py --icons DIR      the PNG, ICO and ICNS files named by the configuration
    draw_icon.py --rgba FILE      128 x 128 8-bit RGBA, row by row from the top (65,536 bytes)
"""
import argparse
import math
import os
import struct
import zlib

COLOUR = (0x90, 0xB0, 0xF5)


def rounded_square_distance(x, y, cx, cy, half, radius):
    # Turned by 45 degrees about its own centre.
    dx, dy = x - cx, y - cy
    c = math.cos(math.pi / 4)
    rx, ry = abs(c * dx + c * dy), abs(-c * dx + c * dy)
    qx, qy = rx - (half - radius), ry - (half - radius)
    outside = math.hypot(max(qx, 0.0), max(qy, 0.0))
    return outside + min(max(qx, qy), 0.0) - radius


def draw(size):
    """RGBA bytes of the mark at size x size pixels."""
    half, radius, gap = 0.24, 0.07, 0.035
    back, front = (0.39, 0.5), (0.61, 0.5)
    samples = 4  # per axis, for smooth edges
    out = bytearray()
    for py in range(size):
        for px in range(size):
            cover = 0.0
            for sy in range(samples):
                for sx in range(samples):
                    x = (px + (sx + 0.5) / samples) / size
                    y = (py + (sy + 0.5) / samples) / size
                    d_front = rounded_square_distance(x, y, *front, half, radius)
                    d_back = rounded_square_distance(x, y, *back, half, radius)
                    # The back square is cut by a thin clear ring around the front one.
                    if d_front <= 0 or (d_back <= 0 and d_front > gap):
                        cover += 1
            alpha = round(255 * cover / (samples * samples))
            out += bytes((*COLOUR, alpha)) if alpha else bytes(4)
    return bytes(out)


def png(size, rgba):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    rows = b"".join(b"\x00" + rgba[y * size * 4:(y + 1) * size * 4] for y in range(size))
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(rows, 9))
            + chunk(b"IEND", b""))


def ico(png_bytes, size):
    entry = struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(png_bytes), 6 + 16)
    return struct.pack("<HHH", 0, 1, 1) + entry + png_bytes


def icns(png_bytes):
    element = b"ic07" + struct.pack(">I", len(png_bytes) + 8) + png_bytes
    return b"icns" + struct.pack(">I", len(element) + 8) + element


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--icons")
    parser.add_argument("--rgba")
    args = parser.parse_args()
    mark = draw(128)
    if args.rgba:
        with open(args.rgba, "wb") as f:
            f.write(mark)
    if args.icons:
        os.makedirs(args.icons, exist_ok=True)
        mark_png = png(128, mark)
        files = {
            "32x32.png": png(32, draw(32)),
            "128x128.png": mark_png,
            "128x128@2x.png": png(256, draw(256)),
            "icon.ico": ico(mark_png, 128),
            "icon.icns": icns(mark_png),
        }
        for name, data in files.items():
            with open(os.path.join(args.icons, name), "wb") as f:
                f.write(data)


if __name__ == "__main__":
    main()
