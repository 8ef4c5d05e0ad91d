#!/usr/bin/env python3
"""Draws the program's own pictures (run by hand; the results are committed):
src/app/resources/folder.bmp, the speed buttons' glyph: a strip of two 16 x 16 images in 16
colours, an open yellow folder and its greyed twin, on a purple background that the buttons draw
transparent; and the program's icon, a mosaic of coloured tiles, as the hicolor theme's scalable
SVG, and from it (rsvg-convert) PNGs of every size under desktop/icons/ (the window's icon
MAINICON is the 32-pixel one), and from those (icotool) the Windows program's icon
src/app/resources/varnelle.ico with the same sizes. Needs librsvg2-bin, icoutils and, for the
check, imagemagick. With --check it only says whether the committed icons are what the drawing
gives."""
import os
import struct
import subprocess
import sys
import tempfile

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


ICON_DIR = os.path.join("desktop", "icons", "hicolor")
ICO = os.path.join("src", "app", "resources", "varnelle.ico")


def png_path(size):
    return os.path.join(ICON_DIR, "%dx%d" % (size, size), "apps", ICON_ID + ".png")


def svg_path():
    return os.path.join(ICON_DIR, "scalable", "apps", ICON_ID + ".svg")


def render(root, folder):
    """The drawing's SVG under `root`, and each PNG as rsvg-convert draws the SVG, under `folder`;
    then the Windows icon from those PNGs by icotool: 32-bit images with alpha up to 128 pixels,
    PNG at 256, as Windows' own icons hold them."""
    svg = os.path.join(root, svg_path())
    os.makedirs(os.path.dirname(svg), exist_ok=True)
    with open(svg, "w") as f:
        f.write(icon_svg())
    pngs = []
    for size in ICON_SIZES:
        png = os.path.join(folder, png_path(size))
        os.makedirs(os.path.dirname(png), exist_ok=True)
        subprocess.run(["rsvg-convert", "-w", str(size), "-h", str(size), "-o", png, svg], check=True)
        pngs.append(png)
    ico = os.path.join(folder, ICO)
    os.makedirs(os.path.dirname(ico), exist_ok=True)
    subprocess.run(["icotool", "-c", "-o", ico] + pngs[:-1] + ["-r", pngs[-1]], check=True)


def differing_pixels(a, b, fuzz):
    """How many pixels of PNG files a and b differ by more than `fuzz` (ImageMagick's compare)."""
    out = subprocess.run(["compare", "-metric", "AE", "-fuzz", fuzz, a, b, "null:"], capture_output=True, text=True)
    if out.returncode > 1:
        raise RuntimeError("compare %s %s: %s" % (a, b, out.stderr))
    return float(out.stderr.split()[0])


def check(root):
    """True when the committed icons are what the drawing gives: the PNGs' pixels, not their bytes
    (zlib's output is its version's), as this release's librsvg draws them (Debian 12's 2.54 and
    Debian 13's 2.60 draw the same), and the Windows icon holding those very pixels."""
    same = True
    with open(os.path.join(root, svg_path())) as f:
        if f.read() != icon_svg():
            print("differs from the drawing: " + svg_path())
            same = False
    with tempfile.TemporaryDirectory() as folder:
        render(folder, folder)
        for size in ICON_SIZES:
            if differing_pixels(os.path.join(root, png_path(size)), os.path.join(folder, png_path(size)), "0"):
                print("differs from the drawing: " + png_path(size))
                same = False
        extracted = os.path.join(folder, "extracted")
        os.makedirs(extracted)
        subprocess.run(["icotool", "-x", "-o", extracted, os.path.join(root, ICO)], check=True)
        images = sorted(os.listdir(extracted))
        if len(images) != len(ICON_SIZES):
            print("%s holds %d images, not %d" % (ICO, len(images), len(ICON_SIZES)))
            return False
        for size in ICON_SIZES:
            image = [name for name in images if "_%dx%dx32." % (size, size) in name]
            if not image or differing_pixels(os.path.join(extracted, image[0]), os.path.join(root, png_path(size)), "0"):
                print("%s: its %d-pixel image is not %s" % (ICO, size, png_path(size)))
                same = False
    return same


if __name__ == "__main__":
    ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
    if sys.argv[1:] == ["--check"]:
        sys.exit(0 if check(ROOT) else 1)
    os.makedirs(HERE, exist_ok=True)
    write_glyph(os.path.join(HERE, "folder.bmp"))
    render(ROOT, ROOT)
