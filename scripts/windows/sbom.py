#!/usr/bin/env python3
"""Writes the Windows package's bill of materials: a CycloneDX 1.5 JSON document.

usage: sbom.py bom STAGE PREFIX VERSION OUTPUT
       sbom.py versions PREFIX      (each component's Debian source package and version, a line each)

STAGE is the package's folder as the user gets it; PREFIX the dependency prefix it was deployed
from (its share/doc/sources.tsv names the Debian source package and version of each library built
there). The document lists every file of STAGE with its SHA-256, nested under the component it is
built from: Varnelle itself, Qt's qtbase, libjpeg-turbo, zlib, libpng, PCRE2, HarfBuzz, and GCC's
and MinGW-w64's run-time libraries (taken from Debian's packages on this machine). Each component
carries its version as Debian's source package gives it, its licence as an SPDX expression, and
where its source is. Where Debian lists a newer upload of a library's source than its archive
serves, each CVE the missing uploads name is a vulnerability of that component, with its analysis
from vex.json (one not analysed yet is "in_triage", which the package check refuses). The
document's date is SOURCE_DATE_EPOCH and its serial number is derived from its content, so the
same files give the same bytes."""
import glob
import hashlib
import json
import os
import re
import subprocess
import sys
import tempfile
import time
import uuid

import unserved

MINGW = "x86_64-w64-mingw32"

# Debian source package -> (name shown, SPDX licence expression, files built from it).
COMPONENTS = {
    "qt6-base": ("Qt qtbase", "LGPL-3.0-only OR GPL-2.0-only OR GPL-3.0-only",
                 r"Qt6[A-Za-z]+\.dll|platforms/.*\.dll|styles/.*\.dll"),
    "libjpeg-turbo": ("libjpeg-turbo", "IJG AND BSD-3-Clause AND Zlib", r"libjpeg-62\.dll"),
    "zlib": ("zlib", "Zlib", r"zlib1\.dll"),
    "libpng1.6": ("libpng", "libpng-2.0", r"libpng16\.dll"),
    "pcre2": ("PCRE2", "BSD-3-Clause WITH PCRE2-exception", r"libpcre2-16\.dll"),
    "harfbuzz": ("HarfBuzz", "MIT-Modern-Variant", r"libharfbuzz\.dll"),
    "gcc-mingw-w64": ("GCC run-time libraries (libstdc++, libgcc)",
                      "GPL-3.0-or-later WITH GCC-exception-3.1", r"libstdc\+\+-6\.dll|libgcc_s_seh-1\.dll"),
    "mingw-w64": ("MinGW-w64 run-time (winpthreads)", "MIT AND BSD-3-Clause", r"libwinpthread-1\.dll"),
}
# The run-time DLLs come from these files of Debian's MinGW-w64 packages.
RUNTIME_FILES = {
    "gcc-mingw-w64": "/usr/lib/gcc/%s/*-posix/libstdc++-6.dll" % MINGW,
    "mingw-w64": "/usr/%s/lib/libwinpthread-1.dll" % MINGW,
}


def sha256(path):
    digest = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            digest.update(block)
    return digest.hexdigest()


def stage_files(stage):
    for folder, _, names in os.walk(stage):
        for name in names:
            path = os.path.join(folder, name)
            yield os.path.relpath(path, stage).replace(os.sep, "/"), path


def built_sources(prefix):
    """The dependency prefix's own record: source package -> (version, where its .dsc is)."""
    sources = {}
    with open(os.path.join(prefix, "share", "doc", "sources.tsv")) as f:
        for line in f:
            name, version, _newest, dsc = line.rstrip("\n").split("\t")
            sources[name] = (version, dsc)
    return sources


def installed_source(pattern):
    """Debian's source package and version of the installed file PATTERN, and its .dsc's address."""
    path = sorted(glob.glob(pattern))[-1]
    package = subprocess.run(["dpkg-query", "-S", path], check=True, capture_output=True,
                             text=True).stdout.split(":")[0]
    name, version = subprocess.run(["dpkg-query", "-W", "-f=${source:Package}\t${source:Version}", package],
                                   check=True, capture_output=True, text=True).stdout.split("\t")
    with tempfile.TemporaryDirectory() as empty:  # apt prints no address for a file already here
        uris = subprocess.run(["apt-get", "source", "--print-uris", "--only-source", "%s=%s" % (name, version)],
                              cwd=empty, capture_output=True, text=True).stdout
    dsc = re.findall(r"^'([^']*\.dsc)'", uris, re.M)
    return name, version, dsc[0] if dsc else ""


def file_component(relative, path):
    return {"type": "file", "name": relative, "hashes": [{"alg": "SHA-256", "content": sha256(path)}]}


def library(source, version, dsc, files):
    title, licence, _ = COMPONENTS[source]
    component = {
        "type": "library",
        "bom-ref": "debian-source:%s" % source,
        "name": title,
        "version": version,
        "purl": "pkg:deb/debian/%s@%s?arch=source&distro=debian-13" % (source, version.replace(":", "%3A")),
        "licenses": [{"expression": licence}],
        "properties": [{"name": "debian:source-package", "value": source}],
        "components": files,
    }
    if dsc:
        component["externalReferences"] = [{"type": "distribution", "url": dsc,
                                            "comment": "the Debian source package it is built from"}]
    return component


def component_sources(prefix):
    sources = built_sources(prefix)
    for source, pattern in RUNTIME_FILES.items():
        name, runtime_version, dsc = installed_source(pattern)
        assert name == source, "%s comes from %s, not %s" % (pattern, name, source)
        sources[source] = (runtime_version, dsc)
    return sources


def vulnerabilities(prefix):
    """A CycloneDX vulnerability, with its analysis, for each fault the built libraries lack the fix
    for (unserved.py)."""
    with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "vex.json")) as f:
        analyses = json.load(f)["analyses"]
    found = []
    for source, built, upload, cve, said in unserved.prefix_faults(prefix):
        analysis = dict(analyses.get(source, {}).get(cve, {
            "state": "in_triage", "detail": "not analysed yet: see scripts/windows/vex.json"}))
        found.append({
            "bom-ref": "vulnerability:%s:%s" % (source, cve),
            "id": cve,
            "source": ({"name": "GitHub", "url": "https://github.com/advisories/%s" % cve} if cve.startswith("GHSA-")
                       else {"name": "NVD", "url": "https://nvd.nist.gov/vuln/detail/%s" % cve}),
            "description": said,
            "recommendation": "Fixed by Debian's upload %s of %s, which Debian lists but whose source its archive "
                              "does not serve yet; %s is built." % (upload, source, built),
            "analysis": analysis,
            "affects": [{"ref": "debian-source:%s" % source}],
        })
    return found


def write_bom(stage, prefix, version, output):
    files = sorted(stage_files(stage))
    sources = component_sources(prefix)

    owned = {source: [] for source in COMPONENTS}
    own_files = []
    for relative, path in files:
        owner = next((s for s, (_, _, pattern) in COMPONENTS.items() if re.fullmatch(pattern, relative)), None)
        (owned[owner] if owner else own_files).append(file_component(relative, path))
    missing = [s for s in COMPONENTS if s not in sources]
    if missing:
        sys.exit("no version known for %s" % ", ".join(missing))

    components = [library(s, sources[s][0], sources[s][1], owned[s]) for s in COMPONENTS]
    epoch = int(os.environ.get("SOURCE_DATE_EPOCH", time.time()))
    bom = {
        "bomFormat": "CycloneDX",
        "specVersion": "1.5",
        "version": 1,
        "metadata": {
            "timestamp": time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(epoch)),
            "tools": {"components": [{"type": "application", "name": "varnelle scripts/windows/sbom.py"}]},
            "component": {
                "type": "application",
                "bom-ref": "varnelle",
                "name": "Varnelle",
                "version": version,
                "description": "Chooses the photographs for a photomosaic (Windows x64)",
                "licenses": [{"expression": "MIT"}],
                "components": own_files,
            },
        },
        "components": components,
        "dependencies": [{"ref": "varnelle", "dependsOn": sorted(c["bom-ref"] for c in components)}],
    }
    found = vulnerabilities(prefix)
    if found:
        bom["vulnerabilities"] = found
    text = json.dumps(bom, indent=2, sort_keys=False)
    bom["serialNumber"] = "urn:uuid:%s" % uuid.uuid5(uuid.NAMESPACE_URL, hashlib.sha256(text.encode()).hexdigest())
    with open(output + ".part", "w", newline="\n") as f:
        json.dump(bom, f, indent=2)
        f.write("\n")
    os.replace(output + ".part", output)


if __name__ == "__main__":
    if sys.argv[1:2] == ["bom"] and len(sys.argv) == 6:
        write_bom(*sys.argv[2:])
    elif sys.argv[1:2] == ["versions"] and len(sys.argv) == 3:
        for source, (version, _) in sorted(component_sources(sys.argv[2]).items()):
            print(source, version)
    else:
        sys.exit(__doc__)
