#!/usr/bin/env python3
"""Draws the movie player's bar buttons into its own library, resources/MirovelleU: faces of
19 x 11 pixels, 24 bits, one glyph on a face colour for each state (normal, hover, pressed).

  play 31036/31038/31037, pause 31033/31035/31034, stop 31039/31041/31040,
  full screen 31027/31029/31028, detach 1067/1066/1065, attach 1069/1070/1068,
  mute 1064/1059/1063, unmute 1061/1062/1060.

Run from the repository root:
    python3 res/tools/make_movie_pictures.py
"""
import os

from make_shell_pictures import write_png

W, H = 19, 11
# Face and glyph colours of the three states: the bar's grey, a lighter grey under the
# pointer, a sunken dark face while pressed.
STATES = {
    "normal": ((212, 208, 200), (40, 40, 40), (128, 128, 128)),
    "hover": ((236, 233, 226), (0, 70, 160), (128, 128, 128)),
    "pressed": ((150, 146, 140), (255, 255, 255), (90, 90, 90)),
}


def glyph(name):
    """The set pixels of a glyph, in a 19 x 11 face."""
    px = set()
    if name == "play":
        # a triangle pointing right
        for x in range(7, 13):
            reach = (12 - x) // 2 + (1 if x < 11 else 0)
            for y in range(5 - reach, 6 + reach):
                px.add((x, y))
    elif name == "pause":
        for y in range(2, 9):
            for x in (7, 8, 10, 11):
                px.add((x, y))
    elif name == "stop":
        for y in range(2, 9):
            for x in range(6, 13):
                px.add((x, y))
    elif name == "full":
        for x in range(5, 14):
            px.add((x, 2))
            px.add((x, 8))
        for y in range(2, 9):
            px.add((5, y))
            px.add((13, y))
        for x in range(7, 12):
            for y in range(4, 7):
                px.add((x, y))
    elif name == "detach":
        # a small window with an arrow leaving it up and right
        for x in range(4, 11):
            px.add((x, 4))
            px.add((x, 9))
        for y in range(4, 10):
            px.add((4, y))
            px.add((10, y))
        for i in range(5):
            px.add((9 + i, 5 - i))
        for x in range(11, 15):
            px.add((x, 1))
        for y in range(1, 4):
            px.add((14, y))
    elif name == "attach":
        # the same window with the arrow coming back down into it
        for x in range(4, 11):
            px.add((x, 4))
            px.add((x, 9))
        for y in range(4, 10):
            px.add((4, y))
            px.add((10, y))
        for i in range(5):
            px.add((14 - i, 1 + i))
        for x in range(8, 11):
            px.add((x, 6))
        for y in range(4, 7):
            px.add((10, y))
    elif name in ("mute", "unmute"):
        # a loudspeaker
        for y in range(4, 7):
            for x in range(4, 7):
                px.add((x, y))
        for i in range(4):
            for y in range(4 - i, 7 + i):
                px.add((7 + i, y))
        if name == "unmute":
            for y in (3, 5, 7):
                px.add((13, y))
            for y in range(2, 9):
                px.add((15, y))
        else:
            for i in range(5):
                px.add((12 + i, 3 + i))
                px.add((16 - i, 3 + i))
    return px


def face(name, state):
    back, ink, edge = STATES[state]
    marks = glyph(name)
    rows = []
    for y in range(H):
        row = []
        for x in range(W):
            if (x, y) in marks:
                row.append(ink)
            elif x in (0, W - 1) or y in (0, H - 1):
                row.append(edge)
            else:
                row.append(back)
        rows.append(row)
    return rows


# name: (normal, hover, pressed)
FACES = {
    "play": (31036, 31038, 31037),
    "pause": (31033, 31035, 31034),
    "stop": (31039, 31041, 31040),
    "full": (31027, 31029, 31028),
    "detach": (1067, 1066, 1065),
    "attach": (1069, 1070, 1068),
    "mute": (1064, 1059, 1063),
    "unmute": (1061, 1062, 1060),
}


def main():
    folder = os.path.join("resources", "MirovelleU")
    os.makedirs(os.path.join(folder, "bitmaps"), exist_ok=True)
    with open(os.path.join(folder, "strings.tsv"), "w") as f:
        f.write("# The movie player's library holds its bar's pictures only.\n")
    for name, ids in FACES.items():
        for state, rid in zip(("normal", "hover", "pressed"), ids):
            write_png(os.path.join(folder, "bitmaps", "%d.png" % rid), face(name, state))


if __name__ == "__main__":
    main()
