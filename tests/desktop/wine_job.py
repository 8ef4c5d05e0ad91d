"""The whole job through the Windows program's real window under Wine, as a person does it: an X
server with a window manager, driven with the mouse and keyboard through xdotool. Directory
names with Japanese text are pasted from the clipboard (typing them through xdotool's remapped
keys reaches Wine garbled). Every tile must be, byte for byte, the tile the Linux build writes for
the same inputs, and the Japanese texts must be drawn as glyphs, not as empty boxes.

With a DPI (the system's setting, 96 for 100 %, 144 for 150 %) it sets Wine's prefix to it first:
the clicks follow the scale, and the preview, read from a screenshot, must show each cell at the
screen's pixels.

Usage: wine_job.py PROGRAM WORK_DIR [DPI]   (inside scripts/x11-session.sh, with
WINEPREFIX set)"""
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(__file__))
import fixture  # noqa: E402
from fixture import BASE_FOLDER_BUTTON, CHOOSER, OPEN_TARGET, OUTPUT_FOLDER_BUTTON, START  # noqa: E402

WINE_RUN = os.path.join(fixture.PROJECT, "scripts", "windows", "wine-run.sh")

Failure = fixture.Failure
wait_for = fixture.wait_for
xdotool = fixture.xdotool


def windows_path(path):
    """The path as the Windows program sees the Linux file system: drive Z: is "/"."""
    return "Z:" + path.replace("/", "\\")


def distinct_glyph_shapes(window, work, name):
    """How many differently shaped marks the window shows: each connected group of dark pixels,
    cut to its bounding box. Text drawn without its font shows as one box shape repeated."""
    png = os.path.join(work, name)
    subprocess.run(["import", "-window", window, png], check=True, capture_output=True)
    pbm = subprocess.run(["convert", png, "-colorspace", "gray", "-threshold", "55%", "pbm:-"],
                         check=True, capture_output=True).stdout
    fields, at = [], 0
    while len(fields) < 3:  # P4, width, height, then one whitespace byte
        while pbm[at:at + 1].isspace():
            at += 1
        start = at
        while not pbm[at:at + 1].isspace():
            at += 1
        fields.append(pbm[start:at])
    width, height = int(fields[1]), int(fields[2])
    data, row_bytes = pbm[at + 1:], (width + 7) // 8
    dark = [[bool(data[y * row_bytes + x // 8] & (0x80 >> (x % 8))) for x in range(width)] for y in range(height)]
    seen = [[False] * width for _ in range(height)]
    shapes = set()
    for y0 in range(height):
        for x0 in range(width):
            if not dark[y0][x0] or seen[y0][x0]:
                continue
            stack, pixels = [(x0, y0)], []
            seen[y0][x0] = True
            while stack:
                x, y = stack.pop()
                pixels.append((x, y))
                for nx in (x - 1, x, x + 1):
                    for ny in (y - 1, y, y + 1):
                        if 0 <= nx < width and 0 <= ny < height and dark[ny][nx] and not seen[ny][nx]:
                            seen[ny][nx] = True
                            stack.append((nx, ny))
            left, top = min(p[0] for p in pixels), min(p[1] for p in pixels)
            right, bottom = max(p[0] for p in pixels), max(p[1] for p in pixels)
            if 4 <= bottom - top <= 40 and right - left <= 40:  # a mark the size of text
                shapes.add(frozenset((x - left, y - top) for x, y in pixels))
    return len(shapes)


class Session(fixture.WindowSession):
    def __init__(self, program, work):
        self.work = work
        dpi = int(sys.argv[3]) if len(sys.argv) > 3 else 96
        self.scale = dpi / 96
        subprocess.run([WINE_RUN, "reg", "add", "HKCU\\Control Panel\\Desktop", "/v", "LogPixels", "/t", "REG_DWORD",
                        "/d", str(dpi), "/f"], check=True, capture_output=True)
        self.log = open(os.path.join(work, "varnelle.log"), "w")
        self.process = subprocess.Popen([WINE_RUN, program], cwd=os.path.dirname(program),
                                        stdout=self.log, stderr=subprocess.STDOUT)
        self.main = wait_for("the main window", lambda: self.named("^Varnelle$"), 60)[0]

    def program_windows(self):
        """Visible top-level windows of the Windows program (Wine names their class after it)."""
        return xdotool("search", "--onlyvisible", "--classname", "^varnelle\\.exe$")

    def named(self, pattern):
        return [w for w in xdotool("search", "--onlyvisible", "--name", pattern) if w in self.program_windows()]

    def enter(self, window, text):
        """Replaces the focused field's text with `text` and presses Return: ASCII typed, anything
        else pasted (Wine reads the X clipboard)."""
        subprocess.run(["xdotool", "windowactivate", "--sync", window], check=True)
        # Without a pointer over it, Wine may leave the keyboard with the window below.
        subprocess.run(["xdotool", "mousemove", "--window", window, "20", "20"], check=True)
        subprocess.run(["xdotool", "key", "--clearmodifiers", "ctrl+a"], check=True)
        if text.isascii():
            subprocess.run(["xdotool", "type", "--delay", "15", text], check=True)
        else:
            subprocess.run(["xclip", "-selection", "clipboard"], input=text.encode(), check=True)
            time.sleep(0.2)
            subprocess.run(["xdotool", "key", "--clearmodifiers", "ctrl+v"], check=True)
        time.sleep(0.3)
        subprocess.run(["xdotool", "key", "Return"], check=True)

    def close(self):
        subprocess.run(["xdotool", "windowclose", self.main], capture_output=True)
        try:
            self.process.wait(15)
        except subprocess.TimeoutExpired:
            self.process.kill()
        self.log.close()


def choose_directory(s, button, path, question, what):
    s.click(button)
    chooser = wait_for("the directory chooser", lambda: s.named("^" + CHOOSER + "$"))[0]
    s.enter(chooser, windows_path(path))
    if question:
        # The question comes over the chooser, under the same title; its text is Japanese.
        box = wait_for("the question", lambda: [w for w in s.named("^" + CHOOSER + "$") if w != chooser])[0]
        time.sleep(0.5)
        shapes = distinct_glyph_shapes(box, s.work, "question.png")
        if shapes < 15:
            raise Failure("the question's Japanese text is not drawn: %d distinct marks" % shapes)
        subprocess.run(["xdotool", "key", "Return"], check=True)  # its default, Yes
    wait_for("the chooser to close", lambda: not s.named("^" + CHOOSER + "$"), 30)
    wait_for("Wait... to close", lambda: not s.named("^Wait\\.\\.\\.$"), 120)
    time.sleep(0.5)
    s.only_main_window_left(what)


def linux_tiles(scratch):
    """Tile name -> bytes, as the Linux build's varnelle-bench assign wrote them into `scratch`
    (fixture.expected_picks)."""
    tiles = {}
    for name in sorted(os.listdir(scratch)):
        with open(os.path.join(scratch, name), "rb") as f:
            tiles[name] = f.read()
    return tiles


def tile_problems(output, expected):
    present = sorted(os.listdir(output))
    if present != sorted(expected):
        return ["files %s, expected %s" % (present, sorted(expected))]
    problems = []
    for name, data in expected.items():
        with open(os.path.join(output, name), "rb") as f:
            if f.read() != data:
                problems.append(name + " differs from the Linux build's")
    return problems


def job(s):
    work = s.work
    base = os.path.join(work, "写真 ベース")
    output = os.path.join(work, "新しい 出力")
    target = os.path.join(work, "target.bmp")
    fixture.make_base(base, fixture.BASE)
    count = fixture.make_target(target, width=6)
    picks = fixture.expected_picks(base, target, os.path.join(work, "linux-tiles"))
    fixture.require_tagged_pick(picks)
    expected = linux_tiles(os.path.join(work, "linux-tiles"))
    if len(expected) != count:
        raise Failure("the Linux build wrote %d tiles, expected %d" % (len(expected), count))

    choose_directory(s, OUTPUT_FOLDER_BUTTON, output, True, "the output directory chooser")
    if not os.path.isdir(output):
        raise Failure("the output directory was not created")

    s.click(OPEN_TARGET)
    dialog = s.new_dialog("the file dialog")
    s.enter(dialog, windows_path(target))
    wait_for("the file dialog to close", lambda: dialog not in s.program_windows())
    time.sleep(0.5)
    s.only_main_window_left("Open Target")

    choose_directory(s, BASE_FOLDER_BUTTON, base, False, "the base directory chooser")
    shapes = distinct_glyph_shapes(s.main, work, "main.png")  # the base directory's name among the texts
    if shapes < 30:
        raise Failure("the main window's texts are not drawn: %d distinct marks" % shapes)

    s.click(START)
    wait_for("the run's tiles", lambda: not tile_problems(output, expected), 120)
    s.check_preview(picks, 6, "window-at-%d-dpi.png" % round(96 * s.scale))

    fixture.run_again(s, output, lambda: tile_problems(output, expected), 120)
    return count


if __name__ == "__main__":
    fixture.main("wine_job", Session, job,
                 "the job through the Windows window under Wine: %d tiles, the Linux build's bytes, twice, in %.1f s")
