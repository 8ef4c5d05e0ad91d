"""The README's screenshot of the window: a whole run over a directory of photographs, with a
target made from one of them, through the real window as a person does it (x11_job's session);
the window is captured once every tile is painted. At QT_SCALE_FACTOR 2 it is the window at 200 %.

Usage: readme_screenshot.py PROGRAM WORK_DIR PHOTOS TARGET_PHOTO OUT.png   (inside
scripts/x11-session.sh)"""
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(__file__))
import fixture  # noqa: E402
import x11_job  # noqa: E402
from fixture import BASE_FOLDER_BUTTON, OPEN_TARGET, OUTPUT_FOLDER_BUTTON, START  # noqa: E402


def main():
    program, work, photos, photo, out = sys.argv[1:6]
    os.makedirs(work, exist_ok=True)
    target = os.path.join(work, "target.bmp")
    # 37 x 27 pixels: 999 tiles, one for each pixel.
    subprocess.run(["convert", photo, "-resize", "37x27!", "-type", "TrueColor", "BMP3:" + target], check=True)
    output = os.path.join(work, "モザイク")
    s = x11_job.Session(program, work)
    try:
        x11_job.choose_directory(s, OUTPUT_FOLDER_BUTTON, output, True, "the output directory chooser")
        s.click(OPEN_TARGET)
        dialog = s.new_dialog("the file dialog")
        s.type_file_name_and_open(dialog, target)
        fixture.wait_for("the file dialog to close", lambda: dialog not in s.program_windows())
        x11_job.choose_directory(s, BASE_FOLDER_BUTTON, photos, False, "the base directory chooser", 600)
        s.click(START)
        fixture.wait_for("999 tiles", lambda: len(os.listdir(output)) == 999, 900)
        time.sleep(2)  # the last cells painted
        subprocess.run(["xdotool", "mousemove", "0", "0"], check=True)
        subprocess.run(["import", "-window", s.main, out], check=True)
        print(out)
    finally:
        s.close()


if __name__ == "__main__":
    main()
