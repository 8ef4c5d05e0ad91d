"""varnelle-mosaic.exe under Wine against the Linux build's varnelle-mosaic: the same target bitmap
from the same photos (a phone's portrait JPEG with its orientation and camera tags, a PNG), and the
same mosaic, byte for byte, from the same run's tiles (the desktop jobs' base, varnelle-bench
assign) at two cell sizes, one of them past the 999th tile's cells.

Usage: wine_mosaic.py WINDOWS_PROGRAM WORK   (the Windows build's varnelle-mosaic.exe, after
scripts/build.sh and scripts/build-windows.sh; inside an X session, for Wine)"""
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(__file__))
import fixture  # noqa: E402

LINUX = os.path.join(fixture.PROJECT, "build", "src", "mosaic", "varnelle-mosaic")
WINE_RUN = os.path.join(fixture.PROJECT, "scripts", "windows", "wine-run.sh")


def windows(path):
    return "Z:" + path.replace("/", "\\")


def both(program, arguments, work, name):
    """The Linux and the Windows program's outputs for the same command: {system: bytes}."""
    outputs = {}
    for system in ("linux", "windows"):
        output = os.path.join(work, "%s-%s" % (system, name))
        if system == "linux":
            command = [LINUX] + arguments + [output]
        else:
            command = [WINE_RUN, program] + [windows(a) if os.path.isabs(a) else a for a in arguments] + [windows(output)]
        result = subprocess.run(command, capture_output=True)
        if result.returncode != 0:
            raise fixture.Failure("%s: status %d: %s" % (" ".join(command), result.returncode,
                                                         result.stderr.decode("utf-8", "replace").strip()))
        with open(output, "rb") as f:
            outputs[system] = f.read()
    if outputs["linux"] != outputs["windows"]:
        raise fixture.Failure("%s: the Windows build's %d bytes are not the Linux build's %d" %
                              (name, len(outputs["windows"]), len(outputs["linux"])))
    return outputs["linux"]


def main(program, work):
    os.makedirs(work, exist_ok=True)
    portrait = os.path.join(work, "portrait.jpg")
    with open(os.path.join(fixture.TESTDATA, fixture.GOOD[0]), "rb") as f:
        with open(portrait, "wb") as out:
            out.write(fixture.with_phone_exif(f.read(), 6))
    png = os.path.join(work, "photo.png")
    subprocess.run(["convert", os.path.join(fixture.TESTDATA, fixture.GOOD[2]), png], check=True)
    both(program, ["target", png], work, "png-target.bmp")
    both(program, ["target", portrait, "--tiles", "40"], work, "small-target.bmp")
    both(program, ["target", portrait, "--tiles", "1200"], work, "large-target.bmp")

    checked = []
    for target_name, cell in (("small-target.bmp", "64"), ("large-target.bmp", "16")):
        target = os.path.join(work, "linux-" + target_name)
        base, tiles = os.path.join(work, "base"), os.path.join(work, "tiles-" + target_name)
        fixture.make_base(base, fixture.BASE)
        picks = fixture.expected_picks(base, target, tiles)
        mosaic = both(program, ["assemble", target, tiles, "--cell", cell], work, target_name + ".jpg")
        checked.append("%d tiles at %s pixels a cell (%d bytes)" % (len(picks), cell, len(mosaic)))
    print("varnelle-mosaic under Wine: the Linux build's bytes for 3 targets and 2 mosaics: " + "; ".join(checked))


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    try:
        main(*sys.argv[1:])
    except fixture.Failure as failure:
        print("wine_mosaic: %s" % failure, file=sys.stderr)
        sys.exit(1)
