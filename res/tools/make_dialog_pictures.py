#!/usr/bin/env python3
"""Draws the About picture and its feedback button into both language libraries.

The About picture (1089) carries the product's name; the version is drawn over it at run
time, ending at (363, 250), with the feedback button (1252 normal, 1254 over, 1253 pressed;
key colour 0xFF00FF) standing at (327, 251). The start-up tip picture (1486) carries words, so
the build draws it with Pango (make_tip_picture.cpp beside this script). Run from anywhere:
    python3 res/tools/make_dialog_pictures.py
"""
import os

from make_shell_pictures import write_png_drawn as write_png

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
KEY = (0xFF, 0x00, 0xFF)


def about(x, y):
    # A light ground with a darker band at the top for the name.
    if y < 70:
        return (43, 54, 129)
    if 90 <= y < 96 and 30 <= x < 250:
        return (120, 130, 180)
    return (236, 238, 246)


def button(face):
    def pixel(x, y):
        if (x < 2 or x >= 62) and (y < 2 or y >= 20):
            return KEY  # rounded look: the corners let the picture show through
        if x == 0 or y == 0 or x == 63 or y == 21:
            return (24, 30, 65)
        if 20 <= x < 44 and 9 <= y < 13:
            return (255, 255, 255)
        return face
    return pixel


for lib in ("Resource2DENG", "Resource2DKOR"):
    folder = os.path.join(ROOT, "resources", lib, "bitmaps")
    os.makedirs(folder, exist_ok=True)
    write_png(os.path.join(folder, "1089.png"), 400, 290, about)
    write_png(os.path.join(folder, "1252.png"), 64, 22, button((86, 100, 178)))
    write_png(os.path.join(folder, "1254.png"), 64, 22, button((118, 130, 195)))
    write_png(os.path.join(folder, "1253.png"), 64, 22, button((30, 38, 92)))
