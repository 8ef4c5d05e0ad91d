"""The project's documents hold together: every relative link of its Markdown files reaches an
existing file, and a link to a heading (`file.md#heading`, `#heading`) an existing heading, with
the anchors GitHub gives headings; and the version NEWS.md names newest is the one that the Debian
changelog, CMake's project (the Windows packages' version), the AppStream metadata and the manual
page carry, on the same date.

Usage: documents.py [PROJECT_DIR]   (default: the project this file is in)"""
import email.utils
import os
import re
import shutil
import sys
import tempfile
import unittest
import urllib.parse

PROJECT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

FENCE = re.compile(r"^\s{0,3}(```|~~~)")
HEADING = re.compile(r"^\s{0,3}(#{1,6})\s+(.*?)(?:\s+#+)?\s*$")
INLINE_LINK = re.compile(r"!?\[((?:[^\[\]]|\[[^\[\]]*\])*)\]\(\s*<?([^\s)>]+)>?(?:\s+\"[^\"]*\")?\s*\)")
REFERENCE = re.compile(r"^\s{0,3}\[[^\]]+\]:\s*<?(\S+?)>?(?:\s|$)", re.M)
CODE_SPAN = re.compile(r"(`+)(.+?)\1", re.S)
SCHEME = re.compile(r"^[A-Za-z][A-Za-z0-9+.-]*:|^//")


def prose(text):
    """`text` with fenced code blocks blanked line for line (so line numbers stay)."""
    lines, fenced = [], None
    for line in text.split("\n"):
        fence = FENCE.match(line)
        if fenced:
            if fence and fence.group(1) == fenced:
                fenced = None
            lines.append("")
        elif fence:
            fenced = fence.group(1)
            lines.append("")
        else:
            lines.append(line)
    return "\n".join(lines)


def slug(heading):
    """GitHub's anchor for a heading's text: its rendered words, lower case, without punctuation,
    spaces made hyphens."""
    text = INLINE_LINK.sub(lambda m: m.group(1), heading)
    text = re.sub(r"<[^>]+>", "", text)
    return re.sub(r"[^\w\- ]", "", text.lower()).replace(" ", "-")


def anchors(text):
    """The anchors of a Markdown text's headings; a repeated one gets -1, -2, … as on GitHub."""
    seen, result = {}, set()
    for line in prose(text).split("\n"):
        match = HEADING.match(line)
        if not match:
            continue
        base = slug(match.group(2))
        anchor = base if base not in seen else "%s-%d" % (base, seen[base])
        seen[base] = seen.get(base, 0) + 1
        result.add(anchor)
    return result


def links(text):
    """(line, target) of each link of a Markdown text, outside code blocks and code spans."""
    body = prose(text)
    body = CODE_SPAN.sub(lambda m: re.sub(r"[^\n]", " ", m.group(0)), body)
    found = [(m.start(), m.group(2)) for m in INLINE_LINK.finditer(body)]
    found += [(m.start(), m.group(1)) for m in REFERENCE.finditer(body)]
    return sorted((body.count("\n", 0, start) + 1, target) for start, target in found)


def markdown_files(root):
    """The project's own Markdown files: not in build directories, hidden ones, npm's, or the
    licence texts of others (LICENSES/, kept as their authors published them)."""
    result = []
    for directory, subdirectories, files in os.walk(root):
        subdirectories[:] = sorted(d for d in subdirectories
                                   if not d.startswith((".", "build")) and d not in ("node_modules", "LICENSES"))
        result += [os.path.join(directory, f) for f in sorted(files) if f.endswith(".md")]
    return result


def link_problems(root):
    """One line for each relative link, in the Markdown files under `root`, whose file or heading
    is missing."""
    problems, cache = [], {}

    def anchors_of(path):
        if path not in cache:
            with open(path, encoding="utf-8") as f:
                cache[path] = anchors(f.read())
        return cache[path]

    for path in markdown_files(root):
        with open(path, encoding="utf-8") as f:
            text = f.read()
        where = os.path.relpath(path, root)
        for line, target in links(text):
            if SCHEME.match(target):
                continue
            name, _, fragment = target.partition("#")
            name, fragment = urllib.parse.unquote(name), urllib.parse.unquote(fragment)
            linked = os.path.normpath(os.path.join(os.path.dirname(path), name)) if name else path
            if not os.path.exists(linked):
                problems.append("%s:%d: %s: no such file" % (where, line, target))
            elif fragment and not linked.endswith(".md"):
                problems.append("%s:%d: %s: a heading in a file that is not Markdown" % (where, line, target))
            elif fragment and fragment not in anchors_of(linked):
                problems.append("%s:%d: %s: no such heading" % (where, line, target))
    return problems


def read(root, name):
    with open(os.path.join(root, name), encoding="utf-8") as f:
        return f.read()


def version_key(version):
    return tuple(int(part) for part in version.split("."))


def version_problems(root):
    """Where the versions and dates of NEWS.md and the files that carry the version disagree."""
    problems = []
    news = re.findall(r"^## (\d+(?:\.\d+)+) \((\d{4}-\d{2}-\d{2})\)\s*$", read(root, "NEWS.md"), re.M)
    if not news:
        return ["NEWS.md: no version heading (## X.Y.Z (YYYY-MM-DD))"]
    for newer, older in zip(news, news[1:]):
        if version_key(newer[0]) <= version_key(older[0]) or newer[1] < older[1]:
            problems.append("NEWS.md: %s (%s) stands above %s (%s): newest first" % (newer + older))
    released = dict(news)
    newest = news[0]

    changelog = read(root, "debian/changelog")
    versions = re.findall(r"^\S+ \(([^)]+)\)", changelog, re.M)
    dates = [email.utils.parsedate_to_datetime(d).strftime("%Y-%m-%d")
             for d in re.findall(r"^ -- .*?>  (.+?)\s*$", changelog, re.M)]
    debian = list(zip(versions, dates))
    if not debian:
        problems.append("debian/changelog: no entry")
    elif debian[0] != newest:
        problems.append("debian/changelog: %s (%s), NEWS.md: %s (%s)" % (debian[0] + newest))
    for version, date in debian:
        if released.get(version) != date:
            problems.append("debian/changelog: %s (%s) is not in NEWS.md with that date" % (version, date))

    cmake = re.search(r"project\(\s*Varnelle\s+VERSION\s+([\d.]+)", read(root, "CMakeLists.txt"))
    if not cmake or cmake.group(1) != newest[0]:
        problems.append("CMakeLists.txt: project version %s, NEWS.md: %s"
                        % (cmake.group(1) if cmake else "missing", newest[0]))

    metainfo = re.findall(r"<release\s+version=\"([^\"]+)\"\s+date=\"([^\"]+)\"",
                          read(root, "desktop/org.varnelle.Varnelle.metainfo.xml"))
    if not metainfo or metainfo[0] != newest:
        problems.append("AppStream metadata: newest release %s, NEWS.md: %s (%s)"
                        % ("%s (%s)" % metainfo[0] if metainfo else "missing", *newest))
    for version, date in metainfo:
        if released.get(version) != date:
            problems.append("AppStream metadata: %s (%s) is not in NEWS.md with that date" % (version, date))

    manual = re.search(r"^\.TH\s+\S+\s+\d+\s+(\S+)\s+\"Varnelle ([^\"]+)\"", read(root, "desktop/varnelle.1"), re.M)
    if not manual or (manual.group(2), manual.group(1)) != newest:
        problems.append("manual page: %s, NEWS.md: %s (%s)"
                        % ("%s (%s)" % (manual.group(2), manual.group(1)) if manual else "no .TH line", *newest))
    return problems


class Fixture:
    """A small project tree in a temporary directory: {relative path: text}."""

    def __init__(self, files):
        self.root = tempfile.mkdtemp(prefix="documents-")
        for name, text in files.items():
            path = os.path.join(self.root, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w", encoding="utf-8") as f:
                f.write(text)

    def __enter__(self):
        return self.root

    def __exit__(self, *exception):
        shutil.rmtree(self.root)


GUIDE = """# Guide

## Using it: the `four` commands
## Threads, and the preview's path
## Notes
## Notes
### ディレクトリの選択
```
# not a heading: a shell comment
```
"""


class LinkCheck(unittest.TestCase):
    # (tag, README.md's text, problem expected or None)
    CASES = [
        ("file", "[g](docs/guide.md)", None),
        ("image", "![shot](docs/shot.png)", None),
        ("directory", "[docs](docs/)", None),
        ("heading with code and colon", "[g](docs/guide.md#using-it-the-four-commands)", None),
        ("heading with comma and apostrophe", "[g](docs/guide.md#threads-and-the-previews-path)", None),
        ("repeated heading", "[g](docs/guide.md#notes-1)", None),
        ("Japanese heading", "[g](docs/guide.md#ディレクトリの選択)", None),
        ("heading escaped in the address", "[g](docs/guide.md#%E3%83%87%E3%82%A3%E3%83%AC%E3%82%AF%E3%83%88%E3%83%AA%E3%81%AE%E9%81%B8%E6%8A%9E)", None),
        ("same file", "# Top\n[t](#top)", None),
        ("link text over two lines", "[the\nguide](docs/guide.md)", None),
        ("web address", "[w](https://example.org/missing)", None),
        ("reference definition", "[g]: docs/guide.md", None),
        ("in a code block", "```\n[x](missing.md)\n```", None),
        ("in a code span", "`[x](missing.md)`", None),
        ("missing file", "text\n[m](docs/missing.md)", "README.md:2: docs/missing.md: no such file"),
        ("missing image", "![m](docs/missing.png)", "README.md:1: docs/missing.png: no such file"),
        ("missing heading", "[g](docs/guide.md#usage)", "README.md:1: docs/guide.md#usage: no such heading"),
        ("third of a repeated heading", "[g](docs/guide.md#notes-2)", "README.md:1: docs/guide.md#notes-2: no such heading"),
        ("a code block's comment is no heading", "[g](docs/guide.md#not-a-heading-a-shell-comment)",
         "README.md:1: docs/guide.md#not-a-heading-a-shell-comment: no such heading"),
        ("missing heading in the same file", "# Top\n\n[t](#bottom)", "README.md:3: #bottom: no such heading"),
        ("heading of a file that is not Markdown", "[s](docs/shot.png#top)",
         "README.md:1: docs/shot.png#top: a heading in a file that is not Markdown"),
        ("missing reference target", "[g]: docs/gone.md", "README.md:1: docs/gone.md: no such file"),
    ]

    def test_cases(self):
        for tag, readme, expected in self.CASES:
            with self.subTest(tag), Fixture({"README.md": readme, "docs/guide.md": GUIDE, "docs/shot.png": ""}) as root:
                self.assertEqual(link_problems(root), [expected] if expected else [])

    def test_links_between_documents_are_relative_to_each(self):
        with Fixture({"docs/a.md": "[b](b.md#b) [readme](../README.md#top)", "docs/b.md": "# B",
                      "README.md": "# Top\n[a](docs/a.md)"}) as root:
            self.assertEqual(link_problems(root), [])
        with Fixture({"docs/a.md": "[readme](README.md)", "README.md": "# Top"}) as root:
            self.assertEqual(link_problems(root), ["docs/a.md:1: README.md: no such file"])

    def test_build_directories_and_licence_texts_are_not_read(self):
        with Fixture({"README.md": "", "build/x.md": "[m](missing.md)", "build-windows/y.md": "[m](missing.md)",
                      "node_modules/z/README.md": "[m](missing.md)", "tests/data/LICENSES/x.md": "[m](missing.md)"}) as root:
            self.assertEqual(link_problems(root), [])


def version_fixture(news="## 1.1.0 (2026-12-20)\n\n## 1.0.0 (2026-12-15)\n",
                    changelog=("1.1.0", "Sun, 20 Dec 2026 10:00:00 +0000", "1.0.0", "Tue, 15 Dec 2026 12:00:00 +0000"),
                    cmake="1.1.0", releases=(("1.1.0", "2026-12-20"), ("1.0.0", "2026-12-15")),
                    manual=("2026-12-20", "1.1.0")):
    entries = "".join("varnelle (%s) unstable; urgency=medium\n\n  * A change.\n\n -- A <a@example.org>  %s\n\n"
                      % (changelog[i], changelog[i + 1]) for i in range(0, len(changelog), 2))
    metainfo = "<component><releases>%s</releases></component>" % "".join(
        '<release version="%s" date="%s"/>' % release for release in releases)
    return Fixture({"NEWS.md": news, "debian/changelog": entries,
                    "CMakeLists.txt": "project(Varnelle VERSION %s LANGUAGES CXX)\n" % cmake,
                    "desktop/org.varnelle.Varnelle.metainfo.xml": metainfo,
                    "desktop/varnelle.1": '.TH VARNELLE 1 %s "Varnelle %s" "User Commands"\n' % manual})


class VersionCheck(unittest.TestCase):
    # (tag, fixture arguments, a word every problem line must hold, or None when all agree)
    CASES = [
        ("all agree", {}, None),
        ("NEWS ahead of the changelog", {"news": "## 1.2.0 (2026-12-21)\n## 1.1.0 (2026-12-20)\n## 1.0.0 (2026-12-15)\n"}, "1.2.0"),
        ("NEWS behind", {"news": "## 1.0.0 (2026-12-15)\n"}, "1.1.0"),
        ("NEWS oldest first", {"news": "## 1.0.0 (2026-12-15)\n## 1.1.0 (2026-12-20)\n"}, "1."),
        ("no version in NEWS", {"news": "# What changed\n"}, "NEWS.md"),
        ("changelog dated otherwise", {"changelog": ("1.1.0", "Mon, 21 Dec 2026 10:00:00 +0000",
                                                     "1.0.0", "Tue, 15 Dec 2026 12:00:00 +0000")}, "2026-12-2"),
        ("an older changelog entry missing from NEWS", {"changelog": ("1.1.0", "Sun, 20 Dec 2026 10:00:00 +0000",
                                                                      "0.9.0", "Tue, 15 Dec 2026 12:00:00 +0000")}, "0.9.0"),
        ("CMake's version behind", {"cmake": "1.0.0"}, "CMakeLists.txt"),
        ("metadata without the new release", {"releases": (("1.0.0", "2026-12-15"),)}, "AppStream"),
        ("metadata dated otherwise", {"releases": (("1.1.0", "2026-12-19"), ("1.0.0", "2026-12-15"))}, "AppStream"),
        ("manual page of the old version", {"manual": ("2026-12-15", "1.0.0")}, "manual page"),
    ]

    def test_cases(self):
        for tag, arguments, word in self.CASES:
            with self.subTest(tag), version_fixture(**arguments) as root:
                problems = version_problems(root)
                if word is None:
                    self.assertEqual(problems, [])
                else:
                    self.assertTrue(problems, "no problem found")
                    for problem in problems:
                        self.assertIn(word, problem)


class ProjectDocuments(unittest.TestCase):
    def test_links(self):
        files = [os.path.relpath(p, ROOT) for p in markdown_files(ROOT)]
        for name in ["README.md", "NEWS.md", os.path.join("docs", "design.md")]:
            self.assertIn(name, files)
        with open(os.path.join(ROOT, "README.md"), encoding="utf-8") as f:
            readme_links = [target for line, target in links(f.read())]
        self.assertIn("docs/design.md#pictures-it-reads-and-writes", readme_links)
        self.assertEqual(link_problems(ROOT), [])

    def test_versions(self):
        self.assertEqual(version_problems(ROOT), [])


ROOT = PROJECT
if __name__ == "__main__":
    if len(sys.argv) > 1:
        ROOT = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
