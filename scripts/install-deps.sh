#!/usr/bin/env bash
# Installs, from Debian's archive, whatever of Varnelle's build and test needs is missing.
# Usage: scripts/install-deps.sh [extra-package ...]   (run as root)
set -euo pipefail

packages=(
  cmake g++ make pkg-config
  qt6-base-dev            # Qt 6 Widgets, Gui, Core, Test
  libjpeg62-turbo-dev     # libjpeg v62 API
  libjpeg-turbo-progs     # djpeg/cjpeg: the tests' reference decoder and encoder
  "$@"
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  here="$(dirname "$0")"
  bash "$here/apt-get.sh" update
  bash "$here/apt-get.sh" install -y --no-install-recommends "${missing[@]}"
fi
