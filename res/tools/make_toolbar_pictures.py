#!/usr/bin/env python3
"""Draws the pictures of the three frame toolbars into both language libraries.

Every button has four pictures (normal, hover, pressed, and the disabled look) on the
toolbars' key colour 0xEFEFEF: a soft rounded face with a small glyph, anti-aliased by
sampling each pixel on a 4 x 4 grid. Main toolbar buttons are 32 x 28, page toolbar buttons
24 x 22, view-mode buttons 24 x 21, the close button 13 x 13, the pen menu button 32 x 28
with its arrow in the rightmost 14 pixels.
Run from the repository root:
    python3 res/tools/make_toolbar_pictures.py
"""
import math
import os

from make_shell_pictures import write_png

KEY = (0xEF, 0xEF, 0xEF)
INK = (47, 59, 76)
GREY_INK = (168, 170, 176)
RED, BLUE, AMBER, YELLOW, GREEN, PINK = (208, 64, 56), (52, 110, 196), (224, 160, 48), (246, 215, 74), (60, 150, 80), (232, 138, 154)
WHITE = (255, 255, 255)

# Face gradient top, bottom and the outline of each state.
FACES = {
    "normal": ((250, 251, 252), (228, 232, 238), (184, 192, 204)),
    "hover": ((236, 244, 253), (205, 225, 248), (111, 155, 209)),
    "pressed": ((192, 212, 238), (220, 232, 246), (79, 127, 184)),
    "disabled": ((244, 244, 244), (234, 234, 234), (208, 208, 208)),
}
SAMPLES = 4


# --- shapes in a 20 x 20 design box ---------------------------------------------------------
def poly(points, colour):
    return ("poly", points, colour)


def seg(a, b, width, colour):
    return ("seg", (a, b, width), colour)


def ring(centre, radius, width, colour):
    return ("ring", (centre, radius, width), colour)


def disc(centre, radius, colour):
    return ("disc", (centre, radius), colour)


def box(x0, y0, x1, y1, width, colour):
    return [seg((x0, y0), (x1, y0), width, colour), seg((x1, y0), (x1, y1), width, colour),
            seg((x1, y1), (x0, y1), width, colour), seg((x0, y1), (x0, y0), width, colour)]


def fill(x0, y0, x1, y1, colour):
    return poly([(x0, y0), (x1, y0), (x1, y1), (x0, y1)], colour)


def inside_poly(points, x, y):
    inside = False
    n = len(points)
    for i in range(n):
        (x0, y0), (x1, y1) = points[i], points[(i + 1) % n]
        if (y0 > y) != (y1 > y) and x < x0 + (y - y0) * (x1 - x0) / (y1 - y0):
            inside = not inside
    return inside


def seg_distance(a, b, x, y):
    (ax, ay), (bx, by) = a, b
    dx, dy = bx - ax, by - ay
    length = dx * dx + dy * dy
    t = 0 if length == 0 else max(0.0, min(1.0, ((x - ax) * dx + (y - ay) * dy) / length))
    return math.hypot(x - ax - t * dx, y - ay - t * dy)


def covers(shape, x, y):
    kind, data, _ = shape
    if kind == "poly":
        return inside_poly(data, x, y)
    if kind == "seg":
        a, b, width = data
        return seg_distance(a, b, x, y) <= width / 2
    if kind == "ring":
        (cx, cy), radius, width = data
        return abs(math.hypot(x - cx, y - cy) - radius) <= width / 2
    (cx, cy), radius = data
    return math.hypot(x - cx, y - cy) <= radius


def flatten(shapes):
    out = []
    for s in shapes:
        out.extend(flatten(s) if isinstance(s, list) else [s])
    return out


# --- glyphs ---------------------------------------------------------------------------------
def magnifier(cx, cy, r, colour=INK):
    return [ring((cx, cy), r, 2.0, colour), seg((cx + r * 0.7, cy + r * 0.7), (cx + r * 1.6, cy + r * 1.6), 3.0, colour)]


def page(x0, y0, x1, y1, lines=0, colour=INK):
    out = [fill(x0, y0, x1, y1, WHITE), box(x0, y0, x1, y1, 1.3, colour)]
    for i in range(lines):
        y = y0 + 3 + i * 2.6
        if y < y1 - 2:
            out.append(seg((x0 + 2.5, y), (x1 - 2.5 - (2 if i % 3 == 2 else 0), y), 1.0, colour))
    return out


def triangle(left, cx, cy, size, colour=INK):
    d = -1 if left else 1
    return poly([(cx - d * size / 2, cy - size), (cx + d * size / 2, cy), (cx - d * size / 2, cy + size)], colour)


def arrow(a, b, colour=INK, head=3.0):
    (ax, ay), (bx, by) = a, b
    length = math.hypot(bx - ax, by - ay)
    ux, uy = (bx - ax) / length, (by - ay) / length
    base = (bx - ux * head * 1.2, by - uy * head * 1.2)
    return [seg(a, base, 1.6, colour),
            poly([(bx, by), (base[0] - uy * head, base[1] + ux * head), (base[0] + uy * head, base[1] - ux * head)], colour)]


GLYPHS = {
    "open": [poly([(2, 5), (8, 5), (10, 7), (18, 7), (18, 16), (2, 16)], AMBER), seg((2.5, 9), (17.5, 9), 1.0, (190, 125, 30))],
    "browse": [poly([(6, 2), (6, 17), (9.5, 13.5), (12, 18.5), (14.2, 17.4), (11.8, 12.6), (16.5, 12.6)], INK)],
    "textselect": [seg((10, 3.5), (10, 16.5), 1.8, INK), seg((7, 3), (13, 3), 1.6, INK), seg((7, 17), (13, 17), 1.6, INK)],
    "area": [seg((3 + i * 4, 3), (5 + i * 4, 3), 1.4, INK) for i in range(4)] +
            [seg((3 + i * 4, 17), (5 + i * 4, 17), 1.4, INK) for i in range(4)] +
            [seg((3, 3 + i * 4), (3, 5 + i * 4), 1.4, INK) for i in range(4)] +
            [seg((17, 3 + i * 4), (17, 5 + i * 4), 1.4, INK) for i in range(4)] + [disc((10, 10), 2.2, BLUE)],
    "fiton": [seg((6, 6), (14, 6), 1.5, INK), seg((6, 10), (14, 10), 1.5, INK), seg((6, 14), (12, 14), 1.5, INK),
              triangle(True, 2.5, 10, 2.5, BLUE), triangle(False, 17.5, 10, 2.5, BLUE)],
    "fitoff": [seg((4, 6), (16, 6), 1.5, INK), seg((4, 10), (16, 10), 1.5, INK), seg((4, 14), (12, 14), 1.5, INK),
               seg((14, 12), (18, 17), 1.6, RED), seg((18, 12), (14, 17), 1.6, RED)],
    "wholepage": [page(5, 2, 15, 18, 5)],
    "fitheight": [page(7, 2, 15, 18, 0), arrow((3.5, 10), (3.5, 2.5), BLUE, 2.2), arrow((3.5, 10), (3.5, 17.5), BLUE, 2.2)],
    "fitwidth": [page(2, 7, 18, 17, 0), arrow((10, 3.5), (2.5, 3.5), BLUE, 2.2), arrow((10, 3.5), (17.5, 3.5), BLUE, 2.2)],
    "zoomin": [magnifier(8, 8, 5.5), seg((5.5, 8), (10.5, 8), 1.6, BLUE), seg((8, 5.5), (8, 10.5), 1.6, BLUE)],
    "zoomout": [magnifier(8, 8, 5.5), seg((5.5, 8), (10.5, 8), 1.6, BLUE)],
    "bookmark": [poly([(6, 2), (14, 2), (14, 18), (10, 14), (6, 18)], RED)],
    "memo": [poly([(3, 3), (17, 3), (17, 12), (12, 17), (3, 17)], YELLOW), poly([(12, 17), (12, 12), (17, 12)], AMBER),
             seg((5.5, 6.5), (14.5, 6.5), 1.0, INK), seg((5.5, 9.5), (14.5, 9.5), 1.0, INK), seg((5.5, 12.5), (10, 12.5), 1.0, INK)],
    "underline": [seg((6, 3), (6, 10), 1.8, INK), seg((14, 3), (14, 10), 1.8, INK), seg((6, 10), (8, 13), 1.8, INK),
                  seg((8, 13), (12, 13), 1.8, INK), seg((12, 13), (14, 10), 1.8, INK), seg((3.5, 17), (16.5, 17), 2.0, BLUE)],
    "highlighter": [seg((3, 17), (17, 17), 3.0, YELLOW), poly([(6, 13), (13, 3), (17, 6), (10, 16)], INK),
                    poly([(6, 13), (10, 16), (6.5, 16.5), (5, 15)], YELLOW)],
    "eraser": [poly([(2, 12), (9, 5), (17, 13), (10, 20)], PINK), poly([(2, 12), (6, 8), (14, 16), (10, 20)], (200, 96, 116))],
    "capture": [poly([(7, 4), (13, 4), (14.5, 6), (18, 6), (18, 16), (2, 16), (2, 6), (5.5, 6)], INK),
                ring((10, 11), 3.3, 1.6, WHITE)],
    "copypage": [page(2, 2, 12, 14, 3), page(8, 6, 18, 18, 4)],
    "search": [magnifier(8.5, 8.5, 5.8, BLUE)],
    "findfiles": [page(2, 2, 13, 17, 5), magnifier(12.5, 11.5, 3.5, BLUE)],
    "fullscreen": [seg((3, 3), (8, 3), 1.8, INK), seg((3, 3), (3, 8), 1.8, INK), seg((17, 3), (12, 3), 1.8, INK),
                   seg((17, 3), (17, 8), 1.8, INK), seg((3, 17), (8, 17), 1.8, INK), seg((3, 17), (3, 12), 1.8, INK),
                   seg((17, 17), (12, 17), 1.8, INK), seg((17, 17), (17, 12), 1.8, INK), fill(7, 7, 13, 13, BLUE)],
    "defaultview": [poly([(10, 2.5), (18, 10), (15.5, 10), (15.5, 17), (4.5, 17), (4.5, 10), (2, 10)], INK),
                    fill(8.5, 12, 11.5, 17, WHITE)],
    "webpage": [ring((10, 10), 7, 1.5, BLUE), seg((3, 10), (17, 10), 1.2, BLUE), ring((10, 10), 3.2, 1.2, BLUE),
                seg((10, 3), (10, 17), 1.2, BLUE)],
    "form": [fill(2, 5, 18, 15, WHITE), box(2, 5, 18, 15, 1.4, INK), seg((2.5, 5.5), (10, 11), 1.3, INK), seg((17.5, 5.5), (10, 11), 1.3, INK)],
    "close": [seg((5, 5), (15, 15), 2.6, INK), seg((15, 5), (5, 15), 2.6, INK)],
    "back": arrow((17, 10), (3, 10), INK, 3.5) + [seg((17, 10), (17, 15), 1.6, INK)],
    "forward": arrow((3, 10), (17, 10), INK, 3.5) + [seg((3, 10), (3, 15), 1.6, INK)],
    "first": [seg((5, 4), (5, 16), 2.2, INK), triangle(True, 11, 10, 6)],
    "previous": [triangle(True, 10, 10, 6)],
    "next": [triangle(False, 10, 10, 6)],
    "last": [triangle(False, 9, 10, 6), seg((15, 4), (15, 16), 2.2, INK)],
    "single": [page(6, 2, 14, 18, 0)],
    "spread": [page(2, 3, 10, 17, 0), page(10, 3, 18, 17, 0)],
    "hscroll": [page(1, 5, 7, 15, 0), page(7, 5, 13, 15, 0), page(13, 5, 19, 15, 0), seg((4, 18), (16, 18), 1.4, BLUE)],
    "vscroll": [page(5, 1, 15, 7, 0), page(5, 7, 15, 13, 0), page(5, 13, 15, 19, 0), seg((18, 4), (18, 16), 1.4, BLUE)],
    "group": [fill(3, 3, 9, 9, BLUE), fill(11, 3, 17, 9, BLUE), fill(3, 11, 9, 17, BLUE), fill(11, 11, 17, 17, BLUE)],
    "reflowpage": [page(5, 2, 15, 18, 6, GREEN)],
    "reflowspread": [page(2, 3, 10, 17, 5, GREEN), page(10, 3, 18, 17, 5, GREEN)],
    "reflowcolumn": [seg((4, 4 + i * 3), (16 - (3 if i % 2 else 0), 4 + i * 3), 1.4, GREEN) for i in range(5)],
    "pen": [poly([(3, 17), (4, 13), (13, 4), (16, 7), (7, 16)], INK), poly([(3, 17), (4, 13), (7, 16)], AMBER)],
}

# (glyph, size, ids normal, hover, pressed, disabled look)
MAIN = (32, 28)
PAGE = (24, 22)
MODE = (24, 21)
BUTTONS = [
    ("open", MAIN, (1019, 1018, 1021, None)),
    ("browse", MAIN, (1155, 1166, 1165, 1160)),
    ("textselect", MAIN, (1161, 1164, 1163, 1162)),
    ("area", MAIN, (1156, 1159, 1158, 1157)),
    ("fiton", MAIN, (1302, 1297, 1304, 1303)),
    ("fitoff", MAIN, (1298, 1301, 1300, 1299)),
    ("wholepage", MAIN, (1103, 1104, 1105, 1110)),
    ("fitheight", MAIN, (1108, 1107, 1106, 1113)),
    ("fitwidth", MAIN, (1109, 1098, 1099, 1112)),
    ("zoomin", MAIN, (1115, 1118, 1117, 1116)),
    ("zoomout", MAIN, (1119, 1122, 1121, 1120)),
    ("bookmark", MAIN, (1179, 1178, 1181, 1180)),
    ("memo", MAIN, (1198, 1197, 1200, 1199)),
    ("underline", MAIN, (1192, 1191, 1194, 1193)),
    ("highlighter", MAIN, (1184, 1183, 1186, 1185)),
    ("eraser", MAIN, (1211, 1210, 1213, 1212)),
    ("capture", MAIN, (1261, 1256, 1255, 1262)),
    ("copypage", MAIN, (1257, 1260, 1259, 1258)),
    ("search", MAIN, (1283, 1286, 1285, 1284)),
    ("findfiles", MAIN, (1287, 1282, 1289, None)),
    ("fullscreen", MAIN, (1102, 1101, 1100, 1114)),
    ("defaultview", MAIN, (1054, 1052, 1055, 1079)),
    ("webpage", MAIN, (1478, 1479, 1480, 1481)),
    ("form", MAIN, (1279, 1278, 1281, 1280)),
    ("close", (13, 13), (1346, 1345, 1348, 1347)),
    ("back", PAGE, (1067, 1072, 1068, 1084)),
    ("first", PAGE, (1070, 1057, 1071, 1080)),
    ("previous", PAGE, (1073, 1075, 1074, 1085)),
    ("next", PAGE, (1064, 1066, 1065, 1083)),
    ("last", PAGE, (1058, 1060, 1059, 1081)),
    ("forward", PAGE, (1061, 1063, 1062, 1082)),
    ("single", MODE, (1042, 1044, 1043, 1360)),
    ("spread", MODE, (1045, 1047, 1046, 1357)),
    ("hscroll", MODE, (1039, 1041, 1040, 1359)),
    ("vscroll", MODE, (1048, 1035, 1049, 1358)),
    ("group", MODE, (1406, 1405, 1408, 1407)),
    ("reflowpage", MODE, (1391, 1394, 1393, 1392)),
    ("reflowspread", MODE, (1395, 1390, 1397, 1396)),
    ("reflowcolumn", MODE, (1124, 1123, 1125, 1138)),
]
STATES = ("normal", "hover", "pressed", "disabled")


def face_rows(size, state, glyph_box=None):
    """The button face of a state; `glyph_box` limits the face to a part (the pen's face)."""
    w, h = size
    top, bottom, outline = FACES[state]
    rows = [[KEY] * w for _ in range(h)]
    x0, y0, x1, y1 = glyph_box or (0, 0, w, h)
    radius = 3 if min(w, h) > 16 else 2
    for y in range(y0, y1):
        t = (y - y0) / max(1, y1 - y0 - 1)
        colour = tuple(int(a + (b - a) * t) for a, b in zip(top, bottom))
        for x in range(x0, x1):
            dx = max(x0 + radius - x, 0, x - (x1 - 1 - radius))
            dy = max(y0 + radius - y, 0, y - (y1 - 1 - radius))
            if dx and dy and math.hypot(dx, dy) > radius + 0.3:
                continue
            edge = x in (x0, x1 - 1) or y in (y0, y1 - 1) or (dx and dy and math.hypot(dx, dy) > radius - 0.7)
            rows[y][x] = outline if edge else colour
    return rows


def draw(rows, shapes, area, grey):
    """Draws the glyph's shapes scaled from the 20 x 20 box into `area` (x, y, side)."""
    ax, ay, side = area
    scale = side / 20.0
    shapes = flatten(shapes)
    for py in range(int(ay), int(math.ceil(ay + side))):
        for px in range(int(ax), int(math.ceil(ax + side))):
            if not (0 <= py < len(rows) and 0 <= px < len(rows[0])):
                continue
            acc = [0.0, 0.0, 0.0]
            base = rows[py][px]
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    x = (px + (sx + 0.5) / SAMPLES - ax) / scale
                    y = (py + (sy + 0.5) / SAMPLES - ay) / scale
                    colour = base
                    for shape in shapes:
                        if covers(shape, x, y):
                            colour = shape[2]
                    if grey and colour != base:
                        lum = sum(colour) / 3
                        colour = tuple(int(v) for v in (GREY_INK if lum < 200 else (232, 232, 232)))
                    for i in range(3):
                        acc[i] += colour[i]
            n = SAMPLES * SAMPLES
            pixel = tuple(int(round(v / n)) for v in acc)
            # A blended pixel never turns into the key colour, which would show through.
            rows[py][px] = pixel if pixel != KEY else (0xEE, 0xEF, 0xEF)


def button(name, size, state):
    w, h = size
    rows = face_rows(size, state)
    side = min(w, h) * (0.62 if min(w, h) > 16 else 0.8)
    shift = 1 if state == "pressed" else 0
    draw(rows, GLYPHS[name], ((w - side) / 2 + shift, (h - side) / 2 + shift, side), state == "disabled")
    return rows


def pen(state):
    """The pen tool's menu button: the pen on a face at the left, an arrow in the last 14 pixels."""
    w, h = MAIN
    rows = face_rows((w, h), state)
    side = 17
    draw(rows, GLYPHS["pen"], ((18 - side) / 2 + 1, (h - side) / 2, side), state == "disabled")
    ink = GREY_INK if state == "disabled" else INK
    for y in range(5, h - 5):
        rows[y][18] = FACES[state][2]
    for i in range(4):
        for x in range(22 + i, 29 - i):
            rows[12 + i][x] = ink
    return rows


def main():
    root = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "resources")
    pictures = {}
    for name, size, ids in BUTTONS:
        for state, bid in zip(STATES, ids):
            if bid is not None:
                pictures[bid] = button(name, size, state)
    for state, bid in (("normal", 1207), ("hover", 1209), ("pressed", 1206), ("disabled", 1208)):
        pictures[bid] = pen(state)
    for lib in ("Resource2DENG", "Resource2DKOR"):
        folder = os.path.join(root, lib, "bitmaps")
        os.makedirs(folder, exist_ok=True)
        for bid, rows in pictures.items():
            write_png(os.path.join(folder, "%d.png" % bid), rows)


if __name__ == "__main__":
    main()
