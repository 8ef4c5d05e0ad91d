#!/usr/bin/env bash
# Checks Varnelle's Windows packages: the bill of materials is valid CycloneDX and lists every file
# of the zip with its SHA-256 and every component at Debian's current version; Qt's DLLs use
# zlib, libpng, PCRE2 and HarfBuzz from their own DLLs and none carries FreeType; the portable zip
# is the same bytes when built again from a copy of the same commit at another path; and under
# Wine in Xvfb (tests/desktop/wine_package.py) the unpacked zip's program and the installed one show
# their window with the program's icon and load exactly the DLLs shipped beside them, and the
# uninstaller leaves nothing behind.
# A failure's screenshot and the programs' output stay in build-windows-package/desktop-tests/.
# Usage: scripts/check-windows-package.sh   (as root: runs in the Windows build's Debian 13 root,
# scripts/windows/root.sh; installs what it needs and builds the Windows dependencies when they are
# missing)
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/windows/root.sh && in_windows_root "$0" "$@"
source scripts/lib.sh
root=$PWD
bash scripts/install-deps.sh wine wine64 fonts-wine xvfb xauth xdotool x11-utils openbox imagemagick python3 git dpkg-dev >&2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT


step "the sources' date"
# The commit's from a git worktree; debian/changelog's newest entry's (as dpkg-parsechangelog reads
# it) from git archive's output, even inside another repository; a clear stop with neither.
commit=$(git log -1 --format=%ct)
changelog=$(dpkg-parsechangelog -STimestamp)
git worktree add --quiet --detach "$work/worktree" HEAD
trap 'git -C "$root" worktree remove --force "$work/worktree" 2>/dev/null || true; rm -rf "$work" "$root/build-windows-package/archive"' EXIT
mkdir -p "$work/archive" "$root/build-windows-package/archive" "$work/neither"
git archive HEAD | tar -x -C "$work/archive"
git archive HEAD | tar -x -C "$root/build-windows-package/archive"
for tree in "$work/worktree=$commit" "$work/archive=$changelog" "$root/build-windows-package/archive=$changelog"; do
  got=$(bash scripts/source-date.sh "${tree%=*}") || fail "no date for ${tree%=*}"
  [ "$got" = "${tree#*=}" ] || fail "the date of ${tree%=*}: $got, not ${tree#*=}"
done
if message=$(bash scripts/source-date.sh "$work/neither" 2>&1); then fail "a date for a tree without one: $message"; fi
grep -q SOURCE_DATE_EPOCH <<<"$message" || fail "no clear message for a tree without a date: $message"
echo "the commit's date from a worktree ($commit), the changelog's from exported trees ($changelog)"

step "package"
started=$SECONDS
bash scripts/package-windows.sh "$work/first" >"$work/package.out" 2>"$work/package.log" ||
  { cat "$work/package.log"; fail "package-windows.sh"; }
echo "packaged in $(since "$started")"
bom=$(tail -n 3 "$work/package.out" | head -n 1)
zip=$(tail -n 2 "$work/package.out" | head -n 1)
setup=$(tail -n 1 "$work/package.out")
for f in "$bom" "$zip" "$setup"; do echo "$(basename "$f"): $(stat -c %s "$f") bytes"; done
grep '^deployed:' "$work/package.log"

step "contents: the bill of materials, the versions, the DLLs"
# The bill of materials checked by the CycloneDX library's own validator (from the npm registry, at
# the versions of the committed lock file), then against the zip and Debian's archive.
command -v npm >/dev/null || bash scripts/install-deps.sh nodejs npm >&2
mkdir -p "$work/validator"
cp tests/windows_package/package.json tests/windows_package/package-lock.json \
  tests/windows_package/validate_bom.js "$work/validator/"
# Node.js takes the system's certificate authorities besides its own (a proxy's, say).
export NODE_EXTRA_CA_CERTS=/etc/ssl/certs/ca-certificates.crt
(cd "$work/validator" && npm ci --omit=optional --no-audit --no-fund >npm.log 2>&1) ||
  { cat "$work/validator/npm.log"; fail "npm ci"; }
node "$work/validator/validate_bom.js" "$bom" || fail "the bill of materials is not valid CycloneDX"
python3 tests/windows_package/check_contents.py --freetype-mark-check \
  "$(ls /usr/lib/x86_64-linux-gnu/libfreetype.so.6* | head -n 1)" || fail "the FreeType check sees no FreeType"
prefix=$(bash scripts/windows/deps.sh 2>/dev/null | tail -n 1)
python3 tests/windows_package/check_contents.py "$zip" "$bom" "$prefix" || fail "the zip's contents"

step "reproducible"
# The same commit built again from a copy at another path, with other file times.
mkdir -p "$work/copy"
git ls-files -z | xargs -0 cp --parents -t "$work/copy"
find "$work/copy" -type f -exec touch -d '2001-02-03 04:05:06' {} +
(cd "$work/copy" && SOURCE_DATE_EPOCH=$(git -C "$root" log -1 --format=%ct) \
  bash scripts/package-windows.sh "$work/again" >"$work/again.out" 2>"$work/again.log") ||
  { cat "$work/again.log"; fail "package-windows.sh, again"; }
second=$(tail -n 2 "$work/again.out" | head -n 1)
sha256sum "$zip" "$second"
if ! cmp -s "$zip" "$second"; then
  for z in "$zip" "$second"; do mkdir -p "$z.x" && python3 -m zipfile -e "$z" "$z.x"; done
  diff -r "$zip.x" "$second.x" || true
  fail "two builds of the same commit give different zips"
fi

step "under Wine: the zip, the installer, the installed program, the uninstaller"
tests=$root/build-windows-package/desktop-tests
rm -rf "$tests"
mkdir -p "$tests"
bash scripts/x11-session.sh \
  bash -c 'python3 tests/desktop/wine_package.py "$@"; status=$?; WINEPREFIX=$3/wine wineserver -k 2>/dev/null || true; exit $status' \
  wine_package "$zip" "$setup" "$tests" || fail "the packages under Wine (see $tests)"
