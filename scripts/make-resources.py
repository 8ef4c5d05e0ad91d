#!/usr/bin/env python3
"""Draws the program's own pictures into src/app/resources (run once; the results are committed):
folder.bmp, the speed buttons' glyph: a strip of two 16 x 16 images in 16 colours, an open yellow
folder and its greyed twin, on a purple background that the buttons draw transparent; and
varnelle.png, the program icon MAINICON: a 32 x 32 mosaic of coloured tiles."""
import os
import struct
import zlib

HERE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "src", "app", "resources")

PALETTE = [  # (r, g, b): the 16 colours of the glyph
    (0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0), (0, 0, 128), (128, 0, 128), (0, 128, 128),
    (192, 192, 192), (128, 128, 128), (255, 0, 0), (0, 255, 0), (255, 255, 0), (0, 0, 255),
    (255, 0, 255), (0, 255, 255), (255, 255, 255)]
# '.' purple background, 'k' black outline, 'y' yellow, 'o' dark yellow, 'w' white
FOLDER = [
    "................",
    "................",
    "................",
    ".kkkk...........",
    "kwyyyk..........",
    "kyyyyykkkkkk....",
    "kyyyyyyyyyyk....",
    "kyyyykkkkkkkkkk.",
    "kyyykoooooooook.",
    "kyykoooooooook..",
    "kyykoooooooook..",
    "kykoooooooook...",
    "kykoooooooook...",
    "kkoooooooook....",
    "kkkkkkkkkkk.....",
    "................",
]
NORMAL = {".": 5, "k": 0, "y": 11, "o": 3, "w": 15}
GREYED = {".": 5, "k": 8, "y": 7, "o": 8, "w": 15}


def write_glyph(path):
    width, height = 32, 16
    rows = []
    for line in reversed(FOLDER):  # bottom-up
        indexes = [NORMAL[c] for c in line] + [GREYED[c] for c in line]
        rows.append(bytes((indexes[i] << 4) | indexes[i + 1] for i in range(0, width, 2)))
    pixels = b"".join(rows)
    palette = b"".join(struct.pack("<BBBB", b, g, r, 0) for r, g, b in PALETTE)
    offset = 14 + 40 + len(palette)
    header = struct.pack("<2sIHHI", b"BM", offset + len(pixels), 0, 0, offset)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 4, 0, len(pixels), 3780, 3780, 16, 0)
    with open(path, "wb") as f:
        f.write(header + info + palette + pixels)


def write_icon(path):
    size = 32
    colours = [(214, 93, 62), (238, 178, 71), (96, 160, 92), (70, 120, 190), (150, 90, 170), (240, 226, 200)]
    raw = b""
    for y in range(size):
        raw += b"\x00"
        for x in range(size):
            if x % 8 == 7 or y % 8 == 7:
                raw += bytes((40, 40, 48, 255))
            else:
                r, g, b = colours[((x // 8) * 5 + (y // 8) * 3) % len(colours)]
                raw += bytes((r, g, b, 255))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(png)


if __name__ == "__main__":
    os.makedirs(HERE, exist_ok=True)
    write_glyph(os.path.join(HERE, "folder.bmp"))
    write_icon(os.path.join(HERE, "varnelle.png"))
