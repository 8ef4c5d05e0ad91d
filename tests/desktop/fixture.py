"""What both desktop tests use: base directories, a target bitmap, the check that every tile of a
run is the reference encoding of its pick (as varnelle-bench assign, which runs the same code as
START, names the picks), and waiting for what the window shows."""
import os
import shutil
import struct
import subprocess
import time

PROJECT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
TESTDATA = os.path.abspath(os.path.join(PROJECT, "..", "shared", "testdata"))
BENCH = os.path.join(PROJECT, "build", "bench", "varnelle-bench")

class Failure(Exception):
    pass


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


def make_target(path, width=6, height=5):
    """A 24-bit bottom-up bitmap of a colour gradient: width x height tiles."""
    row_bytes = (width * 3 + 3) // 4 * 4
    rows = []
    for y in reversed(range(height)):
        row = b"".join(bytes((40 + 30 * y, 200 - 30 * x, 60 + 25 * x)) for x in range(width))  # B, G, R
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
