# shellcheck shell=bash
# What the scripts here share, sourced by each (`source scripts/lib.sh`):
#
#   fail MESSAGE...            says "NAME: MESSAGE" on standard error and ends the script (status 1);
#                              NAME is FAIL_NAME, the script's name unless the script sets it. Where
#                              the script defines a function on_failure, it runs first (a screenshot,
#                              a log worth showing).
#   step TITLE...              a part of the script's output begins: "== TITLE"
#   timed TITLE COMMAND...     step TITLE, runs COMMAND, then says "== TITLE: N s"; returns
#                              COMMAND's status
#   since START                "N s" from START (a value of $SECONDS) until now
#   show_log LOG [LINES]       a failed build's log: its failing tests, then its last LINES (40)
#
#   machine_release            the codename this machine runs (from /etc/os-release)
#   other_release              the other supported release: bookworm <-> trixie
#   release_sources CODENAME [ARCH]
#                              the deb822 sources of CODENAME, its updates and its security suite on
#                              the archive this machine's apt reads (the security suite left out
#                              where it does not serve ARCH: security_serves CODENAME ARCH);
#                              source_sources CODENAME, the same for the source packages
#   make_root CODENAME TARGET VARIANT [ARCH...]
#                              mmdebstrap makes a root of CODENAME at TARGET, a folder or a tarball
#                              (named *.tar.gz), of VARIANT (mmdebstrap's, or sbuild: the buildd
#                              variant with apt-utils), with ARCH's side of the archive enabled; its
#                              log beside TARGET. Every root of the scripts is made by it: sbuild's
#                              and autopkgtest's tarballs (scripts/debian-tools.sh) and the folders
#                              below.
#   release_root CODENAME NAME makes (once) and brings up to date a folder root of that release,
#                              the buildd variant, in the cache; sets ROOT. Holds the root's lock until
#                              the calling script ends: one user at a time.
#   in_root COMMAND...         runs a command as root inside ROOT, with /proc, /dev/pts and /dev/shm
#                              of its own, in a mount and process namespace that ends with it (so
#                              nothing it mounted or started, an X server say, outlives it). The
#                              folders named in ROOT_BINDS (an array) are seen inside at the same
#                              paths; the variables named in ROOT_ENV (an array) keep their values
#                              (one line each, as paths and values are here).
#   compiler_cache DIR         the compiler cache of the test command's own builds (below)
#
# The folder roots are the ones that are not a package's build or test: the Windows build's own
# Debian 13 root (scripts/windows/root.sh) and the tools root that holds Debian 13's qemu-user and
# blhc (scripts/qemu-user.sh, blhc_log). The package's builds and checks run in sbuild's and
# autopkgtest's own roots, made from make_root's tarballs.

FAIL_NAME=${FAIL_NAME:-$(basename "$0" .sh)}
SUPPORTED_RELEASES=(bookworm trixie)
RELEASE_CACHE=${VARNELLE_CACHE:-/var/cache/varnelle}
LIB_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

fail() {
  echo "$FAIL_NAME: $*" >&2
  ! declare -F on_failure >/dev/null || on_failure || true
  exit 1
}

step() { echo "== $*"; }

timed() {
  local title=$1 started=$SECONDS status=0
  shift
  step "$title"
  "$@" || status=$?
  # Within the test command, how long it has run so far (scripts/test.sh sets TEST_BEGUN).
  echo "== $title: $((SECONDS - started)) s${TEST_BEGUN:+ (test command: $(($(date +%s) - TEST_BEGUN)) s)}"
  return "$status"
}

since() { echo "$((SECONDS - $1)) s"; }

show_log() {  # LOG [LINES]: a failed build's failing tests (CTest's and QtTest's), then its end
  { grep -E -B2 -A30 '\*\*\*Failed|FAIL!' "$1" || true; } | head -n 120
  tail -n "${2:-40}" "$1"
}

machine_release() {
  (. /etc/os-release && echo "${VERSION_CODENAME:-}")
}

other_release() {
  case "$(machine_release)" in
    bookworm) echo trixie ;;
    trixie) echo bookworm ;;
    *) echo "this machine runs $(machine_release), not one of ${SUPPORTED_RELEASES[*]}" >&2; return 1 ;;
  esac
}

# The Debian archive this machine's apt reads, as apt itself parses its sources (any file, either
# format): the site of the machine's release, and of its security suite. The project names no
# archive of its own: where apt has none, it says so and stops.
apt_site() {  # SUITE: the site apt reads SUITE from (named so, or by its codename once apt has read
  # the suite's Release file: "stable" is trixie), if any
  apt-get indextargets --format '$(RELEASE)|$(CODENAME)|$(SITE)' 'Created-By: Packages' 2>/dev/null |
    awk -F '|' -v suite="$1" '$1 == suite || $2 == suite { print $3; exit }'
}

release_mirror() {
  local codename site
  codename=$(machine_release)
  site=$(apt_site "$codename")
  if [ -z "$site" ]; then
    echo "apt's configuration names no Debian archive for $codename (apt-get indextargets lists no" \
      "source of the suite $codename): add the archive you use to /etc/apt/sources.list.d/ and try again" >&2
    return 1
  fi
  echo "${site%/}"
}

# The security suite's site; where apt reads none, the security archive beside the main one, on
# the same site, as Debian lays out its mirrors.
release_security_mirror() {
  local site mirror
  site=$(apt_site "$(machine_release)-security")
  if [ -z "$site" ]; then
    mirror=$(release_mirror) || return 1
    site=${mirror%/debian*}/debian-security
  fi
  echo "${site%/}"
}

release_sources() {  # CODENAME [ARCH]
  local codename=$1 arch=${2:-} mirror security
  mirror=$(release_mirror) || return 1
  security=$(release_security_mirror) || return 1
  cat <<EOF
Types: deb
URIs: $mirror
Suites: $codename $codename-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
  # Multi-Arch: same packages must be the same version for every architecture of a root: a suite
  # that does not serve ARCH (Debian 12's security suite has no s390x) is left out of its root.
  [ -z "$arch" ] || security_serves "$codename" "$arch" || return 0
  cat <<EOF

Types: deb
URIs: $security
Suites: $codename-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
}

source_sources() {  # CODENAME: release_sources of the source packages, for apt-get source
  release_sources "$1" | sed 's/^Types: deb$/Types: deb-src/'
}

security_serves() {  # CODENAME ARCH: whether the security suite serves ARCH's packages
  local security
  security=$(release_security_mirror) || return 1
  [[ " $(curl -fsS "$security/dists/$1-security/InRelease" | sed -n 's/^Architectures://p') " == *" $2 "* ]]
}

make_root() {  # CODENAME TARGET VARIANT [ARCH...]
  local codename=$1 target=$2 variant=$3 options=() sources status=0
  shift 3
  # The root's own sources file, debian.sources (apt reads no file whose name holds a "+").
  sources=$(mktemp -d)/debian.sources
  command -v mmdebstrap >/dev/null && command -v curl >/dev/null ||
    bash "$LIB_DIR/install-deps.sh" mmdebstrap curl >&2
  # Where the security suite does not serve the first ARCH, the root is made without it.
  release_sources "$codename" "${@:1:1}" >"$sources" || { rm -rf "$(dirname "$sources")"; return 1; }
  [ $# = 0 ] || options+=(--architectures="$(dpkg --print-architecture),$(IFS=,; echo "$*")")
  # sbuild's root is the buildd variant with apt-utils, which sbuild asks for to resolve a cross
  # build's Build-Depends with its own resolver ("Not using sbuild-cross-resolver because
  # apt-utils is not installed inside the chroot").
  case "$variant" in
    sbuild) options+=(--variant=buildd --include=apt-utils) ;;
    *) options+=(--variant="$variant") ;;
  esac
  echo "making a Debian $codename root: $target" >&2
  # mmdebstrap takes the output's format from its name's ending.
  mmdebstrap "${options[@]}" "$codename" "$target" "$sources" >"$target.log" 2>&1 || status=$?
  rm -rf "$(dirname "$sources")"
  [ "$status" = 0 ] || { tail -n 30 "$target.log" >&2; return 1; }
}

in_root() {
  local binds=() kept=() bind name
  for bind in ${ROOT_BINDS[@]+"${ROOT_BINDS[@]}"}; do binds+=("$(realpath "$bind")"); done
  for name in ${ROOT_ENV[@]+"${ROOT_ENV[@]}"}; do [ -z "${!name+set}" ] || kept+=("$name=${!name}"); done
  unshare --mount --propagation private --pid --fork --kill-child \
    bash -c 'root=$1 binds=$2 kept=$3; shift 3
      mount -t proc proc "$root/proc"
      mount -t devpts -o newinstance,ptmxmode=0666,mode=0620 devpts "$root/dev/pts"
      [ -e "$root/dev/ptmx" ] || touch "$root/dev/ptmx"
      mount --bind "$root/dev/pts/ptmx" "$root/dev/ptmx"
      mount -t tmpfs -o mode=1777 tmpfs "$root/dev/shm"
      while IFS= read -r bind; do
        [ -z "$bind" ] || { mkdir -p "$root$bind" && mount --bind "$bind" "$root$bind"; }
      done <<<"$binds"
      [ -z "$kept" ] && kept=() || mapfile -t kept <<<"$kept"
      exec chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LC_ALL=C.UTF-8 \
        DEBIAN_FRONTEND=noninteractive ${kept[@]+"${kept[@]}"} "$@"' \
    in_root "$ROOT" "$(printf '%s\n' ${binds[@]+"${binds[@]}"})" "$(printf '%s\n' ${kept[@]+"${kept[@]}"})" "$@"
}

release_root() {  # CODENAME NAME
  local codename=$1 dir=$RELEASE_CACHE/$2
  mkdir -p "$dir"
  exec {RELEASE_LOCK}>"$dir.lock"
  if ! flock -n "$RELEASE_LOCK"; then
    echo "waiting for another user of the Debian $codename root ($dir)" >&2
    flock "$RELEASE_LOCK"
  fi
  ROOT=$dir/root
  # Marked complete only once mmdebstrap has finished: a creation cut off starts again.
  if [ ! -e "$dir/complete" ]; then
    rm -rf "$ROOT"
    make_root "$codename" "$ROOT" buildd || return 1
    touch "$dir/complete"
  fi
  cp /etc/resolv.conf "$ROOT/etc/resolv.conf" 2>/dev/null || true
  # The machine's own certificate authorities (a proxy's, say) are the root's too, so that a
  # download through TLS inside it trusts what the machine trusts; ca-certificates takes them in
  # when it is installed there, or now if it is.
  if compgen -G "/usr/local/share/ca-certificates/*" >/dev/null; then
    mkdir -p "$ROOT/usr/local/share/ca-certificates"
    cp -r /usr/local/share/ca-certificates/. "$ROOT/usr/local/share/ca-certificates/"
    [ ! -x "$ROOT/usr/sbin/update-ca-certificates" ] || in_root update-ca-certificates >/dev/null 2>&1 || true
  fi
  # Brought up to date at every use, as a new root of the release would be.
  { in_root apt-get update && in_root apt-get -y -o DPkg::Lock::Timeout=600 full-upgrade &&
    in_root apt-get -y autoremove --purge; } >"$dir/update.log" 2>&1 ||
    { tail -n 30 "$dir/update.log" >&2; return 1; }
}

# The compiler cache of the test command's own builds (build/, the sanitizers', the fuzzers' and
# the Windows suite's), so that a new commit recompiles only what it changed, in any clone:
# ccache, kept in the cache outside the clone. Never a package's build, which builds as Debian's
# build daemons build it and whose reproducibility is checked (sbuild keeps a cache of its own).
# `compiler_cache DIR` (a folder of its own for each root, which has its own ccache) installs
# ccache when missing, exports its settings (CCACHE_ENV names them, for a root's ROOT_ENV) and sets
# CCACHE_CMAKE to the arguments that give CMake the cache.
# Paths under the project's root are hashed relative to it and the working directory not at all, so
# that clones at other paths share the cache: a -g build's debug information may then name the
# clone that first compiled a file.
compiler_cache() {  # DIR
  bash "$LIB_DIR/install-deps.sh" ccache >&2
  mkdir -p "$1"
  export CCACHE_DIR=$1 CCACHE_BASEDIR=${LIB_DIR%/scripts} CCACHE_NOHASHDIR=true CCACHE_MAXSIZE=6G
  # Qt's test library puts the target's folders, the clone's paths, on every test file's compile
  # line, for QFINDTESTDATA: left out of the hash, since the tests find their files through
  # TestData() and never use it (were one to, another clone's path could reach its object).
  export CCACHE_IGNOREOPTIONS='-DQT_TESTCASE_BUILDDIR=* -DQT_TESTCASE_SOURCEDIR=*'
  CCACHE_ENV=(CCACHE_DIR CCACHE_BASEDIR CCACHE_NOHASHDIR CCACHE_MAXSIZE CCACHE_IGNOREOPTIONS)
  CCACHE_CMAKE=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
}
