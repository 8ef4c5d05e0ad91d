#!/usr/bin/env python3
"""Packs a folder into a zip that is the same bytes whenever the files are: entries in byte order of
their names, every entry dated SOURCE_DATE_EPOCH, marked as made on Windows with no attributes of
the build machine (owner, permissions).

usage: pack-zip.py ZIP BASE FOLDER   (packs BASE/FOLDER as FOLDER/...)"""
import os
import sys
import time
import zipfile


def pack(zip_path, base, folder):
    stamp = time.gmtime(max(int(os.environ.get("SOURCE_DATE_EPOCH", "315532800")), 315532800))[:6]
    paths = []
    for directory, subdirectories, files in os.walk(os.path.join(base, folder)):
        relative = os.path.relpath(directory, base).replace(os.sep, "/")
        paths.append(relative + "/")
        paths += [relative + "/" + name for name in files]
    partial = zip_path + ".part"
    with zipfile.ZipFile(partial, "w") as archive:
        for path in sorted(paths, key=lambda p: p.encode()):
            entry = zipfile.ZipInfo(path, stamp)
            entry.create_system = 0  # MS-DOS/Windows attributes
            if path.endswith("/"):
                entry.external_attr = 0x10  # directory
                archive.writestr(entry, b"")
            else:
                entry.external_attr = 0x20  # archive
                entry.compress_type = zipfile.ZIP_DEFLATED
                with open(os.path.join(base, path), "rb") as f:
                    archive.writestr(entry, f.read(), compresslevel=9)
    os.replace(partial, zip_path)


if __name__ == "__main__":
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    pack(*sys.argv[1:])
