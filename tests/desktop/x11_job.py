"""The whole job through the real window, as a person does it: an X server with a window manager,
the program as users run it (platform xcb), driven with the mouse and keyboard through xdotool.
After every dialog no window of the program but the main window may stay on screen, and the next
click must do what it says. A base directory with a picture cut short comes first: "Wait..." must
close by itself, and the error box take Return. With QT_SCALE_FACTOR set (1.5, 2: a scaled screen) the clicks follow
the scale, and the preview, read from a screenshot, must show each cell at the screen's pixels.

With --flat the base pictures are flat colours and the target uses only those, so that each pick
is known without varnelle-bench: the installed program's test (debian/tests), where no build is.
With --mosaic VARNELLE_MOSAIC the run's tiles are put together into the mosaic at the end.

Usage: x11_job.py [--flat] [--mosaic VARNELLE_MOSAIC] PROGRAM WORK_DIR   (inside scripts/x11-session.sh)"""
import os
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(__file__))
import fixture  # noqa: E402
from fixture import BASE_FOLDER_BUTTON, CHOOSER, OPEN_TARGET, OUTPUT_FOLDER_BUTTON, START  # noqa: E402

Failure = fixture.Failure
wait_for = fixture.wait_for
xdotool = fixture.xdotool


class Session(fixture.WindowSession):
    def __init__(self, program, work):
        self.work = work
        self.scale = float(os.environ.get("QT_SCALE_FACTOR", "1"))
        self.log = open(os.path.join(work, "varnelle.log"), "w")
        # In the target's folder, where the file dialog then opens (see type_file_name_and_open):
        # with settings of its own, Qt's dialog remembers no folder of an earlier run.
        env = dict(os.environ, QT_QPA_PLATFORM="xcb", XDG_CONFIG_HOME=os.path.join(work, "config"))
        self.process = subprocess.Popen([program], env=env, stdout=self.log, stderr=subprocess.STDOUT, cwd=work)
        self.main = wait_for("the main window", lambda: self.visible_named("^Varnelle$"), 30)[0]

    def visible_named(self, pattern):
        return xdotool("search", "--onlyvisible", "--name", pattern)

    def program_windows(self):
        """Visible windows of the program: its own X windows, popups included."""
        return xdotool("search", "--onlyvisible", "--pid", str(self.process.pid))

    def type_text(self, window, text):
        map_keys(text)
        subprocess.run(["xdotool", "windowactivate", "--sync", window], check=True)
        subprocess.run(["xdotool", "key", "--clearmodifiers", "ctrl+a"], check=True)
        subprocess.run(["xdotool", "type", "--delay", "15", text], check=True)

    def type_and_return(self, window, text):
        self.type_text(window, text)
        subprocess.run(["xdotool", "key", "Return"], check=True)

    def type_file_name_and_open(self, dialog, path):
        """The file dialog's name field lists the files its name matches, as soon as the typed name
        matches one: at that key, or later, once the dialog has read the folder (a loaded machine
        types faster than it reads). While that list is open it takes Return to close itself, and
        the dialog stays. The list may also close by itself: when the dialog loses the focus for a
        moment while it selects the typed file, Qt closes the list and rewrites the field to the
        file's bare name (QFileDialog's selectionChanged; seen under qemu-user on a loaded machine),
        which names the same file only in the dialog's folder: the program runs in the target's
        folder, where the dialog opens. So Return is pressed with the list closed, and pressed
        again only while the dialog stays without its list."""
        self.type_text(dialog, path)
        listed = lambda: [w for w in self.program_windows() if w not in (self.main, dialog)]  # noqa: E731

        def closes_within(seconds):
            try:
                wait_for("the file dialog to close", lambda: dialog not in self.program_windows(), seconds)
                return True
            except Failure:
                return False

        for _ in range(3):
            try:
                wait_for("the name field's completion list", listed, 5)
            except Failure:  # it did not open, or it has closed by itself
                print("x11_job: no completion list after typing the name", file=sys.stderr)
            else:
                subprocess.run(["xdotool", "key", "Return"], check=True)
                wait_for("the completion list to close", lambda: not listed())
                if closes_within(2):  # the list had just closed by itself: that Return opened the file
                    return
            subprocess.run(["xdotool", "key", "Return"], check=True)
            if closes_within(15):
                return
            # A list that opened meanwhile took that Return.
            print("x11_job: the file dialog stayed after Return; Return again", file=sys.stderr)
        raise Failure("the file dialog stayed open after Return")

    def close(self):
        self.process.terminate()
        self.process.wait(10)
        self.log.close()


def map_keys(text):
    """Gives every character of `text` that the keyboard map lacks a key of its own, before any is
    typed. Otherwise xdotool types such a character by remapping a spare key, pressing it, and
    remapping it for the next one: Qt asks the server for the new map only when it reads the notice
    of the change, by then perhaps the next character's map, and so typed a character twice or lost
    one (with 120 ms between characters, on a loaded machine). With the map unchanged while typing
    there is no such moment."""
    table = subprocess.run(["xmodmap", "-pke"], capture_output=True, text=True, check=True).stdout
    keys = {}
    for line in table.splitlines():
        code, _, syms = line.partition("=")
        keys[int(code.split()[1])] = syms.split()
    mapped = {sym for syms in keys.values() for sym in syms}
    wanted = sorted({"U%04X" % ord(c) for c in text if not c.isascii()} - mapped)
    free = [code for code, syms in sorted(keys.items()) if not syms]
    if len(free) < len(wanted):
        raise Failure("no free keys for %d characters" % len(wanted))
    if wanted:
        expressions = []
        for code, sym in zip(free, wanted):
            expressions += ["-e", "keycode %d = %s %s" % (code, sym, sym)]
        subprocess.run(["xmodmap"] + expressions, check=True)


def choose_directory(s, button, path, question, what, measuring=60):
    s.click(button)
    chooser = wait_for("the directory chooser", lambda: s.visible_named("^" + CHOOSER + "$"))[0]
    s.type_and_return(chooser, path)
    if question:
        # The question comes over the chooser; Return answers its default, Yes.
        wait_for("the question", lambda: len(s.visible_named("^" + CHOOSER + "$")) >= 2)
        subprocess.run(["xdotool", "key", "Return"], check=True)
    wait_for("the chooser to close", lambda: not s.visible_named("^" + CHOOSER + "$"))
    wait_for("Wait... to close", lambda: not s.visible_named("^Wait\\.\\.\\.$"), measuring)
    time.sleep(0.3)  # anything left behind has had time to show
    s.only_main_window_left(what)


def measuring_stops_at_a_cut_short_copy(s, base, work):
    """A base directory whose third picture is a copy cut short in its header: "Wait..." closes
    by itself and the error box, over the main window, takes Return; nothing else stays."""
    bad = os.path.join(work, "cut-short")
    os.makedirs(bad)
    pictures = sorted(os.listdir(base))
    for i, name in enumerate(pictures[:2]):
        shutil.copy(os.path.join(base, name), os.path.join(bad, "%d.jpg" % (i + 1)))
    with open(os.path.join(base, pictures[0]), "rb") as f:
        head = f.read(300)
    with open(os.path.join(bad, "3.jpg"), "wb") as f:
        f.write(head)
    s.click(BASE_FOLDER_BUTTON)
    chooser = wait_for("the directory chooser", lambda: s.visible_named("^" + CHOOSER + "$"))[0]
    s.type_and_return(chooser, bad)
    wait_for("the chooser to close", lambda: not s.visible_named("^" + CHOOSER + "$"))
    box = wait_for("the error box, nobody closing Wait...",
                   lambda: [w for w in s.visible_named("^Varnelle$") if w != s.main], 60)[0]
    if s.visible_named("^Wait\\.\\.\\.$"):
        raise Failure("Wait... is still up beside the error box")
    subprocess.run(["xdotool", "windowactivate", "--sync", box], check=True)
    subprocess.run(["xdotool", "key", "Return"], check=True)
    wait_for("the error box to close", lambda: box not in s.program_windows())
    time.sleep(0.3)
    s.only_main_window_left("the error box")


def job(s):
    work = s.work
    base = os.path.join(work, "base")
    output = os.path.join(work, "新しい 出力")
    target = os.path.join(work, "target.bmp")
    if FLAT:
        tiles, picks = fixture.make_flat_target(target, fixture.make_flat_base(base), width=6)
    else:
        fixture.make_base(base, fixture.BASE)
        tiles = fixture.make_target(target, width=6)
        picks = fixture.expected_picks(base, target, os.path.join(work, "expected"))
        fixture.require_tagged_pick(picks)

    choose_directory(s, OUTPUT_FOLDER_BUTTON, output, True, "the output directory chooser")
    if not os.path.isdir(output):
        raise Failure("the output directory was not created")

    s.click(OPEN_TARGET)
    dialog = s.new_dialog("the file dialog")
    s.type_file_name_and_open(dialog, target)
    wait_for("the file dialog to close", lambda: dialog not in s.program_windows())
    time.sleep(0.3)
    s.only_main_window_left("Open Target")

    # The first click after the file dialog must open the chooser.
    measuring_stops_at_a_cut_short_copy(s, base, work)
    choose_directory(s, BASE_FOLDER_BUTTON, base, False, "the base directory chooser")

    s.click(START)
    wait_for("the tiles", lambda: len([n for n in os.listdir(output) if n.startswith("tile")]) == tiles, 60)
    wait_for("the run's end", lambda: not fixture.check_tiles(output, picks), 30)
    problems = fixture.check_tiles(output, picks)
    if problems:
        raise Failure("; ".join(problems))
    s.check_preview(picks, 6, "window-at-%g.png" % s.scale)

    fixture.run_again(s, output, lambda: fixture.check_tiles(output, picks), 60)
    if MOSAIC:
        print(fixture.check_mosaic(MOSAIC, target, output, os.path.join(work, "mosaic.jpg"), 6, tiles))
    return tiles


FLAT = "--flat" in sys.argv
if FLAT:
    sys.argv.remove("--flat")
MOSAIC = None
if "--mosaic" in sys.argv:
    at = sys.argv.index("--mosaic")
    MOSAIC = sys.argv[at + 1]
    del sys.argv[at:at + 2]
if __name__ == "__main__":
    fixture.main("x11_job", Session, job, "the job through the real window: %d tiles right, twice, in %.1f s")
