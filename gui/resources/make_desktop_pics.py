#!/usr/bin/env python3
# Draws the desktop front end's pictures: the About window's emblem (96 x 96,
# a trend line over a thermometer bulb on a round dark-blue badge) and the
# main window's background (350 x 220, a soft blue gradient with a faint
# grid, scaled to fill the window). Run from this folder to write
# pics/vnabout.png and pics/background.png.
import math
import struct
import zlib


def png(px, w, h):
    raw = b''.join(b'\x00' + b''.join(bytes(p) for p in row) for row in px)

    def chunk(kind, data):
        return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data) & 0xffffffff)

    header = struct.pack('>IIBBBBB', w, h, 8, 6, 0, 0, 0)
    return (b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', header) + chunk(b'IDAT', zlib.compress(raw, 9))
            + chunk(b'IEND', b''))


def line(px, pts, colour, width):
    w, h = len(px[0]), len(px)
    for (x0, y0), (x1, y1) in zip(pts, pts[1:]):
        n = max(abs(x1 - x0), abs(y1 - y0)) * 2
        for k in range(n + 1):
            x = x0 + (x1 - x0) * k / n
            y = y0 + (y1 - y0) * k / n
            for dx in range(-width, width + 1):
                for dy in range(-width, width + 1):
                    xi, yi = int(round(x + dx)), int(round(y + dy))
                    if 0 <= xi < w and 0 <= yi < h and dx * dx + dy * dy <= width * width:
                        px[yi][xi] = colour


def emblem():
    n = 96
    px = [[(0, 0, 0, 0)] * n for _ in range(n)]
    c = (n - 1) / 2
    for y in range(n):
        for x in range(n):
            d = math.hypot(x - c, y - c)
            if d <= 46:
                shade = int(40 + 40 * (1 - d / 46))
                px[y][x] = (shade // 2, shade, 90 + shade, 255)
            if 43 <= d <= 46:
                px[y][x] = (127, 127, 255, 255)
    # thermometer: a stem and a bulb
    for y in range(22, 66):
        for x in range(30, 37):
            px[y][x] = (235, 235, 245, 255)
    for y in range(n):
        for x in range(n):
            if math.hypot(x - 33, y - 70) <= 8:
                px[y][x] = (230, 70, 60, 255)
    for y in range(40, 66):
        for x in range(32, 35):
            px[y][x] = (230, 70, 60, 255)
    line(px, [(42, 64), (52, 50), (60, 56), (68, 34), (76, 40)], (120, 220, 140, 255), 2)
    return px, n, n


def background():
    w, h = 350, 220
    px = []
    for y in range(h):
        row = []
        for x in range(w):
            t = (x / w + y / h) / 2
            r, g, b = int(30 + 40 * t), int(50 + 60 * t), int(90 + 90 * t)
            if x % 35 == 0 or y % 22 == 0:
                r, g, b = r + 12, g + 12, b + 16
            row.append((r, g, b, 255))
        px.append(row)
    return px, w, h


if __name__ == '__main__':
    for name, maker in (('pics/vnabout.png', emblem), ('pics/background.png', background)):
        px, w, h = maker()
        with open(name, 'wb') as f:
            f.write(png(px, w, h))
