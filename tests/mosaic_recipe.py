"""docs/imagemagick.md's recipe for the finished mosaic, run as written on a real run's tiles: a 37 x 27
target (999 tiles) over photographs and flat pictures of several shapes, the tiles written by
varnelle-bench assign (the code START runs). The mosaic must be 37 x 64 by 27 x 64 pixels, and
each cell must hold its own tile: its average colour that of the middle square of the tile. A
phone's portrait photo among them (landscape pixels, red on the left and blue on the right, and
orientation 6) must show upright in its cells: red above, blue below.
The manual page's EXAMPLES must give the same commands. That page's recipe for a target, run on
a phone's portrait photo, must give an upright target of at most 999 pixels that a run takes. The
README's varnelle-mosaic lines, run as written (a run's tiles made between them), must give the
target and the mosaic they describe.

Usage: mosaic_recipe.py VARNELLE_BENCH VARNELLE_MOSAIC   (needs ImageMagick and groff)"""
import hashlib
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "desktop"))
import fixture  # noqa: E402  (the target bitmap)

PROJECT = fixture.PROJECT
TESTDATA = fixture.TESTDATA
WIDTH, HEIGHT, CELL = 37, 27, 64
PHOTOS = ["jpeg/good/ljt-testorig.jpg", "jpeg/good/jd-restarts.jpg", "jpeg/good/gen-testorig-grayscale.jpg",
          "jpeg/good/jd-blank_800x280.jpg", "jpeg/good/gen-testorig-422.jpg"]
# Flat pictures: colour and size, landscape and portrait, so that the crop to a square matters.
FLAT = [("#d02020", "300x200"), ("#20a040", "200x300"), ("#2040d0", "120x120"), ("#e0c020", "400x100"),
        ("#808080", "90x260"), ("#10d0d0", "250x180"), ("#f0f0f0", "160x90"), ("#402010", "100x100")]
TOLERANCE = 6  # per channel, of 255: resampling and JPEG's reduced decoding move an average a little
RED, BLUE = (208, 32, 32), (32, 64, 208)  # the portrait photo's halves


def fail(message):
    print("mosaic_recipe: FAIL: " + message, file=sys.stderr)
    sys.exit(1)


def run(command, **kwargs):
    return subprocess.run(command, check=True, capture_output=True, **kwargs).stdout


def recipe(name="mosaic"):
    """The command lines of docs/imagemagick.md's code block that follows the recipe's marker."""
    with open(os.path.join(PROJECT, "docs", "imagemagick.md"), encoding="utf-8") as f:
        text = f.read()
    match = re.search(r"<!-- %s recipe:[^>]*-->\s*```\n(.*?)```" % name, text, re.S)
    if not match:
        fail("no %s recipe in docs/imagemagick.md" % name)
    return [line for line in match.group(1).splitlines() if line.strip()]


def program_lines():
    """The README's command lines that run varnelle-mosaic (not the Windows ones), in order."""
    with open(os.path.join(PROJECT, "README.md"), encoding="utf-8") as f:
        blocks = re.findall(r"```\n(.*?)```", f.read(), re.S)
    return [line for block in blocks for line in block.splitlines() if line.startswith("varnelle-mosaic ")]


def check_program_lines(bench, mosaic, work):
    """The README's `varnelle-mosaic target` on a phone's 3000 x 4000 portrait photo, a run into
    `tiles`, then its `assemble`: a 27 x 36 target, 972 tiles, a mosaic of 27 x 36 cells of 128."""
    lines = program_lines()
    if [line.split()[1] for line in lines] != ["target", "assemble"]:
        fail("the README's varnelle-mosaic lines are not a target, then an assemble: %s" % lines)
    folder = os.path.join(work, "program")
    os.makedirs(os.path.join(folder, "base"))
    stored = run(["convert", "-size", "2000x3000", "xc:#%02x%02x%02x" % RED, "-size", "2000x3000",
                  "xc:#%02x%02x%02x" % BLUE, "+append", "-quality", "90", "jpg:-"])
    with open(os.path.join(folder, "photo.jpg"), "wb") as f:
        f.write(fixture.with_phone_exif(stored, 6))
    env = dict(os.environ, PATH=os.path.dirname(os.path.abspath(mosaic)) + os.pathsep + os.environ["PATH"])
    said = subprocess.run(lines[0], shell=True, cwd=folder, env=env, check=True, capture_output=True, text=True).stdout
    if said != "target.bmp: 27 x 36 pixels, 972 tiles\n":
        fail("%s printed %r" % (lines[0], said))
    for name in ("ljt-testorig.jpg", "jd-restarts.jpg", "gen-testorig-grayscale.jpg"):
        shutil.copy(os.path.join(TESTDATA, "jpeg", "good", name), os.path.join(folder, "base"))
    os.makedirs(os.path.join(folder, "tiles"))
    run([bench, "assign", os.path.join(folder, "base"), os.path.join(folder, "target.bmp"), os.path.join(folder, "tiles")])
    said = subprocess.run(lines[1], shell=True, cwd=folder, env=env, check=True, capture_output=True, text=True).stdout
    if said != "mosaic.jpg: 3456 x 4608 pixels, 27 x 36 cells of 128 pixels, 972 tiles\n":
        fail("%s printed %r" % (lines[1], said))
    size = run(["identify", "-format", "%w %h", os.path.join(folder, "mosaic.jpg")]).decode()
    if size != "3456 4608":
        fail("the README's mosaic is %s pixels, not 3456 x 4608" % size)
    print("the README's varnelle-mosaic lines: a 27 x 36 target, 972 tiles, a mosaic of 3456 x 4608 pixels")


def check_target_recipe(bench, work):
    """docs/imagemagick.md's target recipe on a phone's portrait photo, 4000 x 3000 stored pixels (red on
    the left, blue on the right) and orientation 6: a 27 x 36 target, red above and blue below,
    which a run takes whole."""
    folder = os.path.join(work, "target")
    os.makedirs(os.path.join(folder, "base"))
    stored = run(["convert", "-size", "2000x3000", "xc:#%02x%02x%02x" % RED, "-size", "2000x3000",
                  "xc:#%02x%02x%02x" % BLUE, "+append", "-quality", "90", "jpg:-"])
    with open(os.path.join(folder, "photo.jpg"), "wb") as f:
        f.write(fixture.with_phone_exif(stored, 6))
    for command in recipe("target"):
        subprocess.run(command, shell=True, cwd=folder, check=True)
    target = os.path.join(folder, "target.bmp")
    width, height = (int(v) for v in run(["identify", "-format", "%w %h", target]).split())
    if (width, height) != (27, 36):
        fail("the target recipe made a %d x %d target of the 3000 x 4000 portrait, not 27 x 36" % (width, height))
    top, bottom = means(run(["convert", target, "-crop", "27x16+0+0", "+repage", "-scale", "1x1!", "-depth", "8",
                             "rgb:-"]), 1)[0], \
        means(run(["convert", target, "-crop", "27x16+0+20", "+repage", "-scale", "1x1!", "-depth", "8", "rgb:-"]), 1)[0]
    if max(abs(a - b) for a, b in zip(top, RED)) > TOLERANCE or max(abs(a - b) for a, b in zip(bottom, BLUE)) > TOLERANCE:
        fail("the target is not upright: %s above, %s below" % (top, bottom))
    shutil.copy(os.path.join(folder, "photo.jpg"), os.path.join(folder, "base", "photo.jpg"))
    os.makedirs(os.path.join(folder, "output"))
    lines = run([bench, "assign", os.path.join(folder, "base"), target, os.path.join(folder, "output")]).splitlines()
    if len(lines) != width * height:
        fail("a run over the recipe's target wrote %d tiles, not %d" % (len(lines), width * height))
    print("the target recipe: the portrait photo gives an upright %d x %d target, %d tiles" % (width, height, len(lines)))


def manual_commands():
    """The command lines of the manual page's EXAMPLES, as man shows them (continuations joined)."""
    page = run(["groff", "-man", "-Tascii", "-P-cbou", os.path.join(PROJECT, "desktop", "varnelle.1")]).decode()
    examples = page.split("EXAMPLES", 1)[1].split("FILES", 1)[0]
    return " ".join(re.sub(r"\\\n", " ", examples).split())


def target_colour(x, y):
    """(B, G, R) that change across the target in both directions."""
    return (x * 53 + y * 17) % 256, (x * 7 + y * 29) % 256, (255 - x * 6 - y * 3) % 256


def means(raw, count):
    """Per-pixel (R, G, B) of `count` pixels of 8-bit RGB."""
    return [tuple(raw[3 * i:3 * i + 3]) for i in range(count)]


def middle_square_mean(tile):
    """The average colour of the tile's middle square, the part a cell shows."""
    width, height = (int(v) for v in run(["identify", "-format", "%w %h", tile]).split())
    side = min(width, height)
    raw = run(["convert", tile, "-gravity", "center", "-crop", "%dx%d+0+0" % (side, side), "+repage",
               "-colorspace", "sRGB", "-type", "TrueColor", "-scale", "1x1!", "-depth", "8", "rgb:-"])
    return tuple(raw[:3])


def main(bench, mosaic):
    commands = recipe()
    manual = manual_commands()
    for command in commands + recipe("target"):
        if " ".join(command.split()) not in manual:
            fail("the manual page's EXAMPLES lack docs/imagemagick.md's command: " + command)

    work = tempfile.mkdtemp(prefix="mosaic-recipe-")
    try:
        check_target_recipe(bench, work)
        check_program_lines(bench, mosaic, work)
        base, output = os.path.join(work, "base"), os.path.join(work, "output")
        os.makedirs(base)
        os.makedirs(output)
        for photo in PHOTOS:
            shutil.copy(os.path.join(TESTDATA, photo), base)
        for i, (colour, size) in enumerate(FLAT):
            run(["convert", "-size", size, "xc:" + colour, "-quality", "95", os.path.join(base, "flat%d.jpg" % i)])
        halves = run(["convert", "-size", "200x200", "xc:#%02x%02x%02x" % RED, "-size", "200x200",
                      "xc:#%02x%02x%02x" % BLUE, "+append", "-quality", "95", "jpg:-"])
        with open(os.path.join(base, "portrait.jpg"), "wb") as f:
            f.write(fixture.with_phone_exif(halves, 6))
        target = os.path.join(work, "target.bmp")
        fixture.make_target(target, WIDTH, HEIGHT, target_colour)
        run([bench, "assign", base, target, output])
        tiles = sorted(name for name in os.listdir(output) if re.fullmatch(r"tile\d{4}\.jpg", name))
        if len(tiles) != WIDTH * HEIGHT:
            fail("the run wrote %d tiles, not %d" % (len(tiles), WIDTH * HEIGHT))

        started = time.monotonic()
        for command in commands:
            subprocess.run(command, shell=True, cwd=output, check=True)
        print("the recipe took %.1f s on %d tiles" % (time.monotonic() - started, len(tiles)))

        mosaic = os.path.join(output, "mosaic.png")
        size = run(["identify", "-format", "%w %h", mosaic]).decode()
        if size != "%d %d" % (WIDTH * CELL, HEIGHT * CELL):
            fail("the mosaic is %s pixels, not %d x %d" % (size, WIDTH * CELL, HEIGHT * CELL))
        # Scaling by a whole factor averages each cell exactly.
        cells = means(run(["convert", mosaic, "-colorspace", "sRGB", "-type", "TrueColor",
                           "-scale", "%dx%d!" % (WIDTH, HEIGHT), "-depth", "8", "rgb:-"]), WIDTH * HEIGHT)
        expected_by_bytes = {}
        distinct = set()
        for index, name in enumerate(tiles):
            with open(os.path.join(output, name), "rb") as f:
                digest = hashlib.sha256(f.read()).hexdigest()
            if digest not in expected_by_bytes:
                expected_by_bytes[digest] = middle_square_mean(os.path.join(output, name))
            expected = expected_by_bytes[digest]
            distinct.add(digest)
            cell = cells[index]
            if max(abs(a - b) for a, b in zip(cell, expected)) > TOLERANCE:
                fail("cell %d (column %d, row %d) has the average colour %s; its tile %s has %s" %
                     (index, index % WIDTH, index // WIDTH, cell, name, expected))
        if len(distinct) < 5:
            fail("the run picked only %d distinct pictures: the check would show little" % len(distinct))
        portraits = [index for index, name in enumerate(tiles)
                     if fixture.orientation_of(open(os.path.join(output, name), "rb").read()) == 6]
        if not portraits:
            fail("the run never picked the portrait photo")
        for index in portraits:
            x, y = index % WIDTH * CELL, index // WIDTH * CELL
            top, bottom = means(run(["convert", mosaic, "-crop", "%dx%d+%d+%d" % (CELL, CELL, x, y), "+repage",
                                     "-colorspace", "sRGB", "-type", "TrueColor", "-scale", "1x2!", "-depth", "8",
                                     "rgb:-"]), 2)
            if max(abs(a - b) for a, b in zip(top, RED)) > 2 * TOLERANCE or \
                    max(abs(a - b) for a, b in zip(bottom, BLUE)) > 2 * TOLERANCE:
                fail("the portrait photo's cell %d is not upright: %s above, %s below" % (index, top, bottom))
        print("mosaic %s: each of the %d cells holds its tile (%d distinct pictures), the portrait photo upright in %d"
              % (size, len(tiles), len(distinct), len(portraits)))
    finally:
        shutil.rmtree(work)


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    main(*sys.argv[1:])
