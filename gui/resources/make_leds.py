#!/usr/bin/env python3
# Draws the four 64 x 64 lamp pictures of the panel (unlit, red, green, blue)
# as 32-bit icons with alpha: a grey bevelled rim (light at the upper left,
# dark at the lower right) around a shaded lens; the unlit lamp has the rim
# only and a transparent lens. Run from this folder to write pics/*.ico.
import math
import struct

SIZE = 64
CENTRE = (SIZE - 1) / 2.0
OUTER = 31.0
INNER = 25.0


def lamp(colour):
    pixels = []
    for y in range(SIZE):
        row = []
        for x in range(SIZE):
            dx, dy = x - CENTRE, y - CENTRE
            r = math.hypot(dx, dy)
            if r > OUTER + 0.5:
                row.append((0, 0, 0, 0))
                continue
            edge = max(0.0, min(1.0, OUTER + 0.5 - r))
            if r >= INNER:
                # Rim: light towards the upper left, dark towards the lower right.
                t = (-(dx + dy) / (math.sqrt(2) * OUTER) + 1) / 2
                g = int(70 + 150 * t)
                row.append((g, g, g, int(255 * edge)))
                continue
            if colour is None:
                row.append((0, 0, 0, 0))
                continue
            # Lens: a highlight up and to the left, darker towards the rim.
            hx, hy = dx + 8, dy + 8
            shine = max(0.0, 1 - math.hypot(hx, hy) / 14.0)
            shade = 0.55 + 0.45 * (1 - r / INNER)
            c = [min(255, int(v * shade + 255 * shine * 0.6)) for v in colour]
            inner_edge = max(0.0, min(1.0, INNER - r + 0.5))
            if inner_edge < 1.0:
                t = (-(dx + dy) / (math.sqrt(2) * OUTER) + 1) / 2
                g = int(70 + 150 * t)
                c = [int(cv * inner_edge + g * (1 - inner_edge)) for cv in c]
            row.append((c[0], c[1], c[2], 255))
        pixels.append(row)
    return pixels


def ico(pixels):
    # One 32-bit BMP image (bottom-up BGRA, then an all-zero AND mask).
    data = bytearray()
    for row in reversed(pixels):
        for (r, g, b, a) in row:
            data += bytes((b, g, r, a))
    mask = bytes(((SIZE + 31) // 32) * 4 * SIZE)
    header = struct.pack('<IiiHHIIiiII', 40, SIZE, SIZE * 2, 1, 32, 0, len(data) + len(mask), 0, 0, 0, 0)
    image = header + bytes(data) + mask
    directory = struct.pack('<HHH', 0, 1, 1)
    entry = struct.pack('<BBBBHHII', SIZE, SIZE, 0, 0, 1, 32, len(image), 6 + 16)
    return directory + entry + image


for name, colour in (('Clear', None), ('Red', (230, 30, 30)), ('Green', (30, 200, 50)), ('Blue', (40, 90, 240))):
    with open('pics/%sLed.ico' % name, 'wb') as f:
        f.write(ico(lamp(colour)))
