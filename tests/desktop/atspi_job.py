"""Varnelle through AT-SPI, as a screen reader reads and drives it: the tree of the running
program (every control named, the right roles), then the whole job done through the
accessibility interfaces alone: actions press the buttons, the editable-text interface fills the
fields, the value interface reads the progress bar.

Run with a session bus, the accessibility bus and an X server with a window manager (see
scripts/check-desktop.sh). Usage: atspi_job.py PROGRAM WORK_DIR"""
import os
import subprocess
import sys

import pyatspi

sys.path.insert(0, os.path.dirname(__file__))
import fixture  # noqa: E402

QUESTION = "指定されたディレクトリが存在しません。作成しますか？"
CHOOSER = "ディレクトリの選択"


Failure = fixture.Failure


def wait_for(what, probe, timeout=20.0):
    # The tree changes under the probe while windows come and go.
    return fixture.wait_for(what, probe, timeout, tolerate=(Exception,))


def walk(node):
    yield node
    for i in range(node.childCount):
        child = node.getChildAtIndex(i)
        if child is not None:
            yield from walk(child)


def role_name(node):
    """The node's role as this test names it: AT-SPI calls a push button "push button" in Debian
    12 and "button" in Debian 13, but its role, ROLE_PUSH_BUTTON, is the same."""
    return "push button" if node.getRole() == pyatspi.ROLE_PUSH_BUTTON else node.getRoleName()


def find(node, role, name=None):
    for n in walk(node):
        if role_name(n) == role and (name is None or n.name == name):
            return n
    return None


def window(app, role, name=None, showing=True):
    """A top-level window of the program."""
    for i in range(app.childCount):
        w = app.getChildAtIndex(i)
        if w is not None and role_name(w) == role and (name is None or w.name == name):
            if not showing or w.getState().contains(pyatspi.STATE_SHOWING):
                return w
    return None


def windows_with_text(app, text):
    return [w for w in (app.getChildAtIndex(i) for i in range(app.childCount))
            if w is not None and any(n.name == text for n in walk(w))]


def press(node):
    action = node.queryAction()
    for i in range(action.nActions):
        if action.getName(i) in ("Press", "press", "click", "SetFocus") and action.getName(i) != "SetFocus":
            action.doAction(i)
            return
    action.doAction(0)


def set_text(node, text):
    node.queryEditableText().setTextContents(text)


def text_of(node):
    t = node.queryText()
    return t.getText(0, t.characterCount)


def sensitive(node):
    return node.getState().contains(pyatspi.STATE_SENSITIVE)


def dump(node, depth=0, lines=None):
    lines = [] if lines is None else lines
    lines.append("%s[%s] %r%s" % ("  " * depth, role_name(node), node.name,
                                  " (%s)" % node.description if node.description else ""))
    for i in range(node.childCount):
        child = node.getChildAtIndex(i)
        if child is not None:
            dump(child, depth + 1, lines)
    return lines


def check_tree(frame):
    expected = [
        ("image", "Target thumbnail"), ("text", "Base picture directory"),
        ("push button", "Choose the base picture directory"), ("text", "Output directory"),
        ("push button", "Choose the output directory"), ("push button", "Open Target"),
        ("push button", "START"), ("image", "Mosaic preview"),
    ]
    for role, name in expected:
        if find(frame, role, name) is None:
            raise Failure("no %s named %r" % (role, name))
    for node in walk(frame):
        role = role_name(node)
        if role in ("push button", "text", "image", "progress bar") and not node.name:
            raise Failure("an unnamed " + role)
    for name in ("Target thumbnail", "Mosaic preview"):
        if not find(frame, "image", name).description:
            raise Failure(name + " has no description")
    if sensitive(find(frame, "push button", "START")):
        raise Failure("START enabled before anything was chosen")


def choose_directory(app, frame, button, path, expect_question):
    press(find(frame, "push button", button))
    chooser = wait_for("the directory chooser", lambda: window(app, "dialog", CHOOSER))
    set_text(find(chooser, "text", "Directory"), path)
    press(find(chooser, "push button", "OK"))
    if expect_question:
        question = wait_for("the question", lambda: windows_with_text(app, QUESTION))[0]
        press(find(question, "push button", "Yes"))
    wait_for("the chooser to close", lambda: window(app, "dialog", CHOOSER) is None)


def main():
    program, work = sys.argv[1], sys.argv[2]
    base, bad_base = os.path.join(work, "base"), os.path.join(work, "bad-base")
    output = os.path.join(work, "出力 タイル")  # made by the chooser after its question
    target = os.path.join(work, "target.bmp")
    fixture.make_base(base, fixture.BASE)
    # The third picture is large, so that the bar can be read while it is measured; the fourth
    # cannot be read.
    fixture.make_base(bad_base, {"1.jpg": fixture.GOOD[0], "2.jpg": fixture.GOOD[1],
                                 "4.jpg": "jpeg/bad/gen-not-a-jpeg.jpg"})
    fixture.make_noise_jpeg(os.path.join(bad_base, "3.jpg"), 6000, 4000)
    tiles = fixture.make_target(target)
    picks = fixture.expected_picks(base, target, os.path.join(work, "expected"))
    if len(picks) != tiles:
        raise Failure("varnelle-bench assign made %d tiles, not %d" % (len(picks), tiles))

    env = dict(os.environ, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", QT_QPA_PLATFORM="xcb")
    process = subprocess.Popen([program], env=env)
    try:
        def find_app():
            desktop = pyatspi.Registry.getDesktop(0)
            for i in range(desktop.childCount):
                a = desktop.getChildAtIndex(i)
                if a is not None and a.name == "Varnelle" and window(a, "frame", "Varnelle"):
                    return a
            return None
        app = wait_for("the program on the accessibility bus", find_app, 30)
        frame = window(app, "frame", "Varnelle")
        print("\n".join(dump(frame)))
        check_tree(frame)

        choose_directory(app, frame, "Choose the output directory", output, expect_question=True)
        if not os.path.isdir(output) or text_of(find(frame, "text", "Output directory")) != output:
            raise Failure("the output directory was not created and shown")

        # A picture that cannot be decoded stops the reader at its position, read through the
        # value interface while the picture before it is measured: "Wait..." then closes by
        # itself, and the error box names the picture, the reason and how far the measuring got.
        press(find(frame, "push button", "Choose the base picture directory"))
        chooser = wait_for("the directory chooser", lambda: window(app, "dialog", CHOOSER))
        set_text(find(chooser, "text", "Directory"), bad_base)
        press(find(chooser, "push button", "OK"))
        wait_dialog = wait_for("Wait...", lambda: window(app, "dialog", "Wait..."))
        bar = find(wait_dialog, "progress bar")
        if not bar or not bar.name:
            raise Failure("no named progress bar in Wait...")
        value = bar.queryValue()
        wait_for("the bar at the third picture", lambda: value.currentValue == 2)
        print("progress bar %r: %g of %g" % (bar.name, value.currentValue, value.maximumValue))
        if value.maximumValue != 3:
            raise Failure("progress bar maximum %g, not 3" % value.maximumValue)
        error_text = (os.path.join(bad_base, "4.jpg") + ": Not a JPEG file: starts with 0x54 0x68\n\n"
                      "The measuring stopped at picture 4 of 4: the 3 pictures before it were measured, "
                      "and START uses them.")
        box = wait_for("the error box, nobody closing Wait...", lambda: windows_with_text(app, error_text), 60)[0]
        if window(app, "dialog", "Wait...") is not None:
            raise Failure("Wait... is still up beside the error box")
        press(find(box, "push button", "OK"))
        wait_for("the error box to close", lambda: not windows_with_text(app, error_text))

        choose_directory(app, frame, "Choose the base picture directory", base, expect_question=False)
        wait_for("Wait... to close", lambda: window(app, "dialog", "Wait...") is None)

        press(find(frame, "push button", "Open Target"))
        dialog = wait_for("the file dialog", lambda: window(app, "dialog"))
        name_field = wait_for("the file name field", lambda: find(dialog, "text", "File name:"))
        set_text(name_field, target)
        press(find(dialog, "push button", "Open"))
        wait_for("the file dialog to close", lambda: window(app, "dialog") is None)

        start = find(frame, "push button", "START")
        wait_for("START to be enabled", lambda: sensitive(start))
        press(start)
        wait_for("the tiles", lambda: len([n for n in os.listdir(output) if n.startswith("tile")]) == tiles, 60)
        wait_for("START to be enabled again", lambda: sensitive(start), 60)
        problems = fixture.check_tiles(output, picks)
        if problems:
            raise Failure("; ".join(problems))
        print("the job through AT-SPI: %d tiles, each the reference encoding of its pick" % tiles)
    finally:
        process.terminate()
        process.wait(10)


if __name__ == "__main__":
    try:
        main()
    except Failure as failure:
        print("atspi_job: " + str(failure), file=sys.stderr)
        sys.exit(1)
