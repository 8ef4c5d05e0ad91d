# Debian releases for the scripts that source this file: which release this machine runs, the other
# supported one, and a clean root of a release, kept in the cache outside the clone.
#
#   machine_release            the codename this machine runs (from /etc/os-release)
#   other_release              the other supported release: bookworm <-> trixie
#   release_root CODENAME [NAME [ARCH]]
#                              makes (once) and brings up to date a root of that release, named NAME
#                              (debian-CODENAME unless given), from suites that serve ARCH too when
#                              given; sets ROOT. Holds the root's lock until the calling script ends:
#                              one user at a time.
#   cross_root CODENAME ARCH   release_root named cross-CODENAME-ARCH, which also holds ARCH's side of
#                              the archive (Multi-Arch) and the cross compilers for it, and runs
#                              ARCH's programs through qemu-user (scripts/qemu-user.sh); sets ROOT
#   in_root COMMAND...         runs a command as root inside ROOT, with /proc, /dev/pts and /dev/shm
#                              of its own, in a mount and process namespace that ends with it (so
#                              nothing it mounted or started, an X server say, outlives it). The
#                              folders named in ROOT_BINDS (an array) are seen inside at the same
#                              paths; the variables named in ROOT_ENV (an array) keep their values
#                              (one line each, as paths and values are here).
#
# The root is made with mmdebstrap (the buildd variant: the essential packages, build-essential
# and apt) into /var/cache/varnelle/NAME/, and marked complete only once mmdebstrap has finished
# (a creation cut off starts again). It reads the archive this machine's apt reads, the release's
# updates and its security suite. The Debian package's own builds and checks use Debian's tools
# and their tarballs instead (scripts/debian-tools.sh).

SUPPORTED_RELEASES=(bookworm trixie)
RELEASE_CACHE=${VARNELLE_CACHE:-/var/cache/varnelle}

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
  [ -z "$arch" ] || [[ " $(curl -fsS "$security/dists/$codename-security/InRelease" | sed -n 's/^Architectures://p') " == *" $arch "* ]] ||
    return 0
  cat <<EOF

Types: deb
URIs: $security
Suites: $codename-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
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

release_root() {
  local codename=$1 dir
  dir=$RELEASE_CACHE/${2:-debian-$codename}
  mkdir -p "$dir"
  exec {RELEASE_LOCK}>"$dir.lock"
  if ! flock -n "$RELEASE_LOCK"; then
    echo "waiting for another user of the Debian $codename root ($dir)" >&2
    flock "$RELEASE_LOCK"
  fi
  ROOT=$dir/root
  if [ ! -e "$dir/complete" ]; then
    command -v mmdebstrap >/dev/null && command -v curl >/dev/null ||
      bash "$(dirname "${BASH_SOURCE[0]}")/install-deps.sh" mmdebstrap curl >&2
    rm -rf "$ROOT"
    echo "making a Debian $codename root in $ROOT" >&2
    release_sources "$codename" "${3:-}" >"$dir/debian.sources" || return 1
    mmdebstrap --variant=buildd "$codename" "$ROOT" "$dir/debian.sources" \
      >"$dir/mmdebstrap.log" 2>&1 || { tail -n 30 "$dir/mmdebstrap.log" >&2; return 1; }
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

cross_root() {
  local codename=$1 arch=$2
  bash "$(dirname "${BASH_SOURCE[0]}")/qemu-user.sh" "$arch" || return 1
  release_root "$codename" "cross-$codename-$arch" "$arch"
  local dir=$RELEASE_CACHE/cross-$codename-$arch
  { in_root dpkg --add-architecture "$arch" && in_root apt-get update &&
    in_root apt-get -y -o DPkg::Lock::Timeout=600 full-upgrade &&
    in_root apt-get install -y --no-install-recommends "crossbuild-essential-$arch" dpkg-dev debhelper ccache; } \
    >>"$dir/update.log" 2>&1 || { tail -n 30 "$dir/update.log" >&2; return 1; }
}
