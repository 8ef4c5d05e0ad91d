#!/usr/bin/env python3
"""The security fixes that the Windows libraries lack because Debian's archive lists a newer upload
of their source package than it serves.

usage: unserved.py PREFIX      (a line per fault: source, built version, upload, CVE, what)
       unserved.py --versions SOURCE NEWEST   (the versions NEWEST's changelog names, newest first)
       unserved.py --parse CHANGELOG BUILT NEWEST   (the same from a changelog file, for tests)

The dependency prefix records, for each source package, the version built and the newest version
Debian lists (share/doc/sources.tsv). Where they differ, the newest upload's binary packages still
download, and their Debian changelog names every upload: the entries after the version built, up to
the newest, are what the build lacks, and the CVEs they name are the faults that the bill of
materials must answer for (scripts/windows/vex.json, the analyses)."""
import gzip
import io
import os
import re
import subprocess
import sys
import tarfile
import tempfile

# A fault's identifier: a CVE, or a GitHub advisory where the fix names no CVE (Debian's security
# uploads sometimes name only the upstream project's GHSA).
ADVISORY = re.compile(r"\b(?:CVE-\d{4}-\d{4,}|GHSA(?:-[23456789cfghjmpqrvwx]{4}){3})\b")
HEADER = re.compile(r"^(\S+) \(([^)]+)\) ")


def newer(a, b):
    return subprocess.run(["dpkg", "--compare-versions", a, "gt", b]).returncode == 0


def entries(changelog):
    """A Debian changelog's entries, newest first: (version, the entry's text)."""
    found = []
    for line in changelog.splitlines():
        header = HEADER.match(line)
        if header:
            found.append([header.group(2), ""])
        elif found and not line.startswith(" -- "):  # the trailer: who, when
            found[-1][1] += line + "\n"
    return [(version, text) for version, text in found]


def lacking(changelog, built, newest):
    """The CVEs named by the entries after BUILT up to NEWEST: [(upload, CVE, the line naming it)],
    in the changelog's order, each CVE once (at the upload that fixed it first)."""
    faults = {}
    for version, text in entries(changelog):  # newest first: done at the version built
        if not newer(version, built):
            break
        if newer(version, newest):
            continue
        # A change's text may run over several lines: each item ("  * ...") is joined into one.
        items = re.split(r"\n\s*(?=[*-] )", text)
        for item in items:
            said = " ".join(item.split()).lstrip("*- ")
            for cve in ADVISORY.findall(item):
                faults[cve] = (version, cve, said)
    return sorted(faults.values(), key=lambda f: f[1])


def binaries(source, version):
    """The binary packages that SOURCE at VERSION builds, from the archive's source lists."""
    out = subprocess.run(["apt-cache", "showsrc", "--only-source", source], capture_output=True, text=True).stdout
    for record in out.split("\n\n"):
        fields, last = {}, None
        for line in record.splitlines():
            if line[:1] in (" ", "\t") and last:
                fields[last] += " " + line.strip()
            elif ":" in line:
                last, value = line.split(":", 1)
                fields[last] = value.strip()
        if fields.get("Package") == source and fields.get("Version") == version:
            return [b.strip() for b in fields.get("Binary", "").split(",") if b.strip()]
    return []


def newest_changelog(source, version):
    """The Debian changelog that the binary packages of SOURCE at VERSION carry (they download
    where the source does not)."""
    with tempfile.TemporaryDirectory() as d:
        for binary in binaries(source, version):
            if subprocess.run(["apt-get", "download", "%s=%s" % (binary, version)], cwd=d,
                              capture_output=True).returncode != 0:
                continue
            deb = [os.path.join(d, f) for f in os.listdir(d) if f.endswith(".deb")][0]
            # No shell: the names come from the archive's lists.
            files = subprocess.run(["dpkg-deb", "--fsys-tarfile", deb], capture_output=True).stdout
            os.remove(deb)
            try:
                with tarfile.open(fileobj=io.BytesIO(files)) as tar:
                    member = tar.extractfile("./usr/share/doc/%s/changelog.Debian.gz" % binary)
                    return gzip.decompress(member.read()).decode("utf-8", "replace")
            except (KeyError, AttributeError, tarfile.TarError, OSError):
                continue  # its documentation is another package's
    sys.exit("no binary package of %s %s downloads with its changelog" % (source, version))


def prefix_faults(prefix):
    """[(source, built, upload, CVE, what)] for every library of the prefix built at an older
    version than Debian lists."""
    faults = []
    with open(os.path.join(prefix, "share", "doc", "sources.tsv")) as f:
        for line in f:
            source, built, newest, _dsc = line.rstrip("\n").split("\t")
            if newest != built:
                for upload, cve, said in lacking(newest_changelog(source, newest), built, newest):
                    faults.append((source, built, upload, cve, said))
    return faults


if __name__ == "__main__":
    if len(sys.argv) == 4 and sys.argv[1] == "--versions":
        # Every version the newest upload's changelog names, newest first: the uploads that the
        # archive may still serve from its pool though its lists name only the newest.
        for version, _text in entries(newest_changelog(sys.argv[2], sys.argv[3])):
            print(version)
        sys.exit(0)
    if len(sys.argv) == 5 and sys.argv[1] == "--parse":
        with open(sys.argv[2], encoding="utf-8") as f:
            found = [("-", sys.argv[3]) + fault for fault in lacking(f.read(), sys.argv[3], sys.argv[4])]
    elif len(sys.argv) == 2:
        found = prefix_faults(sys.argv[1])
    else:
        sys.exit(__doc__)
    for fault in found:
        print("\t".join(fault))
