#!/usr/bin/env python3
"""Draws the pictures of the document information sheet and of the notices into both language
libraries.

1237 is the metadata tree's strip of two 20 x 20 icons on white (see-through): a folder for
the top and a tag for every element (icon 1). 1403 is the notice popup's picture, 360 x 150:
a dark blue frame four pixels wide round a light ground with a band of colour and a bell;
its corners are pure frame colour (0x1E3C78), so a pixel probe finds the popup. 1136 is the
picture of the notice before the switch to the 3D reader, 400 x 160: a cube on a light
ground. Run from anywhere:
    python3 res/tools/make_notice_pictures.py
"""
import os

from make_shell_pictures import write_png_drawn as write_png

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))

WHITE = (255, 255, 255)
FRAME = (0x1E, 0x3C, 0x78)
GROUND = (0xEE, 0xF2, 0xFA)
BAND = (0x3C, 0x8C, 0xC8)
BELL = (0xF0, 0xB4, 0x28)


def folder(x, y):
    if 3 <= x <= 16 and 5 <= y <= 15:
        if y <= 6 and x >= 9:
            return WHITE  # the tab's notch
        return (230, 180, 60) if x in (3, 16) or y in (5, 15) else (250, 215, 110)
    return WHITE


def tag(x, y):
    # A label with a hole, pointing left.
    if 4 <= y <= 15 and 4 <= x <= 16 and x - 4 >= abs(y - 9.5) - 2:
        if (x - 8) ** 2 + (y - 9.5) ** 2 <= 2:
            return WHITE
        return (40, 110, 180) if x == 16 or y in (4, 15) else (90, 160, 220)
    return WHITE


def strip(x, y):
    return folder(x, y) if x < 20 else tag(x - 20, y)


def notice(x, y):
    w, h = 360, 150
    if x < 4 or y < 4 or x >= w - 4 or y >= h - 4:
        return FRAME
    if 4 <= y < 34:
        return BAND
    # A bell: a dome over a rim, with its clapper.
    cx, cy = 60, 90
    if (x - cx) ** 2 + (y - cy) ** 2 <= 28 ** 2 and y <= cy:
        return BELL
    if cy < y <= cy + 8 and abs(x - cx) <= 34:
        return BELL
    if (x - cx) ** 2 + (y - cy - 14) ** 2 <= 36:
        return BELL
    if 110 <= x < 330 and y in range(60, 66):
        return (150, 160, 190)
    if 110 <= x < 290 and y in range(84, 90):
        return (150, 160, 190)
    if 110 <= x < 310 and y in range(108, 114):
        return (150, 160, 190)
    return GROUND


def cube(x, y):
    w, h = 400, 160
    if x < 2 or y < 2 or x >= w - 2 or y >= h - 2:
        return (70, 90, 120)
    # An isometric cube: top, left and right faces.
    cx, cy, s = 200, 80, 50
    dx, dy = x - cx, y - cy
    if abs(dx) <= s and -s <= dy <= s:
        if dy < -abs(dx) / 2 and dy >= -s + abs(dx) / 2:
            return (150, 200, 240)
        if dy >= -abs(dx) / 2 and dy <= s - abs(dx) / 2:
            return (60, 120, 190) if dx < 0 else (40, 90, 150)
    return (244, 246, 250)


for lib in ("Resource2DENG", "Resource2DKOR"):
    folder_path = os.path.join(ROOT, "resources", lib, "bitmaps")
    os.makedirs(folder_path, exist_ok=True)
    write_png(os.path.join(folder_path, "1237.png"), 40, 20, strip)
    write_png(os.path.join(folder_path, "1403.png"), 360, 150, notice)
    write_png(os.path.join(folder_path, "1136.png"), 400, 160, cube)
