"""varnelle-mosaic under the limits a machine or an administrator sets (prlimit), where only a real
process shows what the program does: each case must end with status 1 and a message that says
what is wrong, or with the file made, never a signal; no temporary file is left.

- A mosaic whose cells need more memory than the process may have is refused before any work,
  naming the largest cell that fits; that cell works under the same limit, and one more does not.
- A target whose header claims 16384 x 16384 pixels (a 60-byte run-length bitmap) is refused
  from its header: under an address space of 256 MiB, where its pixels would not fit.
- A photo of 3 GB that is no picture is not read into memory: under 1 GiB it is refused as no
  picture, at once.
- Under an address space too small for its threads, it makes the mosaic on its own thread: the
  same bytes.

The limits bound the emulator under qemu-user, not the program: this runs on the build machine's
own processor only.
Usage: mosaic_limits.py VARNELLE_MOSAIC   (needs prlimit and cjpeg)"""
import os
import re
import struct
import subprocess
import sys
import tempfile

MOSAIC = sys.argv[1]


def fail(message):
    print("mosaic_limits: FAIL: " + message, file=sys.stderr)
    sys.exit(1)


def bitmap(path, width, height, pixel=b"\x40\x80\xc0"):
    row = (width * 3 + 3) // 4 * 4
    data = (pixel * width).ljust(row, b"\0") * height
    with open(path, "wb") as f:
        f.write(b"BM" + struct.pack("<IHHI", 54 + len(data), 0, 0, 54) +
                struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(data), 2835, 2835, 0, 0) + data)


def run(limit, *arguments):
    """The program under prlimit's `limit`: (status, standard error)."""
    done = subprocess.run(["prlimit", limit, MOSAIC, *arguments], capture_output=True, text=True)
    if done.returncode < 0 or done.returncode > 2:
        fail("%s %s: status %d (a signal?) %s" % (limit, " ".join(arguments), done.returncode, done.stderr))
    return done.returncode, done.stderr


def expect_failure(limit, arguments, pattern, folder):
    status, errors = run(limit, *arguments)
    if status != 1 or not re.search(pattern, errors):
        fail("%s %s: status %d, %r; wanted status 1 and %r" % (limit, " ".join(arguments), status, errors, pattern))
    left = [name for name in os.listdir(folder) if name.endswith(".tmp")]
    if left:
        fail("left behind: %s" % left)
    return errors


with tempfile.TemporaryDirectory() as folder:
    os.chdir(folder)
    bitmap("target.bmp", 2, 2)
    os.mkdir("tiles")
    for k in range(1, 5):
        bitmap("tile.bmp", 40, 30, bytes([40 * k, 255 - 40 * k, 90]))
        subprocess.run(["cjpeg", "-quality", "90", "-outfile", "tiles/tile%04d.jpg" % k, "tile.bmp"], check=True)

    # The memory the cells need, against half of a 1 GiB data limit.
    data = "--data=%d" % (1 << 30)
    errors = expect_failure(data, ["assemble", "target.bmp", "tiles", "m.jpg", "--cell", "8000"],
                            r"needs about \d+ MB of memory.*: cells of 8 to \d+ pixels fit", folder)
    largest = int(re.search(r"cells of 8 to (\d+) pixels fit", errors).group(1))
    status, errors = run(data, "assemble", "target.bmp", "tiles", "m.jpg", "--cell", str(largest))
    if status != 0 or not os.path.exists("m.jpg"):
        fail("the cell named as fitting, %d, did not: %s" % (largest, errors))
    os.remove("m.jpg")
    expect_failure(data, ["assemble", "target.bmp", "tiles", "m.jpg", "--cell", str(largest + 1)],
                   "cells of 8 to %d pixels fit" % largest, folder)

    # A header that claims more than its file holds: refused from the header.
    with open("rle.bmp", "wb") as f:
        f.write(b"BM" + struct.pack("<IHHI", 60, 0, 0, 58) +
                struct.pack("<IiiHHIIiiII", 40, 16384, 16384, 1, 8, 1, 2, 2835, 2835, 1, 0) + b"\x10\x20\x30\0" + b"\0\1")
    expect_failure("--as=%d" % (256 << 20), ["assemble", "rle.bmp", "tiles", "m.jpg"],
                   r"rle.bmp: A mosaic of 16384 x 16384 cells is wider than a JPEG file holds", folder)

    # A large file that is no picture: never read whole.
    with open("big.png", "wb") as f:
        f.truncate(3 << 30)
    expect_failure("--as=%d" % (1 << 30), ["target", "big.png", "t.bmp"], r"big.png: Not a picture that can be read",
                   folder)
    os.remove("big.png")

    # Room for the program, not for its threads.
    run("--as=%d" % (1 << 40), "assemble", "target.bmp", "tiles", "free.jpg")
    status, errors = run("--as=%d" % (120 << 20), "assemble", "target.bmp", "tiles", "m.jpg")
    if status != 0:
        fail("without threads of its own: status %d, %s" % (status, errors))
    with open("free.jpg", "rb") as a, open("m.jpg", "rb") as b:
        if a.read() != b.read():
            fail("the mosaic made without threads of its own differs")
print("mosaic_limits: passed")
