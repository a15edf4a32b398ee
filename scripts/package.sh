#!/usr/bin/env bash
# Builds the Debian 12 packages from this checkout: the workstation package "korvane" (Korvane, Tessling, the
# reader helper KorvaneReaders when the build has it, the delivered database, Report/, the menu entry and its icon)
# and the middleware-server package "korvane-mwserver" (mwserver with its systemd unit and user). A Release build
# with Debian's build flags goes to build-package/ (BUILD_DIR names another folder); the packages land in
# build-package/debs. The path of each package is printed last, one per line.
#
#   bash scripts/package.sh
#
# KORVANE_DEB_VERSION sets the packages' version (default: the project's version).
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
BUILD_DIR=${BUILD_DIR:-build-package}
bash scripts/install-deps.sh >&2
for tool in dpkg-deb dpkg-shlibdeps dpkg-buildflags fakeroot; do
  command -v "$tool" >/dev/null || {
    echo "package.sh: $tool is missing (apt-get install dpkg-dev fakeroot)" >&2
    exit 2
  }
done

# --- build: Release, Debian's flags, no tests ------------------------------------------------------------------
export DEB_BUILD_MAINT_OPTIONS=${DEB_BUILD_MAINT_OPTIONS:-hardening=+all}
CXXFLAGS=$(dpkg-buildflags --get CXXFLAGS) CFLAGS=$(dpkg-buildflags --get CFLAGS) \
  CPPFLAGS=$(dpkg-buildflags --get CPPFLAGS) LDFLAGS=$(dpkg-buildflags --get LDFLAGS) \
  cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKORVANE_BUILD_TESTS=OFF \
  -DKORVANE_BUILD_BENCH=OFF -DKORVANE_WERROR="${KORVANE_WERROR:-OFF}" >&2
cmake --build "$BUILD_DIR" -j "${KORVANE_BUILD_JOBS:-$(nproc)}" >&2
BIN=$BUILD_DIR/bin
VERSION=${KORVANE_DEB_VERSION:-$(sed -n 's/^project([^ ]* VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)}
ARCH=$(dpkg --print-architecture)
STAGE=$BUILD_DIR/stage
OUT=$BUILD_DIR/debs
rm -rf "$STAGE" "$OUT"
mkdir -p "$STAGE" "$OUT"

# Depends from the shared libraries the programs link (dpkg-shlibdeps wants a debian/control beside it).
shlib_depends() { # shlib_depends PACKAGE BINARY...
  local package=$1 work
  shift
  work=$(mktemp -d)
  mkdir -p "$work/debian"
  printf 'Source: %s\n\nPackage: %s\nArchitecture: any\n' "$package" "$package" >"$work/debian/control"
  local binaries=()
  for b in "$@"; do binaries+=("-e$(readlink -f "$b")"); done
  local depends
  depends=$(cd "$work" && dpkg-shlibdeps -O "${binaries[@]}" 2>"$work/log" | sed -n 's/^shlibs:Depends=//p')
  if [ -z "$depends" ]; then
    cat "$work/log" >&2
    echo "package.sh: dpkg-shlibdeps found no dependencies of $package" >&2
    exit 1
  fi
  rm -rf "$work"
  echo "$depends"
}

control() { # control PACKAGE DEPENDS DESCRIPTION [EXTRA FIELDS]
  local size
  size=$(du -sk --exclude=DEBIAN "$STAGE/$1" | cut -f1)
  cat >"$STAGE/$1/DEBIAN/control" <<CONTROL
Package: $1
Version: $VERSION
Architecture: $ARCH
Maintainer: Print companion developers <print-companion@localhost>
Installed-Size: $size
Depends: $2
${4:-}Section: misc
Priority: optional
Description: $3
CONTROL
}

# --- korvane: the workstation ---------------------------------------------------------------------------------
W=$STAGE/korvane
LIB=$W/usr/lib/korvane
install -d "$LIB" "$W/DEBIAN" "$W/usr/share/applications" "$W/usr/share/icons/hicolor/scalable/apps" \
  "$W/usr/share/doc/korvane"
programs=(Korvane Tessling)
# The reader helper is a program of its own once the build makes it.
[ -x "$BIN/KorvaneReaders" ] && programs+=(KorvaneReaders)
for program in "${programs[@]}"; do
  install -m 0755 -s "$BIN/$program" "$LIB/$program"
done
install -m 0644 "$BIN/Korvane.db" "$LIB/Korvane.db"
cp -r "$BIN/Report" "$LIB/Report"
find "$LIB/Report" -type d -exec chmod 0755 {} + && find "$LIB/Report" -type f -exec chmod 0644 {} +
# Installed for all users: each user's program folder is ~/.local/share/korvane (docs/ARCHITECTURE.md).
: >"$LIB/InstalledForAllUsers"
chmod 0644 "$LIB/InstalledForAllUsers"
# The administrator's Config.ini, copied into each user's folder at the user's first start.
install -d "$W/etc/korvane"
install -m 0644 packaging/korvane/Config.ini "$W/etc/korvane/Config.ini"
ln -s /etc/korvane/Config.ini "$LIB/Config.ini"
echo /etc/korvane/Config.ini >"$W/DEBIAN/conffiles"
install -m 0644 packaging/korvane/korvane.desktop "$W/usr/share/applications/korvane.desktop"
install -m 0644 packaging/korvane/korvane.svg "$W/usr/share/icons/hicolor/scalable/apps/korvane.svg"
install -m 0755 packaging/korvane/postrm "$W/DEBIAN/postrm"
cat >"$W/usr/share/doc/korvane/README" <<DOC
Korvane, the print companion. Start it from the menu (Korvane / 岚禾打印助手) once; it starts at log-in from then on.
Each user's program folder (Korvane.db, Config.ini, Report/, temp/) is ~/.local/share/korvane.
DOC
# Plug-ins that Qt loads at run time are no linked libraries: the SQLite driver and the desktop's platform plug-in.
depends=$(shlib_depends korvane "${programs[@]/#/$LIB/}")
control korvane "$depends, libqt6sql6-sqlite, qt6-qpa-plugins" \
  "print companion for the business web page (Korvane and Tessling)
 Korvane answers the business web page's print, preview, design, template and card requests on a local
 WebSocket port and starts Tessling, which prints the reports on CUPS printers with templates kept current
 from the office's middleware server." \
  "Recommends: cups, fonts-wqy-microhei, qt6-translations-l10n
Suggests: sqlite3
"

# --- korvane-mwserver: the middleware server -------------------------------------------------------------------
S=$STAGE/korvane-mwserver
install -d "$S/DEBIAN" "$S/usr/lib/korvane-mwserver" "$S/lib/systemd/system" "$S/etc/default" \
  "$S/usr/share/korvane-mwserver" "$S/usr/share/doc/korvane-mwserver"
install -m 0755 -s "$BIN/mwserver" "$S/usr/lib/korvane-mwserver/mwserver"
install -m 0644 packaging/mwserver/korvane-mwserver.service "$S/lib/systemd/system/korvane-mwserver.service"
install -m 0644 packaging/mwserver/default "$S/etc/default/korvane-mwserver"
echo /etc/default/korvane-mwserver >"$S/DEBIAN/conffiles"
# The database of a new server: only the report folder setting (X:\ReportServer).
rm -f "$S/usr/share/korvane-mwserver/UpgradeInfo.db"
sqlite3 "$S/usr/share/korvane-mwserver/UpgradeInfo.db" <scripts/sample-server/UpgradeInfo.sql
chmod 0644 "$S/usr/share/korvane-mwserver/UpgradeInfo.db"
for script in postinst prerm postrm; do
  install -m 0755 "packaging/mwserver/$script" "$S/DEBIAN/$script"
done
cat >"$S/usr/share/doc/korvane-mwserver/README" <<DOC
The middleware server of the print companion, run by systemd as korvane-mwserver.service (user korvane-mw).
Server folder: /var/lib/korvane-mwserver/root; database "UpgradeInfo": /var/lib/korvane-mwserver/UpgradeInfo.db.
Options: /etc/default/korvane-mwserver. Log: journalctl -u korvane-mwserver.
DOC
depends=$(shlib_depends korvane-mwserver "$S/usr/lib/korvane-mwserver/mwserver")
control korvane-mwserver "$depends, libqt6sql6-sqlite, adduser" \
  "middleware server of the print companion
 Serves report templates, their versions and the shared settings to the workstations' Korvane and Tessling."

# --- pack -----------------------------------------------------------------------------------------------------
debs=()
for package in korvane korvane-mwserver; do
  deb="$OUT/${package}_${VERSION}_${ARCH}.deb"
  fakeroot dpkg-deb --root-owner-group -Zxz --build "$STAGE/$package" "$deb" >&2
  debs+=("$ROOT/$deb")
done
printf '%s\n' "${debs[@]}"
