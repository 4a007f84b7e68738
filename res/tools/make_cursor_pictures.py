#!/usr/bin/env python3
"""Draws the page view's eleven cursors into both language libraries.

Each cursor is a 32 x 32 PNG with alpha in cursors/<id>.png: white (or lightly coloured)
shapes inside a black rim, like the desktop's own cursors, so it reads on light pages and on
dark skins alike; anti-aliased by sampling each pixel on a 4 x 4 grid. The point that acts
(the hotspot) of every cursor is listed in the library's cursors.tsv, one line a cursor:
    id <tab> hotspot x <tab> hotspot y
in pixels from the picture's top-left corner.
Run from the repository root:
    python3 res/tools/make_cursor_pictures.py
"""
import math
import os

from make_shell_pictures import write_png
from make_toolbar_pictures import disc, flatten, inside_poly, poly, ring, seg, seg_distance

SIZE = 32
SAMPLES = 4
RIM = 1.4  # the black rim around the shapes, in pixels
BLACK = (0, 0, 0)
WHITE = (255, 255, 255)
YELLOW, PINK, RED, BLUE, AMBER = (250, 222, 70), (240, 150, 165), (214, 60, 52), (58, 112, 200), (236, 170, 60)


def near(shape, x, y, grow):
    """Whether (x, y) lies on the shape widened by `grow` on every side."""
    kind, data, _ = shape
    if kind == "poly":
        if inside_poly(data, x, y):
            return True
        return grow > 0 and any(seg_distance(data[i], data[(i + 1) % len(data)], x, y) <= grow
                                for i in range(len(data)))
    if kind == "seg":
        a, b, width = data
        return seg_distance(a, b, x, y) <= width / 2 + grow
    if kind == "ring":
        (cx, cy), radius, width = data
        return abs(math.hypot(x - cx, y - cy) - radius) <= width / 2 + grow
    (cx, cy), radius = data
    return math.hypot(x - cx, y - cy) <= radius + grow


def capsule(a, b, width, colour=WHITE):
    return seg(a, b, width, colour)


def arrow_pointer():
    """The ordinary pointer, tip at (2, 2): the tools that place something at the tip add a badge."""
    return [poly([(2, 2), (2, 21), (6.5, 16.8), (9.6, 24), (12.6, 22.7), (9.6, 15.6), (15.5, 15.6)], WHITE)]


def pencil(tip, length, width, body, point):
    """A pen lying from its tip at the bottom left up to the top right, at 45 degrees."""
    tx, ty = tip
    ux, uy = math.sqrt(0.5), -math.sqrt(0.5)   # along the pen
    nx, ny = -uy, ux                           # across it
    cone = 7.0
    half = width / 2
    base = (tx + ux * cone, ty + uy * cone)
    end = (tx + ux * length, ty + uy * length)
    shaft = poly([(base[0] + nx * half, base[1] + ny * half), (end[0] + nx * half, end[1] + ny * half),
                  (end[0] - nx * half, end[1] - ny * half), (base[0] - nx * half, base[1] - ny * half)], body)
    nib = poly([(tx, ty), (base[0] + nx * half, base[1] + ny * half), (base[0] - nx * half, base[1] - ny * half)], WHITE)
    lead = poly([(tx, ty), (tx + ux * 3 + nx * half * 3 / cone, ty + uy * 3 + ny * half * 3 / cone),
                 (tx + ux * 3 - nx * half * 3 / cone, ty + uy * 3 - ny * half * 3 / cone)], point)
    return [shaft, nib, lead]


def marker(tip):
    """A highlighter: a broad body with a slanted chisel tip of yellow ink."""
    tx, ty = tip
    ux, uy = math.sqrt(0.5), -math.sqrt(0.5)
    nx, ny = -uy, ux
    half = 4.2

    def at(along, across):
        return (tx + ux * along + nx * across, ty + uy * along + ny * across)

    body = poly([at(8, half), at(27, half), at(27, -half), at(8, -half)], WHITE)
    collar = poly([at(5, half * 0.75), at(9, half), at(9, -half), at(5, -half * 0.75)], WHITE)
    chisel = poly([at(0, 1.8), at(5.5, half * 0.75), at(5.5, -half * 0.75), at(1.2, -1.8)], YELLOW)
    return [body, collar, chisel]


def open_hand():
    fingers = [capsule((10.6, 17), (10.6, 7.6), 3.2), capsule((14.4, 16), (14.4, 4.8), 3.2),
               capsule((18.2, 16), (18.2, 5.6), 3.2), capsule((22, 17), (22, 9), 3.0)]
    palm = poly([(9, 14), (23.6, 14), (23.6, 21), (21, 27.5), (12, 27.5), (9, 23)], WHITE)
    thumb = capsule((10.5, 22), (5.2, 15.4), 3.4)
    return fingers + [palm, thumb]


def closed_hand():
    knuckles = [capsule((11, 13.5), (11, 11.5), 3.4), capsule((14.8, 13), (14.8, 10.2), 3.4),
                capsule((18.6, 13), (18.6, 10.6), 3.4), capsule((22.2, 14), (22.2, 12), 3.2)]
    palm = poly([(9.2, 12.5), (23.8, 12.5), (23.8, 20), (21, 26.5), (12, 26.5), (9.2, 22)], WHITE)
    thumb = capsule((9.8, 20), (7.4, 15.5), 3.4)
    return knuckles + [palm, thumb]


def pointing_hand():
    index = capsule((13, 17), (13, 2.8), 3.4)
    curled = [capsule((16.8, 15.6), (16.8, 13.6), 3.4), capsule((20.6, 16), (20.6, 14.2), 3.4),
              capsule((24, 17.6), (24, 16.2), 3.0)]
    palm = poly([(11.2, 15), (25.6, 15), (25.6, 22), (23, 28.5), (14, 28.5), (11.2, 24)], WHITE)
    thumb = capsule((11.6, 22.5), (7, 17.5), 3.4)
    return [index] + curled + [palm, thumb]


def underline_tool():
    return pencil((3, 25), 26, 5.4, WHITE, BLACK) + [seg((3, 28.6), (28, 28.6), 2.4, BLUE)]


def memo_badge():
    return arrow_pointer() + [poly([(15, 16), (29, 16), (29, 25), (24.5, 29.5), (15, 29.5)], YELLOW),
                              poly([(24.5, 29.5), (24.5, 25), (29, 25)], AMBER)]


def bookmark_badge():
    return arrow_pointer() + [poly([(17, 14), (27, 14), (27, 30), (22, 25.5), (17, 30)], RED)]


def eraser():
    """An eraser block tilted by 45 degrees, centred on the hotspot: it wipes all around the point."""
    c = 16.0
    ux, uy = math.sqrt(0.5), -math.sqrt(0.5)
    nx, ny = -uy, ux

    def at(along, across):
        return (c + ux * along + nx * across, c + uy * along + ny * across)

    return [poly([at(-12, 6), at(2, 6), at(2, -6), at(-12, -6)], PINK),
            poly([at(2, 6), at(12, 6), at(12, -6), at(2, -6)], WHITE)]


def figure_pick():
    """A cross whose centre picks, with a small framed picture below right of it."""
    cross = [seg((15.5, 2), (15.5, 12), 2.0, WHITE), seg((15.5, 19), (15.5, 29), 2.0, WHITE),
             seg((2, 15.5), (12, 15.5), 2.0, WHITE), seg((19, 15.5), (29, 15.5), 2.0, WHITE)]
    frame = [poly([(19.5, 19.5), (30, 19.5), (30, 30), (19.5, 30)], WHITE)]
    return cross + frame


def move_arrows():
    """Four arrows out of the centre: the view's spare pointer, for moving things about."""
    c = 16.0
    shapes = [seg((c, 6), (c, 26), 2.6, WHITE), seg((6, c), (26, c), 2.6, WHITE)]
    for dx, dy in ((0, -1), (0, 1), (-1, 0), (1, 0)):
        tip = (c + dx * 13.5, c + dy * 13.5)
        back = (c + dx * 8, c + dy * 8)
        shapes.append(poly([tip, (back[0] - dy * 4.5, back[1] + dx * 4.5), (back[0] + dy * 4.5, back[1] - dx * 4.5)], WHITE))
    return shapes


# Black lines drawn over a cursor's shapes (folds, finger creases and the like).
def creases_open():
    return [seg((12.5, 17), (12.5, 14.5), 0.8, BLACK), seg((16.3, 16.5), (16.3, 14.5), 0.8, BLACK),
            seg((20.1, 16.5), (20.1, 14.5), 0.8, BLACK)]


def creases_closed():
    return [seg((12.9, 13.5), (12.9, 11.8), 0.8, BLACK), seg((16.7, 13.2), (16.7, 11.5), 0.8, BLACK),
            seg((20.4, 13.5), (20.4, 11.8), 0.8, BLACK)]


def memo_lines():
    return [seg((17.5, 19.5), (26.5, 19.5), 0.9, BLACK), seg((17.5, 22.5), (26.5, 22.5), 0.9, BLACK),
            seg((17.5, 25.5), (22, 25.5), 0.9, BLACK)]


def figure_lines():
    return [poly([(21.5, 28), (24.5, 23.5), (26.5, 26), (27.5, 24.8), (28.5, 28)], BLUE), disc((22.8, 22.5), 1.2, AMBER)]


# id: (shapes, lines over them, hotspot, what it is for)
CURSORS = {
    1093: (open_hand(), creases_open(), (15, 15), "open hand: the page can be dragged"),
    1092: (closed_hand(), creases_closed(), (15, 16), "closed hand: the page is being dragged"),
    1130: (move_arrows(), [], (16, 16), "four arrows: the spare pointer"),
    1188: (bookmark_badge(), [], (2, 2), "pointer with a bookmark: the bookmark tool"),
    1190: (marker((3, 28)), [], (3, 28), "highlighter: the light pen"),
    1195: (underline_tool(), [], (3, 25), "pen on a line: the underline tool"),
    1201: (memo_badge(), memo_lines(), (2, 2), "pointer with a note: the memo tool"),
    1214: (pencil((3, 28), 27, 5.4, YELLOW, BLACK), [], (3, 28), "pencil: the scribble tool"),
    1215: (eraser(), [], (16, 16), "eraser: the eraser tool"),
    1203: (figure_pick(), figure_lines(), (15, 15), "cross with a picture: the figure pick"),
    1219: (pointing_hand(), [], (13, 2), "pointing hand: a link"),
}


def render(shapes, lines):
    shapes, lines = flatten(shapes), flatten(lines)
    rows = []
    for py in range(SIZE):
        row = []
        for px in range(SIZE):
            acc = [0.0, 0.0, 0.0]
            covered = 0
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    x, y = px + (sx + 0.5) / SAMPLES, py + (sy + 0.5) / SAMPLES
                    colour = None
                    for shape in shapes:
                        if near(shape, x, y, 0):
                            colour = shape[2]
                    if colour is None:
                        if any(near(shape, x, y, RIM) for shape in shapes):
                            colour = BLACK
                    else:
                        for line in lines:
                            if near(line, x, y, 0):
                                colour = line[2]
                    if colour is not None:
                        covered += 1
                        for i in range(3):
                            acc[i] += colour[i]
            if covered:
                row.append(tuple(int(round(v / covered)) for v in acc) + (int(round(255 * covered / SAMPLES ** 2)),))
            else:
                row.append((0, 0, 0, 0))
        rows.append(row)
    return rows


def main():
    root = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "resources")
    pictures = {cid: render(shapes, lines) for cid, (shapes, lines, _, _) in CURSORS.items()}
    table = "# id\thotspot x\thotspot y: the point of each cursor picture that acts\n"
    table += "".join("%d\t%d\t%d\n" % (cid, hx, hy) for cid, (_, _, (hx, hy), _) in sorted(CURSORS.items()))
    for lib in ("Resource2DENG", "Resource2DKOR"):
        folder = os.path.join(root, lib, "cursors")
        os.makedirs(folder, exist_ok=True)
        for cid, rows in pictures.items():
            write_png(os.path.join(folder, "%d.png" % cid), rows)
        with open(os.path.join(root, lib, "cursors.tsv"), "w") as f:
            f.write(table)


if __name__ == "__main__":
    main()
