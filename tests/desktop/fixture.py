"""What both desktop tests use: base directories, a target bitmap, the check that every tile of a
run is the reference encoding of its pick (as varnelle-bench assign, which runs the same code as
START, names the picks), and waiting for what the window shows."""
import os
import shutil
import struct
import subprocess
import sys
import time

PROJECT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
TESTDATA = os.path.abspath(os.path.join(PROJECT, "..", "shared", "testdata"))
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

    def program_windows(self):
        raise NotImplementedError

    def only_main_window_left(self, after):
        extra = [w for w in self.program_windows() if w != self.main]
        if extra:
            names = ["%s %r" % (w, " ".join(xdotool("getwindowname", w))) for w in extra]
            raise Failure("after %s, still on screen besides the main window: %s" % (after, ", ".join(names)))

    def click(self, point):
        # Relative to the window itself: the geometry xdotool reports counts the frame's title bar.
        subprocess.run(["xdotool", "mousemove", "--window", self.main, str(point[0]), str(point[1]), "click", "1"],
                       check=True)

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


def make_base(directory, files):
    """`files`: name -> shared test file."""
    os.makedirs(directory, exist_ok=True)
    for name, source in files.items():
        shutil.copy(os.path.join(TESTDATA, source), os.path.join(directory, name))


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


def check_tiles(output, picks):
    """Problems with the tiles in `output` against `picks`: missing, extra, leftover temporary
    files, or bytes other than the reference encoding of the pick."""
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
                if f.read() != references[pick]:
                    problems.append("%s is not the reference encoding of %s" % (name, pick))
    return problems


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
