#!/usr/bin/env python3
"""Draws the folder list panel's button pictures into both language libraries.

Open 1247 / 1238 / 1249, add 1239 / 1242 / 1241 and delete 1243 / 1246 / 1245 (normal,
over, pressed); 1248 and 1244 stand where the open and delete buttons are hidden, 1240 is
the add button's greyed face. 28 x 24 RGB PNGs; the key colour 0xFF00FF lets the panel show
through. Run from the repository root:
    python3 res/tools/make_folder_pictures.py
"""
import os

from make_shell_pictures import write_png

KEY = (0xFF, 0x00, 0xFF)
W, H = 28, 24

FACES = {
    "normal": ((248, 250, 252), (218, 224, 232), (104, 112, 124)),
    "over": ((236, 246, 255), (190, 214, 240), (60, 110, 180)),
    "pressed": ((196, 204, 214), (230, 234, 240), (70, 80, 96)),
    "grey": ((238, 238, 238), (226, 226, 226), (176, 176, 176)),
}


def face(kind):
    top, bottom, edge = FACES[kind]
    rows = [[KEY for _ in range(W)] for _ in range(H)]
    for y in range(H):
        t = y / (H - 1)
        shade = tuple(int(top[i] + (bottom[i] - top[i]) * t) for i in range(3))
        for x in range(W):
            if x in (0, W - 1) and y in (0, H - 1):
                continue  # rounded corners
            rows[y][x] = edge if x in (0, W - 1) or y in (0, H - 1) else shade
    return rows


def glyph(rows, name, ink, shift):
    def put(x, y):
        rows[y + shift][x + shift] = ink

    if name == "open":  # an open book: two pages and a spine
        for x in range(7, 21):
            put(x, 7 if x in (7, 20) else 6 + (1 if 10 <= x <= 17 else 0))
            put(x, 17)
        for y in range(7, 18):
            put(7, y)
            put(20, y)
            put(13, y)
            put(14, y)
        for y in (10, 13):
            for x in list(range(9, 12)) + list(range(16, 19)):
                put(x, y)
    elif name == "add":  # a plus
        for i in range(7, 18):
            put(13, i)
            put(14, i)
            put(i + 1, 12)
            put(i + 1, 11)
    else:  # delete: a cross
        for i in range(9):
            put(9 + i, 7 + i)
            put(10 + i, 7 + i)
            put(18 - i, 7 + i)
            put(19 - i, 7 + i)
    return rows


def picture(name, kind):
    ink = {"open": (40, 90, 150), "add": (40, 130, 60), "delete": (170, 40, 40)}[name]
    if kind == "grey":
        ink = (170, 170, 170)
    return glyph(face(kind), name, ink, 1 if kind == "pressed" else 0)


def main():
    root = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "resources")
    pictures = {
        1247: picture("open", "normal"), 1238: picture("open", "over"), 1249: picture("open", "pressed"),
        1239: picture("add", "normal"), 1242: picture("add", "over"), 1241: picture("add", "pressed"),
        1243: picture("delete", "normal"), 1246: picture("delete", "over"), 1245: picture("delete", "pressed"),
        1248: picture("open", "grey"), 1244: picture("delete", "grey"), 1240: picture("add", "grey"),
    }
    for lib in ("Resource2DENG", "Resource2DKOR"):
        folder = os.path.join(root, lib, "bitmaps")
        os.makedirs(folder, exist_ok=True)
        for pid, rows in pictures.items():
            write_png(os.path.join(folder, "%d.png" % pid), rows)


if __name__ == "__main__":
    main()
