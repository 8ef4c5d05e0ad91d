#!/usr/bin/env python3
"""Draws the program's own pictures (run by hand; the results are committed):
src/app/resources/folder.bmp, the speed buttons' glyph: a strip of two 16 x 16 images in 16
colours, an open yellow folder and its greyed twin, on a purple background that the buttons draw
transparent; and the program's icon, a mosaic of coloured tiles, as the hicolor theme's scalable
SVG and PNGs of every size under desktop/icons/ (the window's icon MAINICON is the 32-pixel one),
and the Windows program's icon src/app/resources/varnelle.ico with the same sizes.
With --check it only says whether the committed icons are what the drawing gives."""
import os
import struct
import sys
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


# The program's icon, one drawing on a 32 x 32 grid: a dark rounded square holding a 4 x 4 mosaic
# of coloured tiles. Every edge of a tile falls on a whole pixel at every size made (16 to 256),
# so the small sizes stay sharp. The SVG, each hicolor PNG and the window's icon come from it.
ICON_ID = "org.varnelle.Varnelle"
ICON_SIZES = (16, 32, 48, 64, 128, 256)
GRID = 32
GROUT = (40, 40, 48)
CORNER = 3  # radius of the dark square's corners, in grid units
TILE_COLOURS = [(214, 93, 62), (238, 178, 71), (96, 160, 92), (70, 120, 190), (150, 90, 170), (240, 226, 200)]


def icon_tiles():
    """(x, y, size, (r, g, b)) of each tile, in grid units."""
    return [(2 + 8 * col, 2 + 8 * row, 6, TILE_COLOURS[(col * 5 + row * 3) % len(TILE_COLOURS)])
            for row in range(4) for col in range(4)]


def icon_svg():
    lines = ['<svg xmlns="http://www.w3.org/2000/svg" width="%d" height="%d" viewBox="0 0 %d %d">' % ((GRID,) * 4),
             '  <rect width="%d" height="%d" rx="%d" fill="#%02x%02x%02x"/>' % ((GRID, GRID, CORNER) + GROUT)]
    for x, y, size, (r, g, b) in icon_tiles():
        lines.append('  <rect x="%d" y="%d" width="%d" height="%d" fill="#%02x%02x%02x"/>' % (x, y, size, size, r, g, b))
    lines.append("</svg>")
    return "\n".join(lines) + "\n"


def overlap(a0, a1, b0, b1):
    return max(0.0, min(a1, b1) - max(a0, b0))


def rounded_square_coverage(px, py, scale):
    """The part of pixel (px, py) that the dark rounded square covers: 1 away from the corners,
    sampled 16 x 16 times near them."""
    radius = CORNER * scale
    extent = GRID * scale
    near_x = px < radius or px + 1 > extent - radius
    near_y = py < radius or py + 1 > extent - radius
    if not (near_x and near_y):
        return 1.0
    inside = 0
    for i in range(16):
        for j in range(16):
            x, y = px + (i + 0.5) / 16, py + (j + 0.5) / 16
            cx = min(max(x, radius), extent - radius)
            cy = min(max(y, radius), extent - radius)
            inside += (x - cx) ** 2 + (y - cy) ** 2 <= radius * radius
    return inside / 256.0


def icon_pixels(size):
    """RGBA rows of the icon at `size` pixels, drawn from icon_tiles() by exact area coverage."""
    scale = size / GRID
    tiles = [(x * scale, y * scale, (x + s) * scale, (y + s) * scale, colour) for x, y, s, colour in icon_tiles()]
    rows = []
    for py in range(size):
        row = bytearray()
        for px in range(size):
            alpha = rounded_square_coverage(px, py, scale)
            r, g, b = GROUT
            for x0, y0, x1, y1, (tr, tg, tb) in tiles:
                c = overlap(px, px + 1, x0, x1) * overlap(py, py + 1, y0, y1)
                if c:
                    r, g, b = r + (tr - r) * c, g + (tg - g) * c, b + (tb - b) * c
            row += bytes((round(r), round(g), round(b), round(alpha * 255)))
        rows.append(bytes(row))
    return rows


def png_bytes(rows, size):
    raw = b"".join(b"\x00" + row for row in rows)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0))
    return png + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")


def ico_bytes():
    """A Windows icon of every size: 32-bit images with alpha (and an empty AND mask) up to 128
    pixels, PNG at 256, as Windows' own icons hold them."""
    images = []
    for size in ICON_SIZES:
        rows = icon_pixels(size)
        if size >= 256:
            images.append(png_bytes(rows, size))
            continue
        header = struct.pack("<IiiHHIIiiII", 40, size, 2 * size, 1, 32, 0, 0, 0, 0, 0, 0)
        pixels = b"".join(bytes(row[i + k] for i in range(0, len(row), 4) for k in (2, 1, 0, 3)) for row in reversed(rows))
        mask = bytes(((size + 31) // 32 * 4) * size)
        images.append(header + pixels + mask)
    offset = 6 + 16 * len(images)
    directory = struct.pack("<HHH", 0, 1, len(images))
    for size, image in zip(ICON_SIZES, images):
        directory += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(image), offset)
        offset += len(image)
    return directory + b"".join(images)


def ico_parts(data):
    """The icon's directory and images, each PNG as its pixels (see png_pixels)."""
    count = struct.unpack("<H", data[4:6])[0]
    parts = [data[:6 + 16 * count]]
    for i in range(count):
        length, offset = struct.unpack("<II", data[6 + 16 * i + 8:6 + 16 * i + 16])
        image = data[offset:offset + length]
        parts.append(png_pixels(image) if image.startswith(b"\x89PNG") else image)
    return parts


def icon_files():
    """Path (under the project's root) -> content of every icon file the drawing gives."""
    hicolor = os.path.join("desktop", "icons", "hicolor")
    files = {os.path.join(hicolor, "scalable", "apps", ICON_ID + ".svg"): icon_svg().encode()}
    for size in ICON_SIZES:
        folder = "%dx%d" % (size, size)
        files[os.path.join(hicolor, folder, "apps", ICON_ID + ".png")] = png_bytes(icon_pixels(size), size)
    files[os.path.join("src", "app", "resources", "varnelle.ico")] = ico_bytes()
    return files


def png_pixels(data):
    """The decompressed image data of a PNG written by png_bytes, so that a check does not depend
    on the zlib version's exact output."""
    at, idat = 8, b""
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        if kind == b"IDAT":
            idat += data[at + 8:at + 8 + length]
        at += 12 + length
    return data[:33], zlib.decompress(idat)


def check(root):
    """True when the committed icons are what the drawing gives."""
    same = True
    for path, content in icon_files().items():
        full = os.path.join(root, path)
        if not os.path.exists(full):
            print("missing: " + path)
            same = False
            continue
        with open(full, "rb") as f:
            committed = f.read()
        if path.endswith(".png"):
            equal = png_pixels(committed) == png_pixels(content)
        elif path.endswith(".ico"):
            equal = ico_parts(committed) == ico_parts(content)
        else:
            equal = committed == content
        if not equal:
            print("differs from the drawing: " + path)
            same = False
    return same


if __name__ == "__main__":
    ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
    if sys.argv[1:] == ["--check"]:
        sys.exit(0 if check(ROOT) else 1)
    os.makedirs(HERE, exist_ok=True)
    write_glyph(os.path.join(HERE, "folder.bmp"))
    for path, content in icon_files().items():
        os.makedirs(os.path.dirname(os.path.join(ROOT, path)), exist_ok=True)
        with open(os.path.join(ROOT, path), "wb") as f:
            f.write(content)
