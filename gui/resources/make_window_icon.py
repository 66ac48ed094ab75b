#!/usr/bin/env python3
# Draws the 32 x 32 window icon of the editors' forms: a green trend line in
# a light frame on dark blue. Run from this folder to write
# pics/window-icon.png.
import struct
import zlib

W = H = 32
BACK = (20, 40, 70, 255)
FRAME = (200, 210, 220, 255)
TREND = (120, 220, 140, 255)
POINTS = [(3, 24), (9, 18), (14, 21), (20, 9), (25, 13), (29, 6)]


def draw():
    px = [[BACK] * W for _ in range(H)]
    for i in range(W):
        px[0][i] = px[H - 1][i] = px[i][0] = px[i][W - 1] = FRAME
    for (x0, y0), (x1, y1) in zip(POINTS, POINTS[1:]):
        n = max(abs(x1 - x0), abs(y1 - y0))
        for k in range(n + 1):
            x = round(x0 + (x1 - x0) * k / n)
            y = round(y0 + (y1 - y0) * k / n)
            for dx in (0, 1):
                for dy in (0, 1):
                    if 0 < x + dx < W - 1 and 0 < y + dy < H - 1:
                        px[y + dy][x + dx] = TREND
    return px


def png(px):
    raw = b''.join(b'\x00' + b''.join(bytes(p) for p in row) for row in px)

    def chunk(kind, data):
        return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data) & 0xffffffff)

    header = struct.pack('>IIBBBBB', W, H, 8, 6, 0, 0, 0)
    return (b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', header) + chunk(b'IDAT', zlib.compress(raw))
            + chunk(b'IEND', b''))


if __name__ == '__main__':
    with open('pics/window-icon.png', 'wb') as f:
        f.write(png(draw()))
