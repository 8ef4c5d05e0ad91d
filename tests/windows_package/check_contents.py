#!/usr/bin/env python3
"""Checks what the Windows zip holds against its bill of materials and Debian's archive.

usage: check_contents.py ZIP BOM PREFIX

- the bill of materials (BOM, written beside the zip) is the one inside the zip, and it lists every
  other file of the zip exactly once, with the file's SHA-256, and nothing else;
- each library component names its Debian source package at the version the dependency prefix
  was built from, which is the newest version Debian 12 lists (for libjpeg-turbo: the installed
  libjpeg62-turbo's, the Linux build's; for the run-time: the installed MinGW-w64 packages'). Where
  the newest version's source cannot be downloaded here, that is said, and the check accepts the
  newest version that can;
- Qt's DLLs import zlib, libpng, PCRE2 and HarfBuzz from their own DLLs in the zip, and no DLL
  carries FreeType;
- where Debian lists a newer upload of a library than its archive serves, every CVE the missing
  uploads name (read from the newer binary package's changelog) is one of the bill of materials'
  vulnerabilities, bound to that library, with an analysis that is neither "exploitable" nor
  "in_triage" (not affected, with its justification, or resolved), and there is no other;
- THIRD-PARTY.txt names every component at its version.
The CycloneDX validation itself is validate_bom.js's (run by check-windows-package.sh)."""
import hashlib
import json
import os
import re
import subprocess
import sys
import tempfile
import zipfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "windows"))
import unserved  # noqa: E402

MINGW = "x86_64-w64-mingw32"
# Names of FreeType's own modules, strings in any build of it (and in no other code we ship).
FREETYPE_MARKS = [b"pshinter", b"autofitter"]
# The libraries Qt's DLLs must take from their own DLLs.
QT_IMPORTS = {
    "Qt6Core.dll": {"zlib1.dll", "libpcre2-16.dll"},
    "Qt6Gui.dll": {"libpng16.dll", "libharfbuzz.dll"},
    "libpng16.dll": {"zlib1.dll"},
}

failures = []


def fail(message):
    failures.append(message)
    print("FAIL:", message)


def dll_imports(data):
    with tempfile.NamedTemporaryFile(suffix=".dll") as f:
        f.write(data)
        f.flush()
        out = subprocess.run([MINGW + "-objdump", "-p", f.name], check=True, capture_output=True, text=True).stdout
    return {line.split("DLL Name:")[1].strip() for line in out.splitlines() if "DLL Name:" in line}


def carries_freetype(data):
    return [mark.decode() for mark in FREETYPE_MARKS if mark in data]


def offered_versions(source):
    """Debian 12's versions of the source package (bookworm, its updates, its security suite)."""
    out = subprocess.run(["apt-cache", "madison", source], check=True, capture_output=True, text=True).stdout
    return {fields[1].strip() for fields in (line.split("|") for line in out.splitlines())
            if re.search(r" bookworm(-updates|-security)?/main Sources$", fields[2])}


def served(source, version):
    with tempfile.TemporaryDirectory() as d:
        return subprocess.run(["apt-get", "source", "--download-only", "--only-source", "%s=%s" % (source, version)],
                              cwd=d, capture_output=True).returncode == 0


def installed_source_version(package):
    return subprocess.run(["dpkg-query", "-W", "-f=${source:Version}", package], check=True,
                          capture_output=True, text=True).stdout


def walk(component):
    yield component
    for child in component.get("components", []):
        yield from walk(child)


def main(zip_path, bom_path, prefix):
    bom_name = os.path.basename(bom_path)
    with open(bom_path, "rb") as f:
        bom_bytes = f.read()
    bom = json.loads(bom_bytes)
    with zipfile.ZipFile(zip_path) as z:
        entries = {info.filename.split("/", 1)[1]: z.read(info) for info in z.infolist() if not info.is_dir()}

    # The files.
    if entries.get(bom_name) != bom_bytes:
        fail("the zip does not hold %s as written beside it" % bom_name)
    listed = {}
    roots = [bom["metadata"]["component"]] + bom["components"]
    for component in (c for root in roots for c in walk(root)):
        if component["type"] != "file":
            continue
        if component["name"] in listed:
            fail("%s is listed twice" % component["name"])
        listed[component["name"]] = {h["alg"]: h["content"] for h in component["hashes"]}["SHA-256"]
    expected = {name: hashlib.sha256(data).hexdigest() for name, data in entries.items() if name != bom_name}
    for name in sorted(set(expected) | set(listed)):
        if name not in listed:
            fail("%s is in the zip but not in the bill of materials" % name)
        elif name not in expected:
            fail("%s is listed but not in the zip" % name)
        elif listed[name] != expected[name]:
            fail("%s: SHA-256 %s listed, %s in the zip" % (name, listed[name], expected[name]))
    print("files: %d listed with their SHA-256, as in the zip" % len(listed))

    # The versions.
    built = {}
    with open(os.path.join(prefix, "share", "doc", "sources.tsv")) as f:
        for line in f:
            source, version, _newest, _dsc = line.rstrip("\n").split("\t")
            built[source] = version
    runtime = {"gcc-mingw-w64": installed_source_version("gcc-mingw-w64-x86-64-posix-runtime"),
               "mingw-w64": installed_source_version("mingw-w64-x86-64-dev")}
    wanted = ["qt6-base", "libjpeg-turbo", "zlib", "libpng1.6", "pcre2", "harfbuzz", "gcc-mingw-w64", "mingw-w64"]
    named = {}
    for component in bom["components"]:
        source = {p["name"]: p["value"] for p in component.get("properties", [])}.get("debian:source-package")
        named[source] = component["version"]
        if not component.get("licenses"):
            fail("%s has no licence" % source)
        if "pkg:deb/debian/%s@" % source not in component.get("purl", ""):
            fail("%s's purl does not name its source package" % source)
    for source in wanted:
        version = named.get(source)
        if version is None:
            fail("the bill of materials names no component from %s" % source)
            continue
        if source in runtime:
            right = runtime[source]
        elif source == "libjpeg-turbo":
            right = installed_source_version("libjpeg62-turbo")
        else:
            offered = offered_versions(source)
            right = version if version in offered else "one Debian 12 offers"
            for later in sorted(v for v in offered if unserved.newer(v, version)):
                if served(source, later):
                    right = later
                    break
                print("note: %s: Debian 12 lists %s, whose source this machine cannot download; %s is the "
                      "newest it can" % (source, later, version))
        if version != right or built.get(source, version) != version:
            fail("%s: the bill of materials names %s, the right version is %s" % (source, version, right))
        else:
            print("version: %s %s" % (source, version))

    # What the built versions lack.
    expected_faults = {(source, cve): upload for source, _built, upload, cve, _said in unserved.prefix_faults(prefix)}
    refs = {component["bom-ref"] for component in bom["components"]}
    answered = set()
    for vulnerability in bom.get("vulnerabilities", []):
        cve, analysis = vulnerability["id"], vulnerability.get("analysis", {})
        targets = [a["ref"] for a in vulnerability.get("affects", [])]
        for ref in targets:
            if ref not in refs:
                fail("%s affects %s, which is no component" % (cve, ref))
            source = ref.split(":", 1)[1]
            if (source, cve) not in expected_faults:
                fail("%s is said of %s, whose built version lacks no upload naming it" % (cve, source))
            answered.add((source, cve))
        state = analysis.get("state")
        if state in (None, "exploitable", "in_triage"):
            fail("%s (%s): %s" % (cve, ", ".join(targets), "exploitable: it must be patched" if state == "exploitable"
                                  else "not analysed (scripts/windows/vex.json)"))
        elif state == "not_affected" and not analysis.get("justification"):
            fail("%s: not affected, but with no justification" % cve)
        elif not analysis.get("detail"):
            fail("%s: %s, but the analysis says not why" % (cve, state))
        else:
            print("vulnerability: %s in %s: %s (%s)" % (cve, ", ".join(targets), state,
                                                       analysis.get("justification", "")))
    for source, cve in sorted(set(expected_faults) - answered):
        fail("%s %s lacks the fix for %s (Debian's upload %s), which the bill of materials does not name"
             % (source, built.get(source), cve, expected_faults[(source, cve)]))

    # The DLLs.
    dlls = {name: data for name, data in entries.items() if name.lower().endswith(".dll")}
    for dll, needed in QT_IMPORTS.items():
        missing = needed - dll_imports(dlls[dll]) if dll in dlls else needed
        if missing:
            fail("%s does not import %s" % (dll, ", ".join(sorted(missing))))
        for imported in needed:
            if imported not in dlls:
                fail("%s is not in the zip" % imported)
    for name, data in sorted(dlls.items()):
        marks = carries_freetype(data)
        if marks:
            fail("%s carries FreeType (%s)" % (name, ", ".join(marks)))
    print("DLLs: Qt imports zlib, libpng, PCRE2 and HarfBuzz from their own DLLs; none carries FreeType")

    # The notices.
    notices = entries["THIRD-PARTY.txt"].decode("utf-8")
    for source in wanted:
        if source not in notices or named.get(source, "?") not in notices:
            fail("THIRD-PARTY.txt does not name %s %s" % (source, named.get(source)))

    if failures:
        sys.exit("%d failures" % len(failures))
    print("the zip's contents agree with its bill of materials and Debian's archive")


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "--freetype-mark-check":
        # The FreeType check itself must see FreeType where it is (run on Debian's own library).
        with open(sys.argv[2], "rb") as f:
            sys.exit(0 if carries_freetype(f.read()) else "no FreeType marks found in %s" % sys.argv[2])
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    main(*sys.argv[1:])
