#!/usr/bin/env python3
"""Draws the memo note's pictures into both language libraries.

Buttons of the note's title strip, 10 x 10, key colour 0xFF00FF (normal, over, disabled):
font size 137/130/138, collapse 134/136/135, delete 131/133/132. The title picture 139
(18 x 17) is what a collapsed note shows; the printed memos use it too. Run from anywhere:
    python3 res/tools/make_memo_pictures.py
"""
import os

from make_shell_pictures import write_png_drawn as write_png

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
KEY = (0xFF, 0x00, 0xFF)
TITLE = (44, 60, 105)


# Glyphs on a 10 x 10 grid, '#' drawn.
GLYPHS = {
    "font": ["..........",
             "..######..",
             "..#.##.#..",
             "....##....",
             "....##....",
             "....##....",
             "....##....",
             "...####...",
             "..........",
             ".........."],
    "collapse": ["..........",
                 "..........",
                 "..........",
                 "..........",
                 ".########.",
                 ".########.",
                 "..........",
                 "..........",
                 "..........",
                 ".........."],
    "delete": ["..........",
               ".##....##.",
               "..##..##..",
               "...####...",
               "....##....",
               "...####...",
               "..##..##..",
               ".##....##.",
               "..........",
               ".........."],
}

FACES = {
    "normal": ((205, 214, 236), None),
    "over": ((255, 255, 255), (120, 136, 184)),
    "disabled": ((110, 120, 146), None),
}

BUTTONS = {  # (glyph, face): id
    ("font", "normal"): 137, ("font", "over"): 130, ("font", "disabled"): 138,
    ("collapse", "normal"): 134, ("collapse", "over"): 136, ("collapse", "disabled"): 135,
    ("delete", "normal"): 131, ("delete", "over"): 133, ("delete", "disabled"): 132,
}


def button(glyph, face):
    ink, frame = FACES[face]
    rows = GLYPHS[glyph]

    def pixel(x, y):
        if rows[y][x] == "#":
            return ink
        if frame and (x in (0, 9) or y in (0, 9)):
            return frame
        return KEY
    return pixel


def title(x, y):
    # A sheet with a folded corner on the title colour.
    if 3 <= x <= 14 and 2 <= y <= 14:
        if x + (14 - y) > 22:
            return (180, 192, 222) if x + (14 - y) == 23 else TITLE  # the fold
        if y in (6, 9, 12) and 5 <= x <= 12:
            return (120, 136, 184)
        return (240, 232, 170)
    return TITLE


for lib in ("Resource2DENG", "Resource2DKOR"):
    folder = os.path.join(ROOT, "resources", lib, "bitmaps")
    os.makedirs(folder, exist_ok=True)
    for (glyph, face), rid in BUTTONS.items():
        write_png(os.path.join(folder, "%d.png" % rid), 10, 10, button(glyph, face))
    write_png(os.path.join(folder, "139.png"), 18, 17, title)
