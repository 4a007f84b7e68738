#!/usr/bin/env python3
"""Draws the 3D viewer's overlay pictures into its library, resources/GravimonU: the atlas
16011 and the help picture 16006, both 256 x 256 with alpha.

Atlas cells (left, top, right, bottom):
  frame corner (0, 0, 5, 35), frame top tile (5, 0, 7, 35), separator (12, 0, 14, 26);
  button faces of 30 x 26, four side by side for the states 0 to 3: buttons 0 to 3 (tree,
  solid, wireframe, point) in rows 0, 26, 52, 78 from x = 14, buttons 4 to 8 (reset camera,
  full screen, popup, animation, help) in rows 0, 26, 52, 78, 130 ... from x = 134, the second
  faces of popup and animation below them;
  boxes: cleared (134, 104, 147, 117), ticked (147, 104, 160, 117), collapsed (160, 104, 171,
  115), expanded (171, 104, 182, 115); horizontal thumb (193, 104, 213, 115); panel background
  (213, 104, 214, 109); vertical thumb (14, 130, 25, 150); hover labels from (0, 160) on.
The help picture's drawn part is (0, 0, 234, 156).

Run from the repository root:
    python3 res/tools/make_viewer_pictures.py
"""
import os

from make_shell_pictures import write_png

SIDE = 256
FACE_W, FACE_H = 30, 26
# Face and glyph colours of the states: normal, hover, pressed / on, and a spare fourth.
STATES = [
    ((222, 219, 210, 255), (50, 50, 50, 255)),
    ((240, 238, 232, 255), (0, 70, 160, 255)),
    ((150, 146, 140, 255), (255, 255, 255, 255)),
    ((200, 198, 192, 255), (120, 120, 120, 255)),
]


def blank():
    return [[(0, 0, 0, 0) for _ in range(SIDE)] for _ in range(SIDE)]


def fill(img, left, top, right, bottom, colour):
    for y in range(top, bottom):
        for x in range(left, right):
            img[y][x] = colour


def glyph(name):
    """Set pixels of a button glyph inside a 30 x 26 face."""
    px = set()
    if name == "tree":
        for y in (7, 12, 17):
            for x in range(12, 22):
                px.add((x, y))
        for y in range(7, 18):
            px.add((9, y))
    elif name in ("solid", "wire", "point"):
        for x in range(9, 21):
            for y in range(7, 19):
                edge = x in (9, 20) or y in (7, 18)
                if name == "solid" or (name == "wire" and (edge or x - 9 == y - 7)) or \
                        (name == "point" and x in (9, 20) and y in (7, 18)):
                    px.add((x, y))
        if name == "point":
            px |= {(x + dx, y + dy) for x, y in list(px) for dx in (0, 1) for dy in (0, 1)}
    elif name == "reset":
        for x in range(9, 21):
            px |= {(x, 8), (x, 17)}
        for y in range(8, 18):
            px |= {(9, y), (20, y)}
        px |= {(14, 12), (15, 12), (14, 13), (15, 13)}
    elif name == "full":
        for x in range(7, 23):
            px |= {(x, 6), (x, 19)}
        for y in range(6, 20):
            px |= {(7, y), (22, y)}
    elif name in ("popup", "dock"):
        for x in range(8, 19):
            px |= {(x, 10), (x, 19)}
        for y in range(10, 20):
            px |= {(8, y), (18, y)}
        arrow = range(6, 12)
        for i in arrow:
            px.add((16 + i // 2, 12 - i // 2) if name == "popup" else (22 - i // 2, 6 + i // 2))
    elif name in ("play", "stop"):
        if name == "play":
            for x in range(11, 20):
                reach = (19 - x) // 2
                for y in range(13 - reach, 14 + reach):
                    px.add((x, y))
        else:
            for y in range(8, 18):
                px |= {(11, y), (12, y), (17, y), (18, y)}
    elif name == "help":
        for x in range(12, 18):
            px.add((x, 6))
        for y in range(6, 12):
            px.add((18, y))
        for x in range(14, 18):
            px.add((x, 12))
        for y in range(12, 16):
            px.add((14, y))
        px |= {(14, 18), (14, 19)}
    return px


def face(img, x0, y0, name):
    for state, (ground, ink) in enumerate(STATES):
        left = x0 + state * FACE_W
        fill(img, left, y0, left + FACE_W, y0 + FACE_H, ground)
        for x in range(FACE_W):
            img[y0][left + x] = img[y0 + FACE_H - 1][left + x] = (120, 118, 110, 255)
        for y in range(FACE_H):
            img[y0 + y][left] = img[y0 + y][left + FACE_W - 1] = (120, 118, 110, 255)
        for gx, gy in glyph(name):
            img[y0 + gy][left + gx] = ink


def label(img, left, top, width):
    """A hover label: a light panel with a border (the text is drawn by the overlay's font)."""
    fill(img, left, top, left + width, top + 19, (255, 255, 225, 240))
    for x in range(left, left + width):
        img[top][x] = img[top + 18][x] = (90, 90, 90, 255)
    for y in range(top, top + 19):
        img[y][left] = img[y][left + width - 1] = (90, 90, 90, 255)


def atlas():
    img = blank()
    band = (70, 78, 96, 235)
    fill(img, 0, 0, 5, 35, band)    # frame corner
    fill(img, 5, 0, 7, 35, band)    # top tile
    fill(img, 7, 0, 12, 5, band)    # border piece
    fill(img, 12, 0, 14, 26, (150, 150, 150, 255))   # separator
    for row, name in enumerate(["tree", "solid", "wire", "point"]):
        face(img, 14, row * FACE_H, name)
    for row, name in enumerate(["reset", "full", "popup", "play"]):
        face(img, 134, row * FACE_H, name)
    face(img, 14, 104, "help")
    face(img, 14, 180, "dock")
    face(img, 134, 180, "stop")
    fill(img, 134, 104, 147, 117, (255, 255, 255, 255))   # cleared box
    fill(img, 147, 104, 160, 117, (255, 255, 255, 255))   # ticked box
    for x0 in (134, 147):
        for i in range(13):
            for p in ((x0 + i, 104), (x0 + i, 116), (x0, 104 + i), (x0 + 12, 104 + i)):
                img[p[1]][p[0]] = (60, 60, 60, 255)
    for i in range(3, 10):
        img[104 + (i if i < 6 else 12 - i)][147 + i] = (0, 0, 0, 255)
    for x0, expanded in ((160, False), (171, True)):
        fill(img, x0, 104, x0 + 11, 115, (255, 255, 255, 255))
        for i in range(12):
            for p in ((x0 + i, 104), (x0 + i, 114), (x0, 104 + i), (x0 + 10, 104 + i)):
                img[p[1]][p[0]] = (100, 100, 100, 255)
        for x in range(x0 + 3, x0 + 8):
            img[109][x] = (0, 0, 0, 255)
        if not expanded:
            for y in range(107, 112):
                img[y][x0 + 5] = (0, 0, 0, 255)
    fill(img, 182, 104, 193, 115, (150, 150, 160, 255))   # thumb caps and middles
    fill(img, 193, 104, 213, 115, (120, 124, 140, 255))   # horizontal thumb
    fill(img, 213, 104, 214, 109, (255, 255, 255, 255))   # panel background
    fill(img, 14, 130, 25, 150, (120, 124, 140, 255))     # vertical thumb
    # Hover labels, 19 pixels high: the tree button's at (0, 160, 57, 179), then the others
    # (solid, wireframe, point, reset, full screen and its second, popup, help, animation and its
    # second) in rows of four.
    label(img, 0, 160, 57)
    for i in range(12):
        row, column = divmod(i, 4)
        if row == 0 and column == 0:
            continue
        label(img, column * 64, (160, 207, 227)[row], 60)
    return img


def help_picture():
    img = blank()
    fill(img, 0, 0, 234, 156, (255, 255, 240, 230))
    for x in range(234):
        img[0][x] = img[155][x] = (70, 78, 96, 255)
    for y in range(156):
        img[y][0] = img[y][233] = (70, 78, 96, 255)
    # The close area's cross at the top right.
    for i in range(9):
        img[4 + i][218 + i] = img[12 - i][218 + i] = (70, 78, 96, 255)
    # Rows standing for the help's lines: a mouse, then three lines of text.
    for row in range(5):
        fill(img, 12, 24 + row * 24, 12 + 150 - row * 15, 30 + row * 24, (90, 90, 90, 255))
    return img


def main():
    root = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "resources", "GravimonU")
    os.makedirs(os.path.join(root, "bitmaps"), exist_ok=True)
    write_png(os.path.join(root, "bitmaps", "16011.png"), atlas())
    write_png(os.path.join(root, "bitmaps", "16006.png"), help_picture())
    strings = os.path.join(root, "strings.tsv")
    if not os.path.exists(strings):
        with open(strings, "w") as f:
            f.write("")


if __name__ == "__main__":
    main()
