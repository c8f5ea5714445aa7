#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need; does nothing when all are present.
set -euo pipefail
PKGS=(
  build-essential cmake ninja-build ccache pkg-config lld
  qt6-base-dev qt6-networkauth-dev qtkeychain-qt6-dev
  libicu-dev libsqlite3-dev libical-dev libssl-dev zlib1g-dev libzip-dev libxml2-dev libspdlog-dev
  libgtest-dev libgmock-dev libbenchmark-dev bison
  dbus dbus-x11 xvfb xauth
  qt6-webengine-dev libxcb1-dev libxcb-keysyms1-dev libxcb-xtest0-dev
  evolution-data-server libecal2.0-dev libedataserver1.2-dev libebook1.2-dev
  qt6-positioning-dev libqt6positioning6-plugins
  fonts-dejavu-core unicode-data fonts-noto-color-emoji
  clang libclang-rt-14-dev
  openbox xdotool trayer dunst x11-utils x11-apps at-spi2-core
)
# One query for all: each dpkg-query reads the whole package database (a fifth of a CPU second),
# and `make test` runs this check twice.
declare -A installed
while read -r name status; do
  [ "$status" = "install ok installed" ] && installed[$name]=1
done < <(dpkg-query -W -f='${Package} ${Status}\n' "${PKGS[@]}" 2>/dev/null || true)
missing=()
for p in "${PKGS[@]}"; do
  [ -n "${installed[$p]:-}" ] || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "Installing: ${missing[*]}"
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
