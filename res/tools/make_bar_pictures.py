#!/usr/bin/env python3
"""Draws the page slider's pictures and the toolbars' drag handle into both language libraries
(the toolbar buttons are make_toolbar_pictures.py's).

Slider: background 1471 (PNG with alpha, what the slider loads first) and 1386 (400 x 80, its
fallback), filled track 1387, bookmark marker 1388 (PNG with
alpha), close 1398-1401 and arrow buttons 1413-1420 on the key colour 0xFF00FF.
Run from the repository root:
    python3 res/tools/make_bar_pictures.py
"""
import os
import struct
import zlib

from make_shell_pictures import write_png

KEY = (0xFF, 0x00, 0xFF)
BACK_TOP, BACK_BOTTOM = (58, 70, 140), (30, 38, 92)
TRACK_EMPTY, TRACK_FILL = (20, 24, 60), (240, 140, 30)
TRACK_W, TRACK_H = 378, 8


def background():
    rows = []
    for y in range(80):
        t = y / 79.0
        c = tuple(int(a + (b - a) * t) for a, b in zip(BACK_TOP, BACK_BOTTOM))
        row = [c] * 400
        if 31 <= y < 31 + TRACK_H:
            row = row[:11] + [TRACK_EMPTY] * TRACK_W + row[11 + TRACK_W:]
        if y == 26:
            row = [(90, 104, 180)] * 400
        rows.append(row)
    return rows


def rimmed_background():
    """1386's gradient behind a one-pixel light rim, opaque, with alpha."""
    rows = []
    for y, row in enumerate(background()):
        out = []
        for x, c in enumerate(row):
            if x in (0, 399) or y in (0, 79):
                c = (110, 124, 200)
            out.append(c + (255,))
        rows.append(out)
    return rows


def track():
    return [[TRACK_FILL] * TRACK_W for _ in range(TRACK_H)]


def write_png_rgba(path, rows):
    raw = b"".join(b"\x00" + bytes(v for px in row for v in px) for row in rows)

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", len(rows[0]), len(rows), 8, 6, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(png)


def marker():
    """A green pointer, 9 x 12: a triangle on top of a small flag."""
    rows = []
    for y in range(12):
        row = []
        for x in range(9):
            inside = (y < 4 and abs(x - 4) <= y) or (y >= 4)
            row.append((40, 200, 40, 255) if inside else (0, 0, 0, 0))
        rows.append(row)
    return rows


def button(face, ink, glyph, size=(16, 16)):
    w, h = size
    rows = [[KEY] * w for _ in range(h)]
    for y in range(2, h - 2):
        for x in range(2, w - 2):
            rows[y][x] = face
    for x, y in glyph:
        rows[y][x] = ink
    return rows


def arrow(left):
    pts = []
    for i in range(5):
        for y in range(8 - i, 8 + i + 1):
            x = 5 + i if left else 10 - i
            pts.append((x, y))
    return pts


def cross():
    return [(x, x) for x in range(4, 12)] + [(15 - x, x) for x in range(4, 12)]


FACES = {"normal": (86, 100, 178), "hover": (118, 130, 195), "pressed": (30, 38, 92), "disabled": (96, 98, 112)}
INK = {"normal": (255, 255, 255), "hover": (255, 255, 210), "pressed": (200, 208, 255), "disabled": (150, 150, 160)}
# (glyph, ids by state)
BUTTONS = [
    (cross(), {"normal": 1399, "hover": 1398, "pressed": 1401, "disabled": 1400}),
    (arrow(True), {"normal": 1414, "hover": 1417, "pressed": 1416, "disabled": 1415}),
    (arrow(False), {"normal": 1418, "hover": 1413, "pressed": 1420, "disabled": 1419}),
]


def handle():
    """The toolbars' drag handle, 9 x 21: two rows of raised dots on the toolbar key colour."""
    rows = [[(0xEF, 0xEF, 0xEF)] * 9 for _ in range(21)]
    for y in range(3, 18, 3):
        for x in (2, 5):
            rows[y][x] = (255, 255, 255)
            rows[y + 1][x + 1] = (128, 128, 128)
    return rows


def main():
    root = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "resources")
    for lib in ("Resource2DENG", "Resource2DKOR"):
        folder = os.path.join(root, lib, "bitmaps")
        os.makedirs(folder, exist_ok=True)
        write_png(os.path.join(folder, "1386.png"), background())
        write_png_rgba(os.path.join(folder, "1471.png"), rimmed_background())
        write_png(os.path.join(folder, "1387.png"), track())
        write_png_rgba(os.path.join(folder, "1388.png"), marker())
        write_png(os.path.join(folder, "1315.png"), handle())
        for glyph, ids in BUTTONS:
            for state, bid in ids.items():
                write_png(os.path.join(folder, "%d.png" % bid), button(FACES[state], INK[state], glyph))


if __name__ == "__main__":
    main()
