"""The Windows packages as a Windows user meets them, under Wine in a prefix of its own (a fresh
"Windows"): the portable zip unpacked into an empty folder and its program started; then the
installer run silently, the installed program started from its Start-menu entry, and the
uninstaller run silently. Each program must show its window "Varnelle" with the program's icon and
load every DLL of its folder and no other that is not the system's own; the uninstaller must leave
nothing of the installation behind (files, Start-menu entry, uninstall entry, anything in the
registry naming Varnelle) and must keep a file of the user's in the program's folder. Beside each,
varnelle-mosaic.exe must run from the command line, its DLLs the folder's, and have no Start-menu
entry of its own.

Usage: wine_package.py ZIP SETUP WORK   (inside scripts/x11-session.sh)"""
import os
import re
import subprocess
import sys
import time
import zipfile

sys.path.insert(0, os.path.dirname(__file__))
import fixture  # noqa: E402

WINE_RUN = os.path.join(fixture.PROJECT, "scripts", "windows", "wine-run.sh")
ICONS = os.path.join(fixture.PROJECT, "desktop", "icons", "hicolor")
UNINSTALL_KEY = r"HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Varnelle"
INSTALL_DIR = r"C:\Program Files\Varnelle"
QT_FILE_DIALOG_KEY = r"Software\QtProject\OrganizationDefaults\FileDialog"
SHORTCUT = r"C:\ProgramData\Microsoft\Windows\Start Menu\Programs\Varnelle.lnk"


def news_version():
    """The newest version NEWS.md names: the one every package of this tree carries."""
    with open(os.path.join(fixture.PROJECT, "NEWS.md"), encoding="utf-8") as f:
        return re.search(r"^## (\d+(?:\.\d+)+) ", f.read(), re.M).group(1)

Failure = fixture.Failure
wait_for = fixture.wait_for
xdotool = fixture.xdotool


class Wine:
    """A Wine prefix of its own, made at first use; Wine's menu builder off, so that the
    installer's Start-menu entry does not reach the Linux desktop's menus."""

    def __init__(self, prefix):
        self.prefix = prefix
        # zlib1=n,b: the program's own zlib1.dll before Wine's (Windows has none of its own).
        self.env = dict(os.environ, WINEPREFIX=prefix, WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe=;zlib1=n,b")

    def run(self, *args, debug=None, log=None, check=True):
        env = dict(self.env, WINEDEBUG=debug) if debug else self.env
        result = subprocess.run([WINE_RUN] + list(args), env=env, stdout=log or subprocess.PIPE,
                                stderr=log or subprocess.PIPE)
        if check and result.returncode != 0:
            raise Failure("%s ended with status %d" % (" ".join(args), result.returncode))
        return result

    def start(self, args, log):
        return subprocess.Popen([WINE_RUN] + list(args), env=dict(self.env, WINEDEBUG="+loaddll"),
                                stdout=log, stderr=subprocess.STDOUT)

    def wait_idle(self):
        """Every Wine process of the prefix ended and the registry written to its files."""
        subprocess.run(["wineserver", "-w"], env=self.env, check=True)

    def unix_path(self, windows_path):
        drive, rest = windows_path[0].lower(), windows_path[3:].replace("\\", "/")
        return os.path.join(self.prefix, "dosdevices", drive + ":", rest)

    def files(self):
        """Every file and folder on drive C:, but the temporary folders' contents."""
        drive = os.path.join(self.prefix, "drive_c")
        found = set()
        for directory, subdirectories, names in os.walk(drive):
            relative = os.path.relpath(directory, drive)
            if "temp" in relative.lower().split(os.sep):
                continue
            found.update(os.path.join(relative, name) for name in names + subdirectories)
        return found

    def registry_values_naming(self, word):
        """(key, line) of every registry value or key whose text holds `word`."""
        found = []
        for name in ("system.reg", "user.reg", "userdef.reg"):
            key = ""
            with open(os.path.join(self.prefix, name), encoding="utf-8", errors="replace") as f:
                for line in f:
                    if line.startswith("["):
                        key = line.split("]")[0][1:].replace("\\\\", "\\")
                    if word.lower() in line.lower():
                        found.append((key, line.strip()))
        return found


def windows_folder_files(root):
    """Relative path (lower case, "/") -> bytes of every file under a folder."""
    found = {}
    for directory, _, names in os.walk(root):
        for name in names:
            path = os.path.join(directory, name)
            with open(path, "rb") as f:
                found[os.path.relpath(path, root).replace(os.sep, "/").lower()] = f.read()
    return found


def reference_icon(size):
    path = os.path.join(ICONS, "%dx%d" % (size, size), "apps", "org.varnelle.Varnelle.png")
    if not os.path.exists(path):
        return None
    return subprocess.run(["convert", path, "-depth", "8", "rgba:-"], check=True, capture_output=True).stdout


def check_icon(window):
    """The window's icons (_NET_WM_ICON, as Wine gives the X server the window's Windows icon) must
    be the program's icon: each picture of a size that the icon has, pixel for pixel within a small
    tolerance (scaling and alpha rounding)."""
    out = subprocess.run(["xprop", "-id", window, "-notype", "-f", "_NET_WM_ICON", "32c", "_NET_WM_ICON"],
                         capture_output=True, text=True).stdout
    values = [int(v) for v in re.findall(r"\d+", out.partition("=")[2])]
    if not values:
        raise Failure("the window %s has no icon" % window)
    compared = []
    while len(values) >= 2:
        width, height = values[0], values[1]
        pixels, values = values[2:2 + width * height], values[2 + width * height:]
        reference = reference_icon(width) if width == height else None
        if reference is None:
            continue
        difference = 0
        for i, argb in enumerate(pixels):
            a, r, g, b = argb >> 24 & 255, argb >> 16 & 255, argb >> 8 & 255, argb & 255
            ra, rr, rg, rb = reference[4 * i + 3], reference[4 * i], reference[4 * i + 1], reference[4 * i + 2]
            # Colour counts where the pixel is seen: weighted by the reference's opacity.
            difference += abs(a - ra) + (abs(r - rr) + abs(g - rg) + abs(b - rb)) * ra / 255
        mean = difference / (4 * width * height)
        if mean > 6:
            raise Failure("the window's %d x %d icon is not the program's: mean difference %.1f" % (width, width, mean))
        compared.append("%dx%d (mean difference %.2f)" % (width, width, mean))
    if not compared:
        raise Failure("none of the window's icons has a size of the program's icon")
    return compared


def loaded_native_dlls(log_path):
    """Windows paths (lower case) of the native (not Wine's own) DLLs a program loaded, and the
    loader's complaints of DLLs it could not find."""
    with open(log_path, encoding="utf-8", errors="replace") as f:
        text = f.read()
    loaded = {m.replace("\\\\", "\\").lower()
              for m in re.findall(r'Loaded L"([^"]+\.dll)" at [0-9A-Fa-f]+: native', text)}
    missing = re.findall(r"err:module:\S+ (Library .* not found.*)", text)
    return loaded, missing


def program_window(process, log_path):
    """The program's visible window "Varnelle" (Wine names a window's class after its program);
    Failure at once if the program has ended."""
    if process.poll() is not None:
        _, missing = loaded_native_dlls(log_path)
        raise Failure("the program ended with status %d before showing its window%s" %
                      (process.returncode, "".join("; " + m for m in missing)))
    return [w for w in xdotool("search", "--onlyvisible", "--name", "^Varnelle$")
            if w in xdotool("search", "--onlyvisible", "--classname", "^varnelle\\.exe$")]


def check_program(wine, args, folder, work, name):
    """Starts the program, waits for its window "Varnelle" with its icon, closes it through the
    window manager, and checks the DLLs it loaded against the folder it runs from."""
    log_path = os.path.join(work, name + ".log")
    with open(log_path, "w") as log:
        process = wine.start(args, log)
        try:
            window = wait_for("the window Varnelle", lambda: program_window(process, log_path), 90)[0]
            time.sleep(1)
            subprocess.run(["import", "-window", "root", os.path.join(work, name + ".png")], capture_output=True)
            icons = check_icon(window)
            subprocess.run(["xdotool", "windowactivate", "--sync", window, "key", "--clearmodifiers", "alt+F4"],
                           check=True)
            status = process.wait(30)
        finally:
            if process.poll() is None:
                process.kill()
    if status != 0:
        raise Failure("%s ended with status %d after Alt+F4" % (name, status))
    loaded, missing = loaded_native_dlls(log_path)
    if missing:
        raise Failure("%s: %s" % (name, "; ".join(missing)))
    shipped = {p for p in windows_folder_files(wine.unix_path(folder)) if p.endswith(".dll")}
    folder = folder.lower().rstrip("\\") + "\\"
    outside = sorted(p for p in loaded if not p.startswith(folder))
    if outside:
        raise Failure("%s loaded DLLs from outside its folder: %s" % (name, ", ".join(outside)))
    used = {p[len(folder):].replace("\\", "/") for p in loaded}
    if shipped != used:
        raise Failure("%s: DLLs in the folder that it does not load: %s; loaded but not shipped: %s"
                      % (name, sorted(shipped - used), sorted(used - shipped)))
    print("%s: the window Varnelle with the program's icon (%s); loads all %d DLLs of its folder, no other"
          % (name, ", ".join(icons), len(used)))


def registry_key(wine, key):
    """Value name -> data of a registry key, or None when the key is missing."""
    result = wine.run("reg", "query", key, check=False)
    if result.returncode != 0:
        return None
    values = {}
    for line in result.stdout.decode("utf-8", "replace").splitlines():
        parts = re.split(r" {4}", line.strip(), maxsplit=2)
        if len(parts) == 3 and parts[1].startswith("REG_"):
            values[parts[0]] = parts[2]
    return values


def check_mosaic_program(wine, folder, work, name):
    """varnelle-mosaic.exe of `folder` (Windows path): --version, then a target from a photo, its
    DLLs all the folder's."""
    program = folder + "\\varnelle-mosaic.exe"
    version = wine.run(program, "--version").stdout.decode("utf-8", "replace").strip()
    if version != "varnelle-mosaic " + news_version():
        raise Failure("%s --version printed %r" % (program, version))
    photo = os.path.join(work, name + "-photo.png")
    subprocess.run(["convert", "-size", "60x40", "gradient:red-blue", photo], check=True)
    log_path = os.path.join(work, name + "-mosaic.log")
    with open(log_path, "w") as log:
        result = wine.run(program, "target", "Z:" + photo.replace("/", "\\"),
                          "Z:" + os.path.join(work, name + "-target.bmp").replace("/", "\\"),
                          debug="+loaddll", log=log, check=False)
    loaded, missing = loaded_native_dlls(log_path)
    with open(log_path, encoding="utf-8", errors="replace") as f:
        said = [line.strip() for line in f if "target.bmp:" in line]
    if result.returncode != 0 or missing or said != [("Z:" + os.path.join(work, name + "-target.bmp").replace("/", "\\")
                                                      + ": 38 x 25 pixels, 950 tiles")]:
        raise Failure("%s target: status %d, %s, printed %s" % (program, result.returncode, missing, said))
    outside = sorted(p for p in loaded if not p.startswith(folder.lower() + "\\") and "\\windows\\" not in p)
    if outside:
        raise Failure("%s loaded DLLs from outside its folder: %s" % (program, outside))
    print("%s: %s, a target from a photo" % (name, version))


def main(zip_path, setup, work):
    wine = Wine(os.path.join(work, "wine"))
    wine.run("cmd", "/c", "exit")
    wine.wait_idle()

    # The portable zip, unpacked into an empty folder.
    unpacked = os.path.join(work, "unzipped")
    os.makedirs(unpacked)
    with zipfile.ZipFile(zip_path) as archive:
        archive.extractall(unpacked)
        top = {name.split("/")[0] for name in archive.namelist()}
    if len(top) != 1:
        raise Failure("the zip holds more than one folder: %s" % sorted(top))
    folder = os.path.join(unpacked, top.pop())
    portable = windows_folder_files(folder)
    check_program(wine, ["Z:" + folder.replace("/", "\\") + "\\varnelle.exe"], "Z:" + folder.replace("/", "\\"),
                  work, "zip")
    check_mosaic_program(wine, "Z:" + folder.replace("/", "\\"), work, "zip")
    wine.wait_idle()
    before = wine.files()

    # The installer, silently.
    started = time.monotonic()
    wine.run(setup, "/S")
    install_seconds = time.monotonic() - started
    installed = windows_folder_files(wine.unix_path(INSTALL_DIR))
    if set(installed) != set(portable) | {"uninstall.exe"}:
        raise Failure("installed files %s, expected the zip's %s and uninstall.exe" % (sorted(installed), sorted(portable)))
    changed = sorted(p for p in portable if installed[p] != portable[p])
    if changed:
        raise Failure("installed files differ from the zip's: %s" % changed)
    with open(wine.unix_path(SHORTCUT), "rb") as f:
        shortcut = f.read()
    target = INSTALL_DIR + "\\varnelle.exe"
    if target.encode("ascii") not in shortcut and target.encode("utf-16-le") not in shortcut:
        raise Failure("the Start-menu entry does not lead to %s" % target)
    entry = registry_key(wine, UNINSTALL_KEY)
    expected = {"DisplayName": "Varnelle", "DisplayVersion": news_version(), "Publisher": "The Varnelle developers",
                "DisplayIcon": target + ",0", "InstallLocation": INSTALL_DIR,
                "UninstallString": '"%s\\uninstall.exe"' % INSTALL_DIR,
                "QuietUninstallString": '"%s\\uninstall.exe" /S' % INSTALL_DIR}
    wrong = {k: (entry or {}).get(k) for k, v in expected.items() if (entry or {}).get(k) != v}
    if wrong:
        raise Failure("the uninstall entry %s has %s" % (UNINSTALL_KEY, wrong))
    size = int(entry.get("EstimatedSize", "0"), 0)
    on_disk = sum(len(data) for data in installed.values()) // 1024
    if not on_disk * 0.9 <= size <= on_disk * 1.1 + 8:
        raise Failure("the uninstall entry's EstimatedSize %d KiB is not the %d KiB installed" % (size, on_disk))
    print("installed in %.1f s: %d files, %d KiB, the Start-menu entry and the uninstall entry" %
          (install_seconds, len(installed), on_disk))

    # The installed program, at the path its Start-menu entry leads to (Wine's `start /wait` of the
    # entry itself may return before the program has started: no status to wait for).
    check_program(wine, [target], INSTALL_DIR, work, "installed")
    check_mosaic_program(wine, INSTALL_DIR, work, "installed")
    entries = [name for name in os.listdir(os.path.dirname(wine.unix_path(SHORTCUT))) if "varnelle" in name.lower()]
    if entries != ["Varnelle.lnk"]:
        raise Failure("the Start menu's entries of the installation: %s, not Varnelle.lnk alone" % entries)

    # The uninstaller, silently: it runs on from a copy of itself, so its end is when it is done.
    # A file of the user's in the program's folder stays, and the folder with it.
    users_file = os.path.join(wine.unix_path(INSTALL_DIR), "notes.txt")
    with open(users_file, "w") as f:
        f.write("the user's own\n")
    started = time.monotonic()
    wine.run(wine.unix_path(INSTALL_DIR + "\\uninstall.exe"), "/S")
    wait_for("the uninstaller to remove the program", lambda: registry_key(wine, UNINSTALL_KEY) is None
             and not os.path.exists(os.path.join(wine.unix_path(INSTALL_DIR), "uninstall.exe")), 60)
    uninstall_seconds = time.monotonic() - started
    wine.wait_idle()
    if not os.path.exists(users_file):
        raise Failure("the uninstaller removed a file of the user's in the program's folder")
    if os.listdir(wine.unix_path(INSTALL_DIR)) != ["notes.txt"]:
        raise Failure("the uninstaller left %s" % os.listdir(wine.unix_path(INSTALL_DIR)))
    os.remove(users_file)
    os.rmdir(wine.unix_path(INSTALL_DIR))
    left = sorted(wine.files() - before)
    if left:
        raise Failure("left behind by the uninstaller: %s" % left)
    # Qt's file dialog keeps the folder it last showed in a key that every Qt program of the user
    # shares (the window's Open Target dialog writes it as the program ends): not the program's own.
    named = [line for key, line in wine.registry_values_naming("varnelle") if key != QT_FILE_DIALOG_KEY]
    if named:
        raise Failure("left in the registry: %s" % named)
    print("uninstalled in %.1f s: no file (but the user's own), Start-menu entry, uninstall entry or registry value left"
          % uninstall_seconds)


if __name__ == "__main__":
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    try:
        main(*sys.argv[1:])
    except Failure as failure:
        print("wine_package: %s" % failure, file=sys.stderr)
        subprocess.run(["import", "-window", "root", os.path.join(sys.argv[3], "failure.png")], capture_output=True)
        sys.exit(1)
