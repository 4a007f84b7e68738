#!/usr/bin/env python3
"""Draws the icons of the annotation list (1218) and of the contents tree (1265) into both
language libraries.

1218 is a strip of five 16 x 16 icons on magenta (0xFF00FF, see-through): bookmark, memo,
underline, highlighter, pen. Each has one colour of its own that fills its middle, so a
glance (or a pixel probe) tells the kinds apart. 1265 is one 20 x 20 contents entry (a page
with a folded corner) on white, which is see-through. Run from anywhere:
    python3 res/tools/make_list_icons.py
"""
import math
import os

from make_shell_pictures import write_png_drawn as write_png

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))


KEY = (0xFF, 0x00, 0xFF)
BOOKMARK = (200, 40, 40)
MEMO = (246, 214, 80)
UNDERLINE = (40, 80, 200)
HIGHLIGHT = (120, 220, 60)
PEN = (140, 60, 170)
INK = (60, 60, 60)


def bookmark(x, y):
    # A ribbon with a notch at the bottom.
    if 4 <= x <= 11 and 1 <= y <= 14:
        if y >= 11 and abs(x - 7.5) < (y - 10):
            return KEY
        return BOOKMARK
    return KEY


def memo(x, y):
    if x in (2, 13) and 2 <= y <= 13 or y in (2, 13) and 2 <= x <= 13:
        return INK
    if 2 < x < 13 and 2 < y < 13:
        return INK if y in (6, 9) and 4 <= x <= 11 else MEMO
    return KEY


def underline(x, y):
    if 2 <= x <= 13 and y in (4, 7):
        return INK
    if 1 <= x <= 14 and 10 <= y <= 12:
        return UNDERLINE
    return KEY


def highlight(x, y):
    if 1 <= x <= 14 and 5 <= y <= 10:
        return HIGHLIGHT
    return KEY


def pen(x, y):
    # A thick wave across the icon.
    centre = 8 + 4 * math.sin((x - 1) / 14 * 2 * math.pi)
    return PEN if 1 <= x <= 14 and abs(y - centre) <= 1.6 else KEY


ICONS = [bookmark, memo, underline, highlight, pen]


def strip(x, y):
    return ICONS[x // 16](x % 16, y)


PAGE = (70, 110, 190)
WHITE = (255, 255, 255)


def entry(x, y):
    # A page outline with a folded corner and three lines of text.
    if not (3 <= x <= 16 and 1 <= y <= 18):
        return WHITE
    if x + (18 - y) > 30:  # cut corner
        return WHITE
    if x == 3 or y == 18 or y == 1 and x <= 12 or x == 16 and y >= 6 or x + (18 - y) == 30:
        return PAGE
    if y in (7, 10, 13) and 6 <= x <= 13:
        return PAGE
    return (230, 238, 250)


for lib in ("Resource2DENG", "Resource2DKOR"):
    folder = os.path.join(ROOT, "resources", lib, "bitmaps")
    os.makedirs(folder, exist_ok=True)
    write_png(os.path.join(folder, "1218.png"), 80, 16, strip)
    write_png(os.path.join(folder, "1265.png"), 20, 20, entry)
