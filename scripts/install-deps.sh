#!/usr/bin/env bash
# Installs what building, running and testing the launcher needs on Debian 12.
# Safe to run again: packages already present are skipped by apt-get.
set -euo pipefail
packages=(
  build-essential cmake pkg-config git ca-certificates
  libgtk-3-dev libwebkit2gtk-4.1-dev libsoup-3.0-dev libayatana-appindicator3-dev
  libcurl4-openssl-dev nlohmann-json3-dev libarchive-dev libsodium-dev libbrotli-dev
  libcpp-httplib-dev libgtest-dev
  xvfb xauth dbus dbus-x11 webkit2gtk-driver minisign xdotool
  net-tools procps desktop-file-utils xdg-utils
  libayatana-appindicator3-1 at-spi2-core xsettingsd
  gnuplot-nox fonts-wqy-microhei e2fsprogs python3
  clang-14 libclang-rt-14-dev llvm-14 zlib1g-dev
)
missing=()
# Node.js 20 or newer comes with the machine image; Debian's own is only a fallback.
command -v node >/dev/null || packages+=(nodejs npm)
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO=sudo
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
