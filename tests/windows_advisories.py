"""The faults that the Windows libraries lack the fixes for: the changelog reading that finds them
(scripts/windows/unserved.py) and their analyses (scripts/windows/vex.json), which must be sound
CycloneDX analyses and stand, the same, in docs/windows-security.md.

Usage: windows_advisories.py [PROJECT_DIR]   (default: the project this file is in)"""
import json
import os
import re
import shutil
import sys
import tempfile
import unittest

PROJECT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(PROJECT, "scripts", "windows"))
import unserved  # noqa: E402

# CycloneDX 1.5's analysis states and justifications.
STATES = {"resolved", "resolved_with_pedigree", "exploitable", "in_triage", "false_positive", "not_affected"}
JUSTIFICATIONS = {"code_not_present", "code_not_reachable", "requires_configuration", "requires_dependency",
                  "requires_environment", "protected_by_compiler", "protected_at_runtime",
                  "protected_at_perimeter", "protected_by_mitigating_control"}
# How the document says each state, first in its analysis column.
STATE_WORDS = {"not_affected": "not affected", "resolved": "resolved", "false_positive": "false positive"}

CHANGELOG = """\
libfoo (1:2.0-1+deb12u3) bookworm-security; urgency=high

  * Non-maintainer upload by the LTS Team.
  * Fix CVE-2026-3000: use after free in foo_read()
    after an incomplete chunk (CVE-2026-3001 is its twin).
  * Regression fix for the earlier CVE-2026-1000.
  * GHSA-r9hj-j2rw-4q3m: a fix that names no CVE.

 -- Somebody <somebody@debian.org>  Mon, 05 Oct 2026 10:56:53 +0530

libfoo (1:2.0-1+deb12u2) bookworm-security; urgency=medium

  * Backporting fixes:
    - CVE-2026-2000 - Heap buffer over-read (Closes: #1)
    - CVE-2026-1000 - Use after free (Closes: #2)
  * Apply 8 security fixes that name no CVE

 -- Somebody <somebody@debian.org>  Sat, 24 Jan 2026 14:15:14 +0100

libfoo (1:2.0-1+deb12u1) bookworm; urgency=medium

  * CVE-2025-0001 - already in the version built.

 -- Somebody <somebody@debian.org>  Sat, 24 Jan 2026 14:15:14 +0100

libfoo (1:2.0-1) unstable; urgency=low

  * New upstream release (CVE-2024-0001 fixed upstream).

 -- Somebody <somebody@debian.org>  Sat, 05 Nov 2022 12:24:46 +0000
"""


class Lacking(unittest.TestCase):
    def test_cases(self):
        cases = [
            # built, newest, [(upload, CVE)]
            ("1:2.0-1+deb12u3", "1:2.0-1+deb12u3", []),
            ("1:2.0-1+deb12u2", "1:2.0-1+deb12u3",
             [("1:2.0-1+deb12u3", "CVE-2026-1000"), ("1:2.0-1+deb12u3", "CVE-2026-3000"),
              ("1:2.0-1+deb12u3", "CVE-2026-3001"), ("1:2.0-1+deb12u3", "GHSA-r9hj-j2rw-4q3m")]),
            # A CVE named by two missing uploads counts once, at the first that fixed it.
            ("1:2.0-1+deb12u1", "1:2.0-1+deb12u3",
             [("1:2.0-1+deb12u2", "CVE-2026-1000"), ("1:2.0-1+deb12u2", "CVE-2026-2000"),
              ("1:2.0-1+deb12u3", "CVE-2026-3000"), ("1:2.0-1+deb12u3", "CVE-2026-3001"),
              ("1:2.0-1+deb12u3", "GHSA-r9hj-j2rw-4q3m")]),
            # Uploads after the newest listed are not lacked; the epoch orders the versions.
            ("1:2.0-1", "1:2.0-1+deb12u1", [("1:2.0-1+deb12u1", "CVE-2025-0001")]),
            ("2.0-1", "1:2.0-1", [("1:2.0-1", "CVE-2024-0001")]),
        ]
        for built, newest, expected in cases:
            with self.subTest(built=built, newest=newest):
                found = unserved.lacking(CHANGELOG, built, newest)
                self.assertEqual([(upload, cve) for upload, cve, _ in found], expected)

    def test_each_fault_is_said_with_its_whole_item(self):
        said = {cve: text for _, cve, text in unserved.lacking(CHANGELOG, "1:2.0-1+deb12u1", "1:2.0-1+deb12u3")}
        # An item over two lines is one sentence; the trailer (who, when) is no part of it.
        self.assertEqual(said["CVE-2026-3000"], "Fix CVE-2026-3000: use after free in foo_read() after an "
                                                "incomplete chunk (CVE-2026-3001 is its twin).")
        self.assertEqual(said["CVE-2026-2000"], "CVE-2026-2000 - Heap buffer over-read (Closes: #1)")
        self.assertNotIn("Somebody", "".join(said.values()))


def analyses(root):
    with open(os.path.join(root, "scripts", "windows", "vex.json"), encoding="utf-8") as f:
        return json.load(f)["analyses"]


def analysis_problems(root):
    problems = []
    for source, faults in analyses(root).items():
        for cve, analysis in faults.items():
            where = "%s %s" % (source, cve)
            if not unserved.ADVISORY.fullmatch(cve):
                problems.append("%s: not a CVE or GHSA identifier" % where)
            state = analysis.get("state")
            if state not in STATES:
                problems.append("%s: no CycloneDX state: %s" % (where, state))
            elif state in ("exploitable", "in_triage"):
                problems.append("%s: %s: a reachable fault is patched, and every fault analysed" % (where, state))
            if state == "not_affected" and analysis.get("justification") not in JUSTIFICATIONS:
                problems.append("%s: not affected, with no CycloneDX justification" % where)
            if len(analysis.get("detail", "")) < 40:
                problems.append("%s: the analysis does not say why" % where)
            if state == "resolved":
                patches = re.findall(r"\b[\w.-]+\.patch\b", analysis.get("detail", ""))
                folder = os.path.join(root, "scripts", "windows", "patches", source)
                if not patches or not all(os.path.isfile(os.path.join(folder, p)) for p in patches):
                    problems.append("%s: resolved, but by no patch in scripts/windows/patches/%s/" % (where, source))
    return problems


def documented(root):
    """The rows of docs/windows-security.md's table of what the built versions lack:
    {(source, CVE): analysis column}."""
    with open(os.path.join(root, "docs", "windows-security.md"), encoding="utf-8") as f:
        text = f.read()
    section = text.split("\n## What the built versions lack\n", 1)[1].split("\n## ", 1)[0]
    rows = {}
    for line in section.splitlines():
        cells = [c.strip() for c in line.strip().strip("|").split("|")]
        if len(cells) == 3 and unserved.ADVISORY.fullmatch(cells[0]):
            source = re.match(r"`([^`]+)`", cells[1])
            rows[(source.group(1) if source else cells[1], cells[0])] = cells[2]
    return rows


def document_problems(root):
    problems = []
    rows = documented(root)
    wanted = {(source, cve): a for source, faults in analyses(root).items() for cve, a in faults.items()}
    for key in sorted(set(rows) | set(wanted)):
        if key not in rows:
            problems.append("%s %s: analysed, but not in docs/windows-security.md" % key)
        elif key not in wanted:
            problems.append("%s %s: in docs/windows-security.md, but not analysed in vex.json" % key)
        elif not rows[key].startswith(STATE_WORDS.get(wanted[key]["state"], "?")):
            problems.append("%s %s: the document says \"%s\", the analysis %s" % (key + (rows[key][:30],
                                                                                      wanted[key]["state"])))
    return problems


class Checks(unittest.TestCase):
    """The two checks on small projects: each fault they must see, and a sound project."""
    SOUND = {"state": "not_affected", "justification": "code_not_present",
             "detail": "libfoo is built without the code that holds the fault."}
    ROW = "| CVE-2026-1000 | `libfoo`: 1.0-1, fixed in +deb12u1 | not affected: the code is not built |"

    def project(self, analysis, row, patch=None):
        root = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, root)
        os.makedirs(os.path.join(root, "scripts", "windows", "patches", "libfoo"))
        os.makedirs(os.path.join(root, "docs"))
        with open(os.path.join(root, "scripts", "windows", "vex.json"), "w") as f:
            json.dump({"analyses": {"libfoo": {"CVE-2026-1000": analysis}}}, f)
        if patch:
            open(os.path.join(root, "scripts", "windows", "patches", "libfoo", patch), "w").close()
        with open(os.path.join(root, "docs", "windows-security.md"), "w") as f:
            f.write("# x\n\n## What the built versions lack\n\n| a | b | c |\n|---|---|---|\n%s\n\n## Next\n\n"
                    "| CVE-2026-9999 | `libbar`: another table | not affected |\n" % row)
        return root

    def test_cases(self):
        resolved = {"state": "resolved", "detail": "fixed by our patch 0001-fix-foo-read.patch, ported from upstream"}
        cases = [
            # name, analysis, document row, patch file made, a word of each problem expected
            ("sound", self.SOUND, self.ROW, None, []),
            ("resolved by a patch", resolved, self.ROW.replace("not affected", "resolved"), "0001-fix-foo-read.patch",
             []),
            ("resolved by a missing patch", resolved, self.ROW.replace("not affected", "resolved"), None,
             ["by no patch"]),
            ("in triage", dict(self.SOUND, state="in_triage"), self.ROW, None, ["in_triage", "document says"]),
            ("exploitable", dict(self.SOUND, state="exploitable"), self.ROW, None, ["exploitable", "document says"]),
            ("unknown state", dict(self.SOUND, state="fine"), self.ROW, None, ["no CycloneDX state", "document says"]),
            ("no justification", {"state": "not_affected", "detail": self.SOUND["detail"]}, self.ROW, None,
             ["no CycloneDX justification"]),
            ("no reason", dict(self.SOUND, detail="n/a"), self.ROW, None, ["does not say why"]),
            ("not in the document", self.SOUND, "", None, ["not in docs"]),
            ("only in the document", self.SOUND, self.ROW + "\n" + self.ROW.replace("1000", "2000"), None,
             ["not analysed in vex.json"]),
            ("said otherwise in the document", self.SOUND, self.ROW.replace("not affected", "resolved"), None,
             ["document says"]),
        ]
        for name, analysis, row, patch, words in cases:
            with self.subTest(name):
                root = self.project(analysis, row, patch)
                problems = analysis_problems(root) + document_problems(root)
                self.assertEqual(len(problems), len(words), problems)
                for word, problem in zip(words, problems):
                    self.assertIn(word, problem)


class ProjectAnalyses(unittest.TestCase):
    def test_analyses_are_sound(self):
        self.assertTrue(analyses(ROOT))
        self.assertEqual(analysis_problems(ROOT), [])

    def test_the_document_lists_the_same(self):
        self.assertEqual(document_problems(ROOT), [])


ROOT = PROJECT
if __name__ == "__main__":
    if len(sys.argv) > 1:
        ROOT = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
