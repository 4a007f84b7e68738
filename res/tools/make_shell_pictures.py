#!/usr/bin/env python3
"""Draws the shell's caption-button pictures into both language libraries.

Each picture is a small PNG (RGB, lossless) whose key colour 0xFF00FF marks the pixels
that let the window under the button show through. Run from the repository root:
    python3 res/tools/make_shell_pictures.py
"""
import os
import struct
import zlib

KEY = (0xFF, 0x00, 0xFF)
W, H = 22, 20

# Faces of the normal and the maximised sets: (ground top, ground bottom, edge).
FACES = {
    "normal": ((86, 100, 178), (43, 54, 129), (24, 30, 65)),
    "hover": ((118, 130, 195), (70, 84, 160), (24, 30, 65)),
    "pressed": ((30, 38, 92), (43, 54, 129), (24, 30, 65)),
    "disabled": ((120, 122, 140), (96, 98, 112), (60, 62, 72)),
}
MAX_FACES = {
    "normal": ((56, 70, 149), (56, 70, 149), (43, 54, 129)),
    "hover": ((100, 114, 190), (100, 114, 190), (43, 54, 129)),
    "pressed": ((24, 30, 65), (24, 30, 65), (43, 54, 129)),
    "disabled": ((110, 112, 128), (110, 112, 128), (80, 82, 96)),
}
INK = {"normal": (255, 255, 255), "hover": (255, 255, 210), "pressed": (200, 208, 255),
       "disabled": (170, 172, 182)}


def glyph_points(kind):
    """The glyph's pixels, drawn in a 10 x 10 box at (6, 5)."""
    pts = set()
    if kind == "menu":
        for y in (1, 4, 7):
            for x in range(1, 10):
                pts.add((x, y)); pts.add((x, y + 1))
    elif kind in ("collapse", "expand"):
        # a chevron pointing up (collapse the strip) or down (expand it)
        for i in range(5):
            y = 6 - i if kind == "collapse" else 2 + i
            pts.update({(i + 1, y), (9 - i, y), (i + 1, y + 1), (9 - i, y + 1)})
    elif kind == "maximise":
        for x in range(1, 10):
            pts.update({(x, 1), (x, 2), (x, 9)})
        for y in range(1, 10):
            pts.update({(1, y), (9, y)})
    elif kind == "restore":
        for x in range(3, 10):
            pts.update({(x, 0), (x, 1)})
        for y in range(0, 6):
            pts.add((9, y))
        for x in range(0, 7):
            pts.update({(x, 3), (x, 4), (x, 9)})
        for y in range(3, 10):
            pts.update({(0, y), (6, y)})
    elif kind == "exit":
        for i in range(9):
            pts.update({(i + 1, i), (i, i), (8 - i, i), (9 - i, i)})
    elif kind == "windows":
        for (ox, oy) in ((0, 0), (3, 3)):
            for x in range(ox, ox + 7):
                pts.update({(x, oy), (x, oy + 1), (x, oy + 6)})
            for y in range(oy, oy + 7):
                pts.update({(ox, y), (ox + 6, y)})
    elif kind == "closedoc":
        for y in range(0, 10):
            pts.update({(1, y), (7, y)})
        for x in range(1, 8):
            pts.update({(x, 0), (x, 9)})
        for i in range(4):
            pts.update({(2 + i, 3 + i), (5 - i, 3 + i)})
    return pts


def picture(kind, state, maximised):
    faces = MAX_FACES if maximised else FACES
    top, bottom, edge = faces[state]
    ink = INK[state]
    glyph = glyph_points(kind)
    rows = []
    for y in range(H):
        row = []
        for x in range(W):
            corner = not maximised and (x in (0, W - 1)) and (y in (0, H - 1))
            if corner:
                row.append(KEY)
                continue
            if x in (0, W - 1) or y in (0, H - 1):
                row.append(edge)
                continue
            t = y / (H - 1)
            c = tuple(int(top[i] + (bottom[i] - top[i]) * t) for i in range(3))
            if (x - 6, y - 5) in glyph:
                c = ink
            row.append(c)
        rows.append(row)
    return rows


def write_png(path, rows):
    """Writes rows of (r, g, b) pixels, or of (r, g, b, a) ones as a picture with alpha."""
    raw = b"".join(b"\x00" + bytes(v for px in row for v in px) for row in rows)
    colour_type = 6 if len(rows[0][0]) == 4 else 2

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", len(rows[0]), len(rows), 8, colour_type, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(png)


def write_png_drawn(path, width, height, pixel):
    """Writes a picture of width x height whose (r, g, b) colour at (x, y) is pixel(x, y)."""
    write_png(path, [[tuple(pixel(x, y)) for x in range(width)] for y in range(height)])


# (glyph, normal, hover, pressed, disabled or None) for the restored and the maximised frame.
SETS = [
    ("menu", (1330, 1329, 1332, None), (1467, 1468, 1469, None)),
    ("collapse", (1374, 1369, 1376, None), (1455, 1452, 1453, None)),
    ("expand", (1370, 1373, 1372, None), (1451, 1456, 1457, None)),
    ("maximise", (1349, 1352, 1351, None), None),
    ("restore", None, (1447, 1444, 1445, None)),
    ("exit", (1342, 1341, 1344, None), (1443, 1448, 1449, None)),
    ("windows", (1334, 1333, 1336, 1335), (1459, 1464, 1465, 1466)),
    ("closedoc", (1338, 1337, 1340, 1339), (1463, 1460, 1461, 1462)),
]


def main():
    root = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "resources")
    for lib in ("Resource2DENG", "Resource2DKOR"):
        folder = os.path.join(root, lib, "bitmaps")
        os.makedirs(folder, exist_ok=True)
        for kind, normal_ids, max_ids in SETS:
            for ids, maximised in ((normal_ids, False), (max_ids, True)):
                if not ids:
                    continue
                for state, bid in zip(("normal", "hover", "pressed", "disabled"), ids):
                    if bid is not None:
                        write_png(os.path.join(folder, "%d.png" % bid), picture(kind, state, maximised))


if __name__ == "__main__":
    main()
