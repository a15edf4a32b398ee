#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the programs need. Idempotent.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkg-config clang-format-14
  qt6-base-dev qt6-websockets-dev libqt6sql6-sqlite libqt6svg6
  zlib1g-dev libzint-dev libxlsxwriter-dev rapidjson-dev
  sqlite3 libsqlite3-dev cups cups-client cups-bsd printer-driver-cups-pdf cups-filters poppler-utils
  libcups2-dev cups-ipp-utils
  fonts-wqy-microhei python3 python3-websockets python3-openpyxl unzip qt6-translations-l10n libglib2.0-bin xvfb
  libxcb1-dev curl iproute2 nftables chromium fakeroot desktop-file-utils systemd
)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
