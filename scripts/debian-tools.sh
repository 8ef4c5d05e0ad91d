# shellcheck shell=bash
# Debian's own package tools, for the scripts that build and check the Debian package: one helper
# for each job, each run as Debian's build daemons and CI run it. Source this file (it sources
# lib.sh).
#
#   debian_tools                  installs the tools (on Debian 12, sbuild and autopkgtest from
#                                 bookworm-backports: Debian 13's, see below)
#   debian_tarball CODENAME VARIANT [ARCH...]
#                                 a clean root of CODENAME made by mmdebstrap, as a tarball in the
#                                 cache (sbuild: the buildd variant with apt-utils; minbase: for
#                                 autopkgtest and piuparts),
#                                 with ARCH's side of the archive enabled too; made again after a
#                                 week (the tools bring it up to date at every use); sets TARBALL
#   package_builder               the unprivileged user that sbuild and autopkgtest run as
#                                 (varnelle-build, with user namespaces of its own); sets BUILDER
#   sbuild_package CODENAME DSC OUTPUT_DIR [ARCH]
#                                 sbuild builds DSC's binary packages for CODENAME (cross-built for
#                                 ARCH when given) in a clean root, without network; that release's
#                                 lintian checks the .changes and the .dsc there (an error or a
#                                 warning fails); blhc checks every compile and link line of the
#                                 build's log (any report fails). DEB_BUILD_OPTIONS=nocheck skips
#                                 the suite; otherwise it runs, a cross build's under qemu-user.
#                                 The packages, the .buildinfo, the .changes and the build's log
#                                 (varnelle_VERSION_ARCH.build) go to OUTPUT_DIR. Compiles go
#                                 through ccache, its cache kept per release and architecture.
#   piuparts_package CODENAME DEB  piuparts: installs, removes and purges DEB in a clean root; a
#                                 file left behind or changed, or a failing maintainer script fails
#   autopkgtest_package CODENAME DSC DEB ARTIFACTS [ARCH]
#                                 autopkgtest runs debian/tests on DEB installed in a clean root
#                                 through its own virtualisation server (unshare); for another
#                                 ARCH, its package in a root of this machine's architecture with
#                                 ARCH enabled, the program under qemu-user
#   reprotest_package DSC CONTROL_DIR OUTPUT_DIR
#                                 reprotest builds DSC on this machine, varying everything it can
#                                 vary, and compares the .debs with sbuild's (CONTROL_DIR, where
#                                 sbuild_package left them; diffoscope's report in OUTPUT_DIR when
#                                 they differ)

source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
DEBIAN_TOOLS_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

debian_tools() {
  local here=$DEBIAN_TOOLS_DIR
  # iproute2: sbuild's unshare mode brings up the build's own loopback interface with ip(8), and
  # fails the build where it is missing (a minimal Debian 13 install has none).
  bash "$here/install-deps.sh" sbuild mmdebstrap uidmap piuparts reprotest lintian dpkg-dev \
    diffoscope-minimal disorderfs fuse3 faketime locales-all sudo iproute2 >&2
  if [ "$(machine_release)" = bookworm ]; then
    # Debian 12's sbuild (0.85) cross-builds in a Debian 13 root with its own apt solver, which
    # cannot load there (libapt-pkg.so.6.0), and its autopkgtest (5.28) cannot test another
    # architecture's package: both are taken from Debian's backports, which are Debian 13's.
    local sources=/etc/apt/sources.list.d/bookworm-backports.sources mirror
    if [ ! -e "$sources" ]; then
      mirror=$(release_mirror) || return 1
      printf 'Types: deb\nURIs: %s\nSuites: bookworm-backports\nComponents: main\nSigned-By: %s\n' \
        "$mirror" /usr/share/keyrings/debian-archive-keyring.gpg >"$sources"
      bash "$here/apt-get.sh" update >&2
    fi
    if ! autopkgtest --help 2>/dev/null | grep -q -- --test-architecture ||
      dpkg --compare-versions "$(dpkg-query -W -f '${Version}' sbuild)" lt 0.89; then
      DEBIAN_FRONTEND=noninteractive bash "$here/apt-get.sh" install -y --no-install-recommends \
        -t bookworm-backports autopkgtest sbuild >&2
    fi
  else
    bash "$here/install-deps.sh" autopkgtest >&2
  fi
}

debian_tarball() {
  local codename=$1 variant=$2 archs
  shift 2
  archs=$(IFS=+; echo "$(dpkg --print-architecture)${*:++$*}")
  local dir=$RELEASE_CACHE/tarballs
  TARBALL=$dir/$codename-$variant-$archs.tar.gz
  mkdir -p "$dir"
  exec {TARBALL_LOCK}>"$TARBALL.lock"
  flock "$TARBALL_LOCK"
  if [ -z "$(find "$TARBALL" -mtime -7 2>/dev/null)" ]; then
    local new=${TARBALL%.tar.gz}.new.tar.gz
    make_root "$codename" "$new" "$variant" "$@" || { flock -u "$TARBALL_LOCK"; return 1; }
    chmod 644 "$new"
    mv "$new" "$TARBALL"
  fi
  flock -u "$TARBALL_LOCK"
}

package_builder() {
  BUILDER=varnelle-build
  id "$BUILDER" >/dev/null 2>&1 || useradd --system --create-home --shell /bin/sh "$BUILDER"
  # 65536 ids of its own for its user namespaces, after every range already given out.
  if ! grep -q "^$BUILDER:" /etc/subuid 2>/dev/null || ! grep -q "^$BUILDER:" /etc/subgid 2>/dev/null; then
    local first
    first=$(cat /etc/subuid /etc/subgid 2>/dev/null | awk -F: 'BEGIN { n = 100000 } $2 + $3 > n { n = $2 + $3 } END { print n }')
    usermod --add-subuids "$first-$((first + 65535))" --add-subgids "$first-$((first + 65535))" "$BUILDER"
  fi
}

# A new folder that the builder owns; its caller removes it.
builder_dir() {
  local dir
  dir=$(mktemp -d)
  chown "$BUILDER:" "$dir"
  chmod 755 "$dir"
  echo "$dir"
}

sbuild_package() {
  local codename=$1 dsc=$2 out=$3 arch=${4:-} work status=0 options=() foreign=()
  package_builder
  # A root whose archive serves every architecture of the build: where the security suite does
  # not serve ARCH, a root of its own without it (release_sources).
  [ -z "$arch" ] || [ "$arch" = "$(dpkg --print-architecture)" ] || security_serves "$codename" "$arch" ||
    foreign=("$arch")
  debian_tarball "$codename" sbuild ${foreign[@]+"${foreign[@]}"}
  work=$(builder_dir)
  cp "$dsc" "${dsc%.dsc}.tar.xz" "$work/"
  chown "$BUILDER:" "$work"/*
  # The release is the tarball's; the .changes names debian/changelog's distribution, as an upload
  # does (given the release, sbuild writes it there, which lintian rightly reports).
  local distribution
  distribution=$(tar -xJOf "${dsc%.dsc}.tar.xz" --wildcards '*/debian/changelog' | dpkg-parsechangelog -l - -SDistribution)
  # The build's profiles and options, as dpkg-buildpackage would take them: sbuild would otherwise
  # add nocheck to every cross build, and its suite must run under qemu-user. The profiles named in
  # DEB_BUILD_PROFILES are added (pkg.varnelle.core: the core's tests alone, debian/rules).
  local nocheck= profiles
  [[ " ${DEB_BUILD_OPTIONS:-} " != *" nocheck "* ]] || nocheck=nocheck
  profiles=$(echo ${DEB_BUILD_PROFILES:-} $nocheck | tr ' ' ,)
  if [ -n "$arch" ] && [ "$arch" != "$(dpkg --print-architecture)" ]; then
    options+=(--host="$arch" --profiles="cross${profiles:+,$profiles}")
    # In a Debian 12 root, sbuild 0.89's apt resolver does not find its own dependency package of a
    # cross build ("Unable to locate package sbuild-build-depends-main-dummy"); aptitude's does.
    [ "$codename" != bookworm ] || options+=(--build-dep-resolver=aptitude)
  else
    arch=$(dpkg --print-architecture)
    options+=(--profiles="$profiles")
  fi
  # The compiler cache, as Salsa CI's build job keeps one: a build of a change recompiles only
  # what it changed. It stays outside the clone, one for each root and architecture, owned inside
  # the build's user namespace by the user that builds (outside: one of the builder's sub-ids, so
  # that no other user can write what goes into a package). ccache stores the compiler's own
  # output: reprotest, whose build has no cache, compares the packages.
  local cache=$RELEASE_CACHE/sbuild-ccache/$codename-$arch
  mkdir -p "$cache"
  # The root of the build's namespace is the builder's first sub-id: given the cache, it hands it
  # to the build's user.
  local uid gid
  uid=$(awk -F: -v user="$BUILDER" '$1 == user { print $2; exit }' /etc/subuid)
  gid=$(awk -F: -v user="$BUILDER" '$1 == user { print $2; exit }' /etc/subgid)
  [ "$(stat -c %u "$cache")" -ge "$uid" ] || chown "$uid:$gid" "$cache"
  cat >"$work/sbuild.conf" <<END
\$unshare_bind_mounts = [ { directory => '$cache', mountpoint => '/build/ccache' } ];
\$build_environment = { 'CCACHE_DIR' => '/build/ccache', 'CCACHE_MAXSIZE' => '2G',
  'CMAKE_C_COMPILER_LAUNCHER' => 'ccache', 'CMAKE_CXX_COMPILER_LAUNCHER' => 'ccache' };
1;
END
  options+=(--add-depends=ccache --starting-build-commands="chown -R --reference=%SBUILD_PKGBUILD_DIR /build/ccache")
  (cd "$work" && runuser -u "$BUILDER" -- env DEB_BUILD_OPTIONS="$nocheck" SBUILD_CONFIG="$work/sbuild.conf" \
    sbuild --chroot-mode=unshare --chroot="$TARBALL" --dist="$distribution" --nolog --jobs="$(nproc)" \
      --no-run-piuparts --no-run-autopkgtest --run-lintian \
      --lintian-opt=--fail-on=error,warning --lintian-opt=--pedantic --lintian-opt=--info \
      "${options[@]}" "$(basename "$dsc")") >"$work/build.log" 2>&1 || status=$?
  local log
  log=$out/$(basename "${dsc%.dsc}")_$arch.build
  mkdir -p "$out"
  cp "$work/build.log" "$log"
  if [ "$status" != 0 ]; then
    show_log "$log" 60 >&2
    echo "sbuild ($codename, $arch): failed (status $status); its log: $log" >&2
    rm -rf "$work"
    return 1
  fi
  # sbuild's summary names lintian's verdict; its exit status does not.
  grep -E '^Lintian: ' "$log" >&2 || true
  if ! grep -qE '^Lintian: (pass|info)$' "$log"; then
    sed -n '/^| lintian /,/^Lintian run/p' "$log" >&2
    echo "sbuild ($codename, $arch): lintian reports errors or warnings" >&2
    rm -rf "$work"
    return 1
  fi
  cp "$work"/*.deb "$work"/*.buildinfo "$work"/*.changes "$out/"
  rm -rf "$work"
  blhc_log "$log" "$arch"
}

# blhc on a build log: every compile and link line must carry Debian's hardening flags. Debian
# 13's blhc reads the logs of both releases: Debian 12's (0.13) takes the line by which Debian 13's
# CMake asks the compiler for its predefined macros (`c++ -std=c++20 -dM -E`, which compiles
# nothing) for a compile line without CPPFLAGS. It runs in the Debian 13 root that also holds
# qemu-user (scripts/qemu-user.sh), as Salsa CI runs one blhc on the logs of every release. That
# line, which blhc ignores for the native compiler (c++), is ignored for a cross compiler too
# (aarch64-linux-gnu-g++, say): blhc's own pattern names only c++.
blhc_log() {
  local log arch=$2 work status=0
  log=$(realpath "$1")
  work=$(mktemp -d)
  ( release_root trixie tools-trixie >"$work/root.log" 2>&1 &&
      { in_root dpkg-query -W blhc >/dev/null 2>&1 ||
        in_root apt-get install -y --no-install-recommends blhc >>"$work/root.log" 2>&1; } || exit 100
    # CMake prints "Building CXX object" before the compile line, which blhc looks for within
    # twice the build's parallel jobs' lines, 10 when the log does not name them: sbuild's names
    # them only in the .buildinfo it quotes at the end, where blhc does not look. Interleaved by
    # many jobs (15 on a machine of 15 processors, the compiler cache answering at once), a compile
    # line came 24 lines after its notice, which blhc took for a build hiding its flags. It is told
    # the jobs first, doubled, and never fewer than its own 10 lines.
    local jobs told
    jobs=$(grep -oE '^ DEB_BUILD_OPTIONS="[^"]*parallel=[0-9]+' "$log" | grep -oE '[0-9]+$' | head -n 1)
    told=$(( ${jobs:-$(nproc)} * 2 ))
    [ "$told" -ge 5 ] || told=5
    { echo "DEB_BUILD_OPTIONS=parallel=$told"; cat "$log"; } >"$work/$(basename "$log")"
    ROOT_BINDS=("$work")
    in_root blhc --all --debian --arch="$arch" \
      --ignore-line '\s*/usr/bin/[a-z0-9_]+-linux-gnu[a-z]*-g\+\+(-[0-9]+)? (-std=\S+ )?-dM -E -c /usr/share/cmake-\S+/Modules/CMakeCXXCompilerABI\.cpp .*' \
      "$work/$(basename "$log")" >"$work/report" 2>&1 ) || status=$?
  if [ "$status" = 100 ]; then
    tail -n 20 "$work/root.log" >&2
    echo "blhc: its root failed" >&2
  elif [ "$status" != 0 ] || [ -s "$work/report" ]; then
    head -n 40 "$work/report" >&2
    echo "blhc: $1 has compile or link lines without the hardening flags (status $status)" >&2
    status=1
  else
    echo "blhc: every compile and link line has the hardening flags ($(grep -cE '/usr/bin/(c\+\+|g\+\+|[a-z0-9_]+-linux-gnu[a-z]*-g\+\+(-[0-9]+)?) .* -o ' "$1") of them)" >&2
  fi
  rm -rf "$work"
  return "$status"
}

piuparts_package() {
  local codename=$1 deb=$2 mirror security
  debian_tarball "$codename" minbase
  mirror=$(release_mirror) || return 1
  security=$(release_security_mirror) || return 1
  local log
  log=$(mktemp)
  # Debian 13's debconf leaves a folder of its own, /var/cache/debconf/tmp.ci/, which Debian 12's
  # piuparts (1.1.7) does not know to ignore as it ignores the rest of /var/cache/debconf.
  if ! piuparts --basetgz="$TARBALL" --distribution="$codename" --mirror="$mirror main" \
    --ignore=/var/cache/debconf/tmp.ci/ \
    --extra-repo="deb $mirror $codename-updates main" --extra-repo="deb $security $codename-security main" \
    --keyring=/usr/share/keyrings/debian-archive-keyring.gpg "$deb" >"$log" 2>&1; then
    grep -E 'ERROR|FAIL|not removed|left' "$log" | head -n 40 >&2 || true
    tail -n 40 "$log" >&2
    rm -f "$log"
    echo "piuparts ($codename): failed" >&2
    return 1
  fi
  grep -E 'INFO: PASS' "$log" >&2
  rm -f "$log"
}

autopkgtest_package() {
  local codename=$1 dsc=$2 deb=$3 artifacts=$4 arch=${5:-} work status=0 options=() extra=()
  package_builder
  [ -z "$arch" ] || [ "$arch" = "$(dpkg --print-architecture)" ] || {
    extra=("$arch") && options=(--test-architecture "$arch")
  }
  debian_tarball "$codename" minbase ${extra[@]+"${extra[@]}"}
  work=$(builder_dir)
  cp "$dsc" "${dsc%.dsc}.tar.xz" "$deb" "$work/"
  chown "$BUILDER:" "$work"/*
  (cd "$work" && runuser -u "$BUILDER" -- autopkgtest --apt-upgrade ${options[@]+"${options[@]}"} \
    --output-dir "$work/out" "$(basename "$dsc")" "$(basename "$deb")" -- \
    unshare --release "$codename" --tarball "$TARBALL") >"$work/autopkgtest.log" 2>&1 || status=$?
  rm -rf "$artifacts" && mkdir -p "$artifacts"
  cp -r "$work/out/." "$artifacts/" 2>/dev/null || true
  cp "$work/autopkgtest.log" "$artifacts/autopkgtest.log"
  rm -rf "$work"
  grep -E '^[a-z-]+ +(PASS|FAIL|SKIP|FLAKY)' "$artifacts/autopkgtest.log" >&2 || true
  if [ "$status" != 0 ]; then
    tail -n 40 "$artifacts/autopkgtest.log" >&2
    echo "autopkgtest ($codename${arch:+, $arch}): status $status; artifacts in $artifacts" >&2
    return 1
  fi
}

reprotest_package() {
  local dsc control=$2 out=$3 work version variations=(--vary=+all)
  dsc=$(realpath "$1")
  version=$(dpkg-query -W -f '${Version}' reprotest)
  if dpkg --compare-versions "$version" lt 0.7.30; then
    # Debian 12's reprotest (0.7.23) switches users with `sudo -h localhost`, which Debian 12's
    # sudo refuses ("a remote host may only be specified when listing privileges"); Debian 13's
    # (0.7.30) calls plain sudo and varies the user too.
    variations+=(--vary=-user_group --vary=domain_host.use_sudo=0)
    echo "reprotest $version: every variation but user_group (its sudo -h is refused by this sudo)" >&2
  else
    package_builder
    variations+=("--vary=user_group.available+=$BUILDER:$BUILDER" --vary=domain_host.use_sudo=1)
    # The varied file order is a FUSE file system mounted by the build's user. Debian's udev
    # opens /dev/fuse to every user (mode 0666, its 50-udev-default.rules); a machine without udev
    # (a container, a small VM) keeps the kernel's 0600, where the build's user could not mount it.
    if ! sudo -u "$BUILDER" test -r /dev/fuse -a -w /dev/fuse; then
      chmod 0666 /dev/fuse
      echo "reprotest: /dev/fuse opened to every user, as Debian's udev does (this machine has no udev rule for it)" >&2
    fi
  fi
  # The control build is sbuild's, in its clean root; the experiment is built here with every
  # variation. So that the two differ by nothing else, this machine's build dependencies are first
  # brought to the versions that sbuild's root had (its .buildinfo), the archive's current ones.
  work=$(mktemp -d)
  chmod 755 "$work"
  # Laid out as reprotest lays out a build's artifacts (source-root: an empty folder of its own).
  mkdir -p "$work/control/source-root"
  cp "$control"/*.deb "$work/control/"
  local installed
  mapfile -t installed < <(sed -n '/^Installed-Build-Depends:/,/^[A-Z]/s/^ \([^ ]*\) (= .*/\1/p' "$control"/*.buildinfo)
  { DEBIAN_FRONTEND=noninteractive bash "$DEBIAN_TOOLS_DIR/apt-get.sh" build-dep -y --no-install-recommends "$dsc" &&
    DEBIAN_FRONTEND=noninteractive bash "$DEBIAN_TOOLS_DIR/apt-get.sh" install -y --only-upgrade "${installed[@]}"; } \
    >"$work/apt.log" 2>&1 || { cat "$work/apt.log" >&2; rm -rf "$work"; return 1; }
  dpkg-source -x "$dsc" "$work/source" >/dev/null 2>&1
  rm -rf "$out" && mkdir -p "$out"
  # Without the suite (nocheck): the program's bytes are the same either way, and the suite runs
  # in the package's other builds.
  if ! (cd "$work" && reprotest "${variations[@]}" --control-build="$work/control" --store-dir="$out/store" \
    -c 'DEB_BUILD_OPTIONS=nocheck dpkg-buildpackage --no-sign -b -jauto' source '../*.deb' -- null) \
    >"$out/reprotest.log" 2>&1; then
    rm -rf "$work"
    sed -n '/^=====/,$p' "$out/reprotest.log" | head -n 60 >&2
    tail -n 20 "$out/reprotest.log" >&2
    echo "reprotest: the two builds differ, or a build failed (diffoscope's report in $out/store)" >&2
    return 1
  fi
  rm -rf "$work"
  sed -n '/^Reproduction successful/,$p' "$out/reprotest.log" | grep -v '^However' >&2
}
