#!/usr/bin/env python3
"""Draws Padwise's icon, a snare drum with two crossed sticks, and writes padwise.ico: two
32 x 32 images, one in the 16 standard colours and one in 256 colours, each with its
transparency mask.

    python3 packaging/windows/make-icon.py packaging/windows/padwise.ico
"""
import math
import struct
import sys

SIZE = 32

# The 16 colours every Windows display has.
VGA = [
    (0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0),
    (0, 0, 128), (128, 0, 128), (0, 128, 128), (192, 192, 192),
    (128, 128, 128), (255, 0, 0), (0, 255, 0), (255, 255, 0),
    (0, 0, 255), (255, 0, 255), (0, 255, 255), (255, 255, 255),
]

CX = 15.5           # the drum's axis
RX = 13.0           # its radius, seen from the front
RY = 4.5            # ... and foreshortened
TOP = 13.0          # centre of the head's ellipse
BOTTOM = 25.0       # centre of the bottom rim's ellipse


def in_ellipse(x, y, cy, rx=RX, ry=RY):
    return ((x - CX) / rx) ** 2 + ((y - cy) / ry) ** 2 <= 1.0


def near_segment(x, y, ax, ay, bx, by, width):
    """Distance test against a stick; returns the position along it (0..1) or None."""
    dx, dy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy)))
    px, py = ax + t * dx, ay + t * dy
    return t if math.hypot(x - px, y - py) <= width / 2 else None


STICKS = [(2.0, 2.5, 20.5, 12.0), (29.0, 2.5, 10.5, 12.0)]


def region(x, y):
    """What lies at a point: a stick in front of the drum, the drum, or nothing."""
    for ax, ay, bx, by in STICKS:
        t = near_segment(x, y, ax, ay, bx, by, 2.4)
        if t is not None:
            return ("tip" if t > 0.86 else "stick", t)
    if in_ellipse(x, y, TOP):
        inner = in_ellipse(x, y, TOP, RX - 1.6, RY - 1.1)
        return ("head" if inner else "rim", (x - CX) / RX)
    if abs(x - CX) <= RX and TOP <= y <= BOTTOM or in_ellipse(x, y, BOTTOM):
        across = (x - CX) / RX
        # The lower rim: the band just above the bottom edge of the shell.
        edge = BOTTOM + RY * math.sqrt(max(0.0, 1 - across * across))
        if y >= edge - 1.6:
            return ("rim", across)
        # Tension rods down the shell.
        for rod in (-0.72, -0.24, 0.24, 0.72):
            if abs(across - rod) * RX < 0.55:
                return ("rod", across)
        return ("shell", across)
    return (None, 0.0)


def colour256(kind, v):
    """True colour of a region, shaded from the left (light) to the right (dark)."""
    light = 1.0 - 0.45 * (v + 1) / 2   # 1.0 at the left edge, 0.55 at the right
    if kind == "shell":
        return (int(230 * light), int(30 * light), int(35 * light))
    if kind == "rod":
        return (int(235 * light), int(235 * light), int(240 * light))
    if kind == "rim":
        return (int(200 * light), int(200 * light), int(210 * light))
    if kind == "head":
        return (250, 248, 236) if v < 0.35 else (225, 222, 205)
    if kind == "stick":
        return (196, 140, 72) if v < 0.5 else (176, 120, 56)
    if kind == "tip":
        return (240, 214, 160)
    return (0, 0, 0)


def colour16(kind, v):
    """Index into the 16 colours for a region."""
    return {
        "shell": 9 if v < 0.3 else 1,
        "rod": 15 if v < 0.3 else 7,
        "rim": 7 if v < 0.3 else 8,
        "head": 15 if v < 0.35 else 7,
        "stick": 3,
        "tip": 11,
    }[kind]


def render256():
    """Each pixel sampled 4 x 4 times: soft edges inside the picture, a hard mask outside."""
    pixels, mask = [], []
    for y in range(SIZE):
        row, mrow = [], []
        for x in range(SIZE):
            acc, hits = [0, 0, 0], 0
            for sy in range(4):
                for sx in range(4):
                    kind, v = region(x + (sx + 0.5) / 4, y + (sy + 0.5) / 4)
                    if kind is not None:
                        c = colour256(kind, v)
                        acc = [a + b for a, b in zip(acc, c)]
                        hits += 1
            if hits >= 8:
                row.append(tuple(round(a / hits) for a in acc))
                mrow.append(False)
            else:
                row.append((0, 0, 0))
                mrow.append(True)
        pixels.append(row)
        mask.append(mrow)
    return pixels, mask


def render16():
    pixels, mask = [], []
    for y in range(SIZE):
        row, mrow = [], []
        for x in range(SIZE):
            kind, v = region(x + 0.5, y + 0.5)
            row.append(0 if kind is None else colour16(kind, v))
            mrow.append(kind is None)
        pixels.append(row)
        mask.append(mrow)
    return pixels, mask


def palette_of(pixels):
    """The 16 standard colours first, then the picture's own, nearest match past 256."""
    palette = list(VGA)
    for row in pixels:
        for c in row:
            if c not in palette and len(palette) < 256:
                palette.append(c)
    index = {}
    for row in pixels:
        for c in row:
            if c not in index:
                index[c] = min(range(len(palette)),
                               key=lambda i: sum((a - b) ** 2 for a, b in zip(palette[i], c)))
    palette += [(0, 0, 0)] * (256 - len(palette))
    return palette, [[index[c] for c in row] for row in pixels]


def dib(indices, mask, palette, bpp):
    """One icon image: header (twice the height, for the mask), palette, colours, mask."""
    row_bytes = (SIZE * bpp + 31) // 32 * 4
    colours = bytearray()
    for y in reversed(range(SIZE)):
        bits = bytearray(row_bytes)
        for x, i in enumerate(indices[y]):
            if bpp == 8:
                bits[x] = i
            else:
                bits[x // 2] |= i << (4 if x % 2 == 0 else 0)
        colours += bits
    and_bytes = (SIZE + 31) // 32 * 4
    and_mask = bytearray()
    for y in reversed(range(SIZE)):
        bits = bytearray(and_bytes)
        for x, transparent in enumerate(mask[y]):
            if transparent:
                bits[x // 8] |= 0x80 >> (x % 8)
        and_mask += bits
    header = struct.pack("<IiiHHIIiiII", 40, SIZE, SIZE * 2, 1, bpp, 0,
                         len(colours) + len(and_mask), 0, 0, len(palette), 0)
    quads = b"".join(struct.pack("BBBB", b, g, r, 0) for r, g, b in palette)
    return header + quads + bytes(colours) + bytes(and_mask)


def main(path):
    p16, m16 = render16()
    p256, m256 = render256()
    palette, indices = palette_of(p256)
    images = [(dib(p16, m16, VGA, 4), 16, 4), (dib(indices, m256, palette, 8), 0, 8)]
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for data, count, bpp in images:
        out += struct.pack("<BBBBHHII", SIZE, SIZE, count, 0, 1, bpp, len(data), offset)
        offset += len(data)
    out += b"".join(data for data, _, _ in images)
    with open(path, "wb") as f:
        f.write(out)


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "padwise.ico")
