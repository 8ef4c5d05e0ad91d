"""What both desktop tests use: base directories, a target bitmap, the check that every tile of a
run is the reference encoding of its pick (as varnelle-bench assign, which runs the same code as
START, names the picks), and waiting for what the window shows."""
import functools
import math
import os
import shutil
import struct
import subprocess
import sys
import time

PROJECT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
TESTDATA = os.path.join(PROJECT, "tests", "data")
BENCH = os.path.join(PROJECT, "build", "bench", "varnelle-bench")

CHOOSER = "ディレクトリの選択"
# Points inside the main window's controls, from its form (client coordinates).
OUTPUT_FOLDER_BUTTON = (443, 99)
BASE_FOLDER_BUTTON = (443, 51)
OPEN_TARGET = (64, 132)
START = (720, 124)


class Failure(Exception):
    pass


def xdotool(*args):
    return subprocess.run(["xdotool"] + list(args), capture_output=True, text=True).stdout.split()


class WindowSession:
    """A program's windows on the X display, driven through xdotool. A subclass starts the program,
    sets `work` (where screenshots go) and `main` (its main window), and says which windows are the
    program's."""

    work = None
    main = None
    scale = 1.0  # the screen's scale: the window's units are this many screen pixels

    def program_windows(self):
        raise NotImplementedError

    def only_main_window_left(self, after):
        extra = [w for w in self.program_windows() if w != self.main]
        if extra:
            names = ["%s %r" % (w, " ".join(xdotool("getwindowname", w))) for w in extra]
            raise Failure("after %s, still on screen besides the main window: %s" % (after, ", ".join(names)))

    def click(self, point):
        # Relative to the window itself: the geometry xdotool reports counts the frame's title bar.
        x, y = device(point[0], self.scale), device(point[1], self.scale)
        subprocess.run(["xdotool", "mousemove", "--window", self.main, str(x), str(y), "click", "1"], check=True)

    def window_pixels(self, name=None):
        """The main window's pixels as read_pnm gives them; kept as a PNG under `name` if given."""
        data = subprocess.run(["import", "-window", self.main, "-depth", "8", "ppm:-"], check=True, capture_output=True).stdout
        if name:
            subprocess.run(["convert", "ppm:-", os.path.join(self.work, name)], input=data, check=True)
        return read_pnm(data)

    def check_preview(self, picks, target_width, name):
        """Waits until the preview shows every tile's cell at the screen's pixels (Failure after a
        while, with the problems); keeps the screenshot as `name`."""
        problems = []

        def shown():
            problems[:] = preview_problems(self.window_pixels(), picks, target_width, self.scale)
            return not problems
        try:
            wait_for("the preview's cells", shown, 10)
        except Failure:
            pass  # the problems say what is wrong
        self.window_pixels(name)
        if problems:
            raise Failure("; ".join(problems[:5]))

    def new_dialog(self, what):
        return wait_for(what, lambda: [w for w in self.program_windows() if w != self.main])[0]

    def screenshot(self, name):
        path = os.path.join(self.work, name)
        subprocess.run(["import", "-window", "root", path], capture_output=True)
        return path


def wait_for(what, probe, timeout=20.0, tolerate=()):
    """The first true result of `probe`, polled; Failure after `timeout` seconds. Exceptions of the
    `tolerate` types count as no result (a window tree changing under the probe)."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        try:
            result = probe()
        except tolerate:
            result = None
        if result:
            return result
        time.sleep(0.05)
    raise Failure("timed out waiting for " + what)


GOOD = ["jpeg/good/ljt-testorig.jpg", "jpeg/good/gen-testorig-grayscale.jpg", "jpeg/good/jd-restarts.jpg"]
# The desktop jobs' base directory: three test pictures, and the first again as a phone's portrait
# photo (orientation 6, with a camera and a GPS position), which ties with it: both are picked.
BASE = {"a.jpg": GOOD[0], "b.jpg": GOOD[1], "c.jpg": GOOD[2], "d.jpg": (GOOD[0], 6)}


def make_base(directory, files):
    """`files`: name -> test picture (tests/data), or (test picture, EXIF orientation)."""
    os.makedirs(directory, exist_ok=True)
    for name, source in files.items():
        picture, orientation = source if isinstance(source, tuple) else (source, 0)
        with open(os.path.join(TESTDATA, picture), "rb") as f:
            data = f.read()
        with open(os.path.join(directory, name), "wb") as f:
            f.write(with_phone_exif(data, orientation) if orientation else data)


# EXIF orientation 1 to 8 by ImageMagick's names.
ORIENTATIONS = {1: "TopLeft", 2: "TopRight", 3: "BottomRight", 4: "BottomLeft", 5: "LeftTop", 6: "RightTop",
                7: "RightBottom", 8: "LeftBottom"}


def with_phone_exif(jpeg, orientation):
    """`jpeg` with the Exif segment a phone writes, right after its start marker: the camera (Make
    "PhoneMaker"), a GPS position and `orientation`, big-endian."""
    make = b"PhoneMaker\0"
    directory_end = 8 + 2 + 3 * 12 + 4
    gps = directory_end + len(make) + 1  # at an even offset
    tiff = b"MM\0\x2a" + struct.pack(">I", 8) + struct.pack(">H", 3)
    tiff += struct.pack(">HHII", 0x010F, 2, len(make), directory_end)  # Make
    tiff += struct.pack(">HHIHH", 0x0112, 3, 1, orientation, 0)         # Orientation
    tiff += struct.pack(">HHII", 0x8825, 4, 1, gps)                     # the GPS directory
    tiff += struct.pack(">I", 0) + make + b"\0"
    tiff += struct.pack(">H", 1) + struct.pack(">HHI4s", 0x0001, 2, 2, b"N\0\0\0") + struct.pack(">I", 0)
    payload = b"Exif\0\0" + tiff
    return jpeg[:2] + b"\xff\xe1" + struct.pack(">H", len(payload) + 2) + payload + jpeg[2:]


def segments(jpeg):
    """(marker, payload) of each segment before the first scan."""
    found, at = [], 2
    while at + 4 <= len(jpeg) and jpeg[at] == 0xFF:
        marker, length = jpeg[at + 1], struct.unpack(">H", jpeg[at + 2:at + 4])[0]
        found.append((marker, jpeg[at + 4:at + 2 + length]))
        if marker == 0xDA:
            break
        at += 2 + length
    return found


def without_app1(jpeg):
    out, at = jpeg[:2], 2
    while at + 4 <= len(jpeg) and jpeg[at] == 0xFF and jpeg[at + 1] != 0xDA:
        length = struct.unpack(">H", jpeg[at + 2:at + 4])[0]
        if jpeg[at + 1] != 0xE1:
            out += jpeg[at:at + 2 + length]
        at += 2 + length
    return out + jpeg[at:]


def orientation_of(jpeg):
    """The EXIF orientation of a JPEG stream's first Exif segment, 0 where there is none."""
    for marker, payload in segments(jpeg):
        if marker != 0xE1 or not payload.startswith(b"Exif\0\0"):
            continue
        tiff = payload[6:]
        order = ">" if tiff[:2] == b"MM" else "<"
        directory = struct.unpack(order + "I", tiff[4:8])[0]
        for i in range(struct.unpack(order + "H", tiff[directory:directory + 2])[0]):
            tag, kind, count, value = struct.unpack(order + "HHIH", tiff[directory + 2 + 12 * i:directory + 12 + 12 * i])
            if tag == 0x0112:
                return value
    return 0


def make_noise_jpeg(path, width, height):
    """A JPEG of random pixels (made by cjpeg): slow to decode for its size."""
    ppm = b"P6 %d %d 255\n" % (width, height) + os.urandom(width * height * 3)
    with open(path, "wb") as f:
        f.write(subprocess.run(["cjpeg", "-quality", "75"], input=ppm, check=True, capture_output=True).stdout)


def gradient(x, y):
    """(B, G, R) of a colour gradient of up to 7 x 7 pixels."""
    return 40 + 30 * y, 200 - 30 * x, 60 + 25 * x


def make_target(path, width=6, height=5, colour=gradient):
    """A 24-bit bottom-up bitmap, width x height tiles, of colour(x, y) = (B, G, R)."""
    row_bytes = (width * 3 + 3) // 4 * 4
    rows = []
    for y in reversed(range(height)):
        row = b"".join(bytes(colour(x, y)) for x in range(width))
        rows.append(row + b"\0" * (row_bytes - len(row)))
    pixels = b"".join(rows)
    header = struct.pack("<2sIHHI", b"BM", 54 + len(pixels), 0, 0, 54)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(pixels), 2835, 2835, 0, 0)
    with open(path, "wb") as f:
        f.write(header + info + pixels)
    return width * height


# Flat base pictures, far apart in colour: each target pixel of one of these colours has the
# picture of its colour as its nearest, whatever the small error carried from the pixel before.
FLAT = [(200, 40, 40), (40, 170, 60), (50, 60, 200), (230, 210, 40), (120, 120, 120)]


def make_flat_base(directory):
    """A base directory of one flat JPEG (made by cjpeg) for each colour of FLAT; their paths, in
    FLAT's order."""
    os.makedirs(directory, exist_ok=True)
    paths = []
    for i, rgb in enumerate(FLAT):
        width, height = 40 + 8 * i, 30 + 4 * i
        ppm = b"P6 %d %d 255\n" % (width, height) + bytes(rgb) * (width * height)
        path = os.path.join(directory, "flat%d.jpg" % i)
        with open(path, "wb") as f:
            f.write(subprocess.run(["cjpeg", "-quality", "95"], input=ppm, check=True, capture_output=True).stdout)
        paths.append(path)
    return paths


def make_flat_target(path, base, width=6, height=5):
    """A target whose pixels take FLAT's colours in turn, never one twice in a row (row-major), and
    the picks that follow from it without running any of the program's code: tile name -> the
    flat picture of that tile's colour."""
    index = lambda x, y: (y * width + x) % len(FLAT)  # noqa: E731
    tiles = make_target(path, width, height, lambda x, y: tuple(reversed(FLAT[index(x, y)])))
    return tiles, {"tile%04d.jpg" % (k + 1): base[k % len(FLAT)] for k in range(tiles)}


def reference_encoding(jpeg):
    decoded = subprocess.run(["djpeg", "-rgb", "-ppm", jpeg], check=True, capture_output=True).stdout
    return subprocess.run(["cjpeg", "-quality", "90"], input=decoded, check=True, capture_output=True).stdout


def expected_picks(base, target, scratch):
    """Tile name -> path of its pick, from varnelle-bench assign into `scratch`."""
    os.makedirs(scratch, exist_ok=True)
    out = subprocess.run([BENCH, "assign", base, target, scratch], check=True, capture_output=True).stdout
    picks = {}
    for line in out.decode().splitlines():
        name, _, path = line.split("\t")
        picks[name] = path
    return picks


def require_tagged_pick(picks):
    """The phone's portrait photo of BASE must be among the picks, or its checks show nothing."""
    if not any(os.path.basename(pick) == "d.jpg" for pick in picks.values()):
        raise Failure("the run never picks the photo with an orientation: %s" % sorted(set(picks.values())))


def check_tiles(output, picks):
    """Problems with the tiles in `output` against `picks`: missing, extra, leftover temporary
    files, or other than the reference encoding of the pick's pixels and its orientation: a tile
    is the reference's bytes with one Exif segment more where the pick has an orientation, which
    holds that and no other metadata of the pick (no camera, no GPS position)."""
    problems = []
    present = sorted(os.listdir(output))
    if present != sorted(picks):
        problems.append("files %s, expected %s" % (present, sorted(picks)))
    references = {}
    for name, pick in picks.items():
        if pick not in references:
            references[pick] = reference_encoding(pick)
        path = os.path.join(output, name)
        if os.path.exists(path):
            with open(path, "rb") as f:
                tile = f.read()
            with open(pick, "rb") as f:
                orientation = orientation_of(f.read())
            applications = [marker for marker, _ in segments(tile) if 0xE0 <= marker <= 0xEF]
            if without_app1(tile) != references[pick]:
                problems.append("%s is not the reference encoding of %s" % (name, pick))
            elif orientation_of(tile) != orientation or applications != ([0xE0, 0xE1] if orientation else [0xE0]):
                problems.append("%s has not the orientation of %s (%d) alone" % (name, pick, orientation))
            elif b"PhoneMaker" in tile:
                problems.append("%s carries the camera of %s" % (name, pick))
    return problems


def mean(rows, left, top, width, height):
    """The mean (r, g, b) of a rectangle of rows as read_pnm gives them."""
    total, n = [0, 0, 0], width * height
    for row in rows[top:top + height]:
        for pixel in row[left:left + width]:
            total = [t + p for t, p in zip(total, pixel)]
    return tuple(t / n for t in total)


def check_mosaic(program, target, output, mosaic, columns, tiles, cell=32):
    """varnelle-mosaic assemble on a run's tiles: a mosaic `columns` cells wide, each cell the mean
    colour of its tile's middle square (the part a cell shows)."""
    result = subprocess.run([program, "assemble", target, output, mosaic, "--cell", str(cell)], capture_output=True,
                            text=True)
    if result.returncode != 0:
        raise Failure("varnelle-mosaic assemble: status %d: %s" % (result.returncode, result.stderr.strip()))
    rows_of_cells = (tiles + columns - 1) // columns
    width, height, rows = read_pnm(subprocess.run(["djpeg", "-pnm", mosaic], check=True, capture_output=True).stdout)
    if (width, height) != (columns * cell, rows_of_cells * cell):
        raise Failure("the mosaic is %d x %d pixels, not %d x %d" % (width, height, columns * cell, rows_of_cells * cell))
    for k in range(tiles):
        tile_width, tile_height, tile_rows = decoded(os.path.join(output, "tile%04d.jpg" % (k + 1)))
        side = min(tile_width, tile_height)
        expected = mean(tile_rows, (tile_width - side) // 2, (tile_height - side) // 2, side, side)
        shown = mean(rows, k % columns * cell, k // columns * cell, cell, cell)
        # The scaling, the mosaic's own encoding and its neighbours' colour at its edges move a
        # cell's mean a little; another tile's would be far off.
        if max(abs(a - b) for a, b in zip(shown, expected)) > 10:
            raise Failure("cell %d of the mosaic is %s, its tile's middle square %s" % (k + 1, shown, expected))
    return result.stdout.strip()


def run_again(session, output, problems, timeout):
    """START is enabled again after a run: with the output emptied, a second click writes every
    tile anew (`problems()` empty again within `timeout` seconds)."""
    shutil.rmtree(output)
    os.mkdir(output)
    time.sleep(0.5)
    session.click(START)
    wait_for("the second run's tiles", lambda: not problems(), timeout)
    session.only_main_window_left("the runs")


def main(name, session_class, job, done):
    """A desktop test's command line, PROGRAM WORK_DIR: runs `job` in a session of the program and
    prints `done` with the tiles' count and the seconds taken; a failure is printed with a
    screenshot, exit status 1."""
    program, work = sys.argv[1], sys.argv[2]
    os.makedirs(work, exist_ok=True)
    started = time.monotonic()
    s = session_class(program, work)
    try:
        tiles = job(s)
        print(done % (tiles, time.monotonic() - started))
    except Failure as failure:
        print("%s: %s (screenshot: %s)" % (name, failure, s.screenshot(name + "-failure.png")), file=sys.stderr)
        sys.exit(1)
    finally:
        s.close()


def device(x, scale):
    """The screen pixel that the point x of the window's units falls on (as the program rounds)."""
    return int(math.floor(x * scale + 0.5))


def read_pnm(data):
    """(width, height, rows of (r, g, b)) of a binary PPM or PGM."""
    fields, at = [], 0
    while len(fields) < 4:
        while data[at:at + 1].isspace():
            at += 1
        if data[at:at + 1] == b"#":
            at = data.index(b"\n", at)
            continue
        start = at
        while not data[at:at + 1].isspace():
            at += 1
        fields.append(data[start:at])
    kind, width, height = fields[0], int(fields[1]), int(fields[2])
    pixels, channels = data[at + 1:], 3 if kind == b"P6" else 1
    rows = []
    for y in range(height):
        row = pixels[y * width * channels:(y + 1) * width * channels]
        rows.append([tuple(row[x * channels:x * channels + 3]) if channels == 3 else (row[x],) * 3
                     for x in range(width)])
    return width, height, rows


@functools.lru_cache(maxsize=None)  # the check polls, and picks repeat: each file decoded once
def decoded(jpeg):
    """The picture upright: its pixels as djpeg decodes them, turned as its EXIF orientation says
    (by ImageMagick, whose turns of a decoded picture move pixels and change none)."""
    pixels = subprocess.run(["djpeg", "-pnm", jpeg], check=True, capture_output=True).stdout
    with open(jpeg, "rb") as f:
        orientation = orientation_of(f.read())
    if orientation > 1:
        pixels = subprocess.run(["convert", "pnm:-", "-orient", ORIENTATIONS[orientation], "-auto-orient", "pnm:-"],
                                input=pixels, check=True, capture_output=True).stdout
    return read_pnm(pixels)


def cell_of(picture, size):
    """The preview cell of `size` x `size` screen pixels: each the picture's pixel nearest to its
    centre, of the picture's top-left (width - 1) x (height - 1) pixels."""
    width, height, rows = picture
    return [[rows[int((y + 0.5) * (height - 1) / size)][int((x + 0.5) * (width - 1) / size)] for x in range(size)]
            for y in range(size)]


def enlarged(cell, size):
    n = len(cell)
    return [[cell[int((y + 0.5) * n / size)][int((x + 0.5) * n / size)] for x in range(size)] for y in range(size)]


# Where the preview's top-left corner is in the window, in units: the scroll box's, inside its
# one-unit frame.
PREVIEW_ORIGIN = (17, 161)


def preview_problems(screen, picks, target_width, scale):
    """Problems with the preview cells in `screen` (a screenshot of the main window as read_pnm
    gives it): each tile's cell must be its pick scaled once into the cell's screen pixels, and,
    on a scaled screen, more than the 15 x 15 cell blown up. The preview's corner is looked for
    within a few pixels of where the frame puts it (the frame's width follows the style)."""
    _, _, rows = screen
    size = device(15, scale)
    cells = {}
    for name, pick in sorted(picks.items()):
        number = int(name[4:8]) - 1
        left, top = 16 * (number % target_width), 16 * (number // target_width)
        if device(left + 15, scale) - device(left, scale) != size:
            return ["tile %s: a cell of %d pixels" % (name, device(left + 15, scale) - device(left, scale))]
        cells[name] = (device(left, scale), device(top, scale), cell_of(decoded(pick), size), pick)

    def shown(name, origin):
        x0, y0 = origin[0] + cells[name][0], origin[1] + cells[name][1]
        return [row[x0:x0 + size] for row in rows[y0:y0 + size]]

    first = sorted(cells)[0]
    guess = (device(PREVIEW_ORIGIN[0], scale), device(PREVIEW_ORIGIN[1], scale))
    origins = [(guess[0] + dx, guess[1] + dy) for dy in range(-3, 4) for dx in range(-3, 4)]
    found = [o for o in origins if shown(first, o) == cells[first][2]]
    if not found:
        return ["%s is not its pick's cell of %d x %d pixels anywhere near %s" % (first, size, size, guess)]
    origin = found[0]
    problems = []
    for name, (_, _, expected, pick) in sorted(cells.items()):
        if shown(name, origin) != expected:
            problems.append("%s: the preview cell is not %s scaled into %d x %d pixels" % (name, pick, size, size))
        elif scale > 1 and expected == enlarged(cell_of(decoded(pick), 15), size):
            problems.append("%s: the cell of %s has no more detail than 15 x 15 pixels" % (name, pick))
    return problems
