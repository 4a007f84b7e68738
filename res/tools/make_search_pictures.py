#!/usr/bin/env python3
"""Draws the search panel's pictures into both language libraries.

1168 the panel's close picture (title band), 1173 / 1170 the search button (normal and
over / pressed), 1171 / 1172 the stop button (normal and over / pressed), 1174 the strip of
19-pixel images of the result list. RGB PNGs; the key colour 0xFF00FF lets the panel show
through. Run from the repository root:
    python3 res/tools/make_search_pictures.py
"""
import os

from make_shell_pictures import write_png

KEY = (0xFF, 0x00, 0xFF)


def canvas(w, h, fill=KEY):
    return [[fill for _ in range(w)] for _ in range(h)]


def close_picture():
    """A 13 x 11 grey box with a dark cross."""
    w, h = 13, 11
    rows = canvas(w, h)
    for y in range(h):
        for x in range(w):
            edge = x in (0, w - 1) or y in (0, h - 1)
            rows[y][x] = (120, 128, 138) if edge else (232, 236, 240)
    for i in range(5):
        for x, y in ((4 + i, 3 + i), (8 - i, 3 + i)):
            rows[y][x] = (40, 44, 52)
    return rows


def button(label, top, bottom, ink, pressed):
    """A 48 x 22 rounded button with a glyph: a magnifier (search) or a square (stop)."""
    w, h = 48, 22
    rows = canvas(w, h)
    for y in range(h):
        t = y / (h - 1)
        shade = tuple(int(top[i] + (bottom[i] - top[i]) * t) for i in range(3))
        for x in range(w):
            corner = (x in (0, w - 1) and y in (0, h - 1))
            if corner:
                continue
            edge = x in (0, w - 1) or y in (0, h - 1)
            rows[y][x] = (96, 104, 116) if edge else shade
    dx = 1 if pressed else 0
    if label == "search":
        cx, cy = 21 + dx, 9 + dx
        for y in range(h):
            for x in range(w):
                d = ((x - cx) ** 2 + (y - cy) ** 2) ** 0.5
                if 3.5 <= d <= 5.2:
                    rows[y][x] = ink
        for i in range(5):
            for x, y in ((cx + 4 + i, cy + 4 + i), (cx + 5 + i, cy + 4 + i)):
                if 0 < x < w - 1 and 0 < y < h - 1:
                    rows[y][x] = ink
    else:
        for y in range(6 + dx, 16 + dx):
            for x in range(19 + dx, 29 + dx):
                rows[y][x] = ink
    return rows


def kinds_strip():
    """Two 19 x 16 images: a marked line and a line outside the body."""
    w, h = 38, 16
    rows = canvas(w, h)
    for y in (4, 7, 10):
        for x in range(3, 16):
            rows[y][x] = (60, 90, 170)
    for y in range(3, 12):
        rows[y][1] = (220, 150, 30)
    for y in (4, 7, 10):
        for x in range(22, 35, 2):
            rows[y][x] = (120, 120, 120)
    return rows


def main():
    root = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "resources")
    normal = ((246, 248, 250), (214, 220, 228))
    pressed = ((200, 206, 214), (232, 236, 240))
    pictures = {
        1168: close_picture(),
        1173: button("search", *normal, (40, 60, 110), False),
        1170: button("search", *pressed, (40, 60, 110), True),
        1171: button("stop", *normal, (170, 40, 40), False),
        1172: button("stop", *pressed, (170, 40, 40), True),
        1174: kinds_strip(),
    }
    for lib in ("Resource2DENG", "Resource2DKOR"):
        folder = os.path.join(root, lib, "bitmaps")
        os.makedirs(folder, exist_ok=True)
        for pid, rows in pictures.items():
            write_png(os.path.join(folder, "%d.png" % pid), rows)


if __name__ == "__main__":
    main()
