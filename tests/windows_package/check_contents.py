#!/usr/bin/env python3
"""Checks what the Windows zip holds against its bill of materials and Debian's archive.

usage: check_contents.py ZIP BOM PREFIX

- the bill of materials (BOM, written beside the zip) is the one inside the zip, and it lists every
  other file of the zip exactly once, with the file's SHA-256, and nothing else;
- each library component names its Debian source package at the version the dependency prefix
  was built from, which is the newest version of Debian 13 whose source the archive serves: the
  newest listed, or where that is not served, the newest older upload that the archive or its pool
  serves (for the run-time: the installed MinGW-w64 packages'); libjpeg-turbo is the release of
  the Linux build's libjpeg62-turbo;
- Qt's DLLs import zlib, libpng, PCRE2 and HarfBuzz from their own DLLs in the zip, and no DLL
  carries FreeType;
- where Debian lists a newer upload of a library than its archive serves, every CVE the missing
  uploads name (read from the newer binary package's changelog) is one of the bill of materials'
  vulnerabilities, bound to that library, with an analysis that is neither "exploitable" nor
  "in_triage" (not affected, with its justification, or resolved), and there is no other;
- THIRD-PARTY.txt names every component at its version.
The CycloneDX validation itself is validate_bom.js's (run by check-windows-package.sh)."""
import hashlib
import functools
import json
import os
import re
import subprocess
import sys
import tempfile
import urllib.error
import urllib.request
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


RELEASE = "trixie"  # the Debian release the Windows libraries are built from (scripts/windows/root.sh)


def newest_first(versions):
    order = functools.cmp_to_key(lambda a, b: 1 if unserved.newer(a, b) else -1 if unserved.newer(b, a) else 0)
    return sorted(set(versions), key=order, reverse=True)


def offered_versions(source):
    """Debian 13's listed versions of the source package (trixie, its updates, its security suite),
    newest first."""
    out = subprocess.run(["apt-cache", "madison", source], check=True, capture_output=True, text=True).stdout
    return newest_first(fields[1].strip() for fields in (line.split("|") for line in out.splitlines())
                        if re.search(r" %s(-updates|-security)?/main Sources$" % RELEASE, fields[2]))


def listed_dsc(source, version):
    """Where apt would take the listed version's .dsc from."""
    with tempfile.TemporaryDirectory() as empty:  # apt prints no address for a file already here
        uris = subprocess.run(["apt-get", "source", "--print-uris", "--only-source", "%s=%s" % (source, version)],
                              cwd=empty, capture_output=True, text=True).stdout
    found = re.findall(r"^'([^']*\.dsc)'", uris, re.M)
    return found[0] if found else None


def answers(address):
    try:
        with urllib.request.urlopen(urllib.request.Request(address, method="HEAD"), timeout=60) as reply:
            return reply.status == 200
    except urllib.error.HTTPError:
        return False


def newest_served(source):
    """(the newest version of SOURCE whose source the archive serves, the newest it lists). Where
    the newest listed is not served, the older uploads its changelog names count too, found in the
    pool of the archive or of its security suite (which no list may name)."""
    offered = offered_versions(source)
    newest = offered[0]
    address = listed_dsc(source, newest)
    if address and answers(address):
        return newest, newest
    pool = address.rsplit("/", 1)[0]
    pools = [pool, pool.replace("/debian-security/pool/updates/", "/debian/pool/")
             if "/debian-security/" in pool else pool.replace("/debian/pool/", "/debian-security/pool/updates/")]
    named = [version for version, _ in unserved.entries(unserved.newest_changelog(source, newest))]
    for version in newest_first(offered + named):
        if not unserved.newer(newest, version):
            continue
        if version in offered:
            address = listed_dsc(source, version)
            if address and answers(address):
                return version, newest
        elif any(answers("%s/%s_%s.dsc" % (p, source, version.split(":", 1)[-1])) for p in pools):
            return version, newest
    return None, newest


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
        else:
            right, newest = newest_served(source)
            if right != newest:
                print("note: %s: Debian 13 lists %s, whose source the archive does not serve; %s is the "
                      "newest it serves" % (source, newest, right))
            if source == "libjpeg-turbo":  # the Linux build's release, so that the tiles are its bytes
                upstream = re.sub(r"^\d+:|-[^-]*$", "", version)
                linux = subprocess.run(["dpkg-query", "-W", "-f=${source:Upstream-Version}", "libjpeg62-turbo"],
                                       check=True, capture_output=True, text=True).stdout
                if upstream != linux:
                    fail("libjpeg-turbo %s is not the Linux build's %s" % (version, linux))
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
