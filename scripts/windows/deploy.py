#!/usr/bin/env python3
"""Puts beside Windows programs the DLLs and Qt plugins they load, and nothing else.

usage: deploy.py DIR PREFIX PLUGIN...

DIR holds the .exe files. Each PLUGIN (e.g. platforms/qwindows) is copied from PREFIX/plugins
into DIR with its folder; then every DLL that the programs and plugins import, and the DLLs those
import, is copied into DIR from the dependency prefix or the MinGW-w64 run-time. Windows' own DLLs
(any not found there) are left to the system. A qt.conf makes Qt look for its plugins beside the
program only, never in the prefix the libraries were built for."""
import glob
import os
import shutil
import subprocess
import sys

MINGW = "x86_64-w64-mingw32"


def search_dirs(prefix):
    dirs = [os.path.join(prefix, "bin")]
    dirs += sorted(glob.glob("/usr/lib/gcc/%s/*-posix" % MINGW), reverse=True)
    dirs.append("/usr/%s/lib" % MINGW)
    return dirs


def imports(path):
    out = subprocess.run([MINGW + "-objdump", "-p", path], check=True, capture_output=True, text=True).stdout
    return [line.split("DLL Name:")[1].strip() for line in out.splitlines() if "DLL Name:" in line]


def find(name, dirs):
    for d in dirs:
        for candidate in os.listdir(d) if os.path.isdir(d) else []:
            if candidate.lower() == name.lower():
                return os.path.join(d, candidate)
    return None


def deploy(target, prefix, plugins):
    dirs = search_dirs(prefix)
    todo = sorted(glob.glob(os.path.join(target, "*.exe")))
    for plugin in plugins:
        folder, name = os.path.split(plugin)
        os.makedirs(os.path.join(target, folder), exist_ok=True)
        dest = os.path.join(target, folder, name + ".dll")
        shutil.copy2(os.path.join(prefix, "plugins", folder, name + ".dll"), dest)
        todo.append(dest)
    seen = set()
    copied = []
    while todo:
        for name in imports(todo.pop()):
            if name.lower() in seen:
                continue
            seen.add(name.lower())
            source = find(name, dirs)
            if source is None:
                continue  # the system's own
            dest = os.path.join(target, os.path.basename(source))
            shutil.copy2(source, dest)
            copied.append(os.path.basename(source))
            todo.append(dest)
    with open(os.path.join(target, "qt.conf"), "w") as f:
        f.write("[Paths]\nPrefix = .\nPlugins = .\n")
    return sorted(copied)


if __name__ == "__main__":
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    print("deployed: " + " ".join(deploy(sys.argv[1], sys.argv[2], sys.argv[3:])))
