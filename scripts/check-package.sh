#!/usr/bin/env bash
# Builds the Debian packages (scripts/package.sh) and runs them through what an administrator does, counting a
# user's database rows before and after each step: install, start from the menu entry, reinstall, upgrade,
# remove, purge; and for the middleware server install, its unit, remove and purge. Needs root; run from
# anywhere:
#
#   bash scripts/check-package.sh            # builds the packages first (a Release build: several minutes)
#   bash scripts/check-package.sh A.deb B.deb  # checks packages built before
#
# Everything runs in a sandbox of its own network, process and mount namespaces: /usr, /etc, /var, /home and
# /root lie behind overlays that vanish at the end, so this machine's packages and users stay as they were.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)

if [ -z "${KORVANE_CHECK_PACKAGE_SANDBOX:-}" ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "check-package.sh: needs root (it builds a sandbox with unshare)" >&2
    exit 2
  fi
  if [ $# -eq 0 ]; then
    mapfile -t debs < <(bash "$ROOT/scripts/package.sh" | tail -n 2)
  else
    debs=("$@")
  fi
  for deb in "${debs[@]}"; do
    [ -f "$deb" ] || {
      echo "check-package.sh: no package $deb" >&2
      exit 2
    }
  done
  command -v desktop-file-validate >/dev/null || bash "$ROOT/scripts/install-deps.sh"
  export KORVANE_CHECK_PACKAGE_SANDBOX=1
  exec unshare --net --pid --fork --mount-proc --mount --propagation private bash "$0" "$(readlink -f "${debs[0]}")" \
    "$(readlink -f "${debs[1]}")"
fi

# --- the sandbox ----------------------------------------------------------------------------------------------
ip link set lo up
S=/mnt # a tmpfs of this namespace holds the overlays' changes and the packages
mount -t tmpfs none "$S"
mkdir -p "$S/debs" "$S/out"
for deb in "$@"; do cp "$deb" "$S/debs/"; done
for tree in usr etc var home root opt srv; do
  mkdir -p "$S/upper/$tree" "$S/work/$tree"
  mount -t overlay overlay -o "lowerdir=/$tree,upperdir=$S/upper/$tree,workdir=$S/work/$tree" "/$tree"
done
mkdir -p "$S/tmp" && chmod 1777 "$S/tmp"
export TMPDIR=$S/tmp DEBIAN_FRONTEND=noninteractive
unset DISPLAY WAYLAND_DISPLAY XDG_CONFIG_HOME XDG_DATA_HOME KORVANE_MSG_DIR
WORKSTATION=$(ls "$S"/debs/korvane_*.deb)
SERVER=$(ls "$S"/debs/korvane-mwserver_*.deb)
OUT=$S/out

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
pass() { echo "ok:   $*"; }
wait_for() { # wait_for SECONDS COMMAND...
  local tries=$(($1 * 10))
  shift
  for _ in $(seq "$tries"); do
    "$@" >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  return 1
}
apt_get() { # apt-get without the network: every dependency is on this machine already
  apt-get -o Dpkg::Lock::Timeout=60 -y "$@" >"$OUT/apt.out" 2>&1 || {
    tail -n 20 "$OUT/apt.out" >&2
    return 1
  }
}

# A desktop user of this workstation.
useradd --create-home --shell /bin/bash clerk
CLERK_HOME=/home/clerk
FOLDER=$CLERK_HOME/.local/share/korvane
as_clerk() {
  runuser -u clerk -- env HOME=$CLERK_HOME USER=clerk XDG_RUNTIME_DIR=$CLERK_HOME/.run QT_QPA_PLATFORM=offscreen \
    KORVANE_MSGBOX_LOG=$CLERK_HOME/boxes.log KORVANE_PRINTERS= "$@"
}
runuser -u clerk -- mkdir -m 700 $CLERK_HOME/.run

korvane_pid=
start_from_menu() { # runs the menu entry's Exec line as the clerk
  local exec
  exec=$(sed -n 's/^Exec=//p' /usr/share/applications/korvane.desktop)
  rm -f $CLERK_HOME/boxes.log
  as_clerk $exec >"$OUT/korvane.out" 2>&1 &
  korvane_pid=$!
  wait_for 20 curl -sf http://127.0.0.1:8889/hello || fail "Korvane started from the menu entry does not answer"
  # The upgrade module's record, a second after the start, is the last thing Korvane writes by itself.
  wait_for 10 grep -q 找不到升级模块 $CLERK_HOME/boxes.log || fail "Korvane did not finish its start"
}
gone() { # gone PID...: none of them runs any more (a zombie counts as gone)
  local p
  for p; do
    [ "$(sed 's/.*) //' "/proc/$p/stat" 2>/dev/null | cut -d' ' -f1)" = Z ] || [ ! -e "/proc/$p" ] || return 1
  done
}
stop_korvane() {
  [ -n "$korvane_pid" ] || return 0
  local children
  children=$(pgrep -P "$korvane_pid" || true)
  kill $children "$korvane_pid" 2>/dev/null || true
  wait "$korvane_pid" 2>/dev/null || true
  # runuser ends before Korvane has finished its last writes: the database is read only after that.
  wait_for 30 gone $children || fail "Korvane did not end"
  korvane_pid=
}

rows() { # rows: the clerk's rows, table by table
  local t
  for t in ErrRecord ReportBind print; do
    printf '%s=%s ' $t "$(sqlite3 -readonly "$FOLDER/Korvane.db" "SELECT count(*) FROM $t" 2>/dev/null || echo none)"
  done
}
kept() { # kept STEP: the clerk's data is as it was before the steps
  local now
  now=$(rows)
  [ "$now" = "$before" ] && pass "$1 keeps the clerk's database rows ($now)" || fail "$1: rows $before became $now"
  grep -qx 'Port=8889' "$FOLDER/Config.ini" && pass "$1 keeps Config.ini" || fail "$1 lost Config.ini"
  [ "$(cat "$FOLDER/Report/示例产品/示例公司/出库单-A.rmf" 2>/dev/null)" = designed ] &&
    pass "$1 keeps the clerk's templates" || fail "$1 lost a template in Report/"
  [ -f "$FOLDER/temp/260101000000000.data" ] && pass "$1 keeps temp/" || fail "$1 lost temp/"
}

# --- the workstation package ----------------------------------------------------------------------------------
echo "--- install $(basename "$WORKSTATION")"
apt_get install "$WORKSTATION" && pass "apt-get install ./$(basename "$WORKSTATION")" || fail "install"
desktop-file-validate /usr/share/applications/korvane.desktop && pass "desktop-file-validate passes" ||
  fail "desktop-file-validate"
icon=$(sed -n 's/^Icon=//p' /usr/share/applications/korvane.desktop)
[ -f "/usr/share/icons/hicolor/scalable/apps/$icon.svg" ] && pass "the menu entry's icon is installed" || fail "no icon"
for program in Korvane Tessling; do
  [ -x /usr/lib/korvane/$program ] || fail "no /usr/lib/korvane/$program"
done

# The administrator's settings for every user, before the clerk's first start.
printf '[ParamConfig]\nAddress=127.0.0.1:30021\n' >/etc/korvane/Config.ini
start_from_menu
grep -qx 'Address=127.0.0.1:30021' "$FOLDER/Config.ini" && pass "the clerk's Config.ini starts from /etc/korvane/Config.ini" ||
  fail "the clerk's Config.ini: $(cat "$FOLDER/Config.ini")"
[ -L "$FOLDER/Tessling" ] && [ -f "$FOLDER/Korvane.db" ] && [ -f "$FOLDER/Report/模版/[空报表].rmf" ] &&
  pass "the first start filled ~/.local/share/korvane" || fail "the clerk's program folder: $(ls -la "$FOLDER")"
AUTOSTART="$CLERK_HOME/.config/autostart/岚禾打印助手.desktop"
grep -q '^Exec=.*/usr/lib/korvane/Korvane' "$AUTOSTART" && grep -qx 'TryExec=/usr/lib/korvane/Korvane' "$AUTOSTART" &&
  pass "Korvane's auto-start entry names the installed program (Exec, TryExec)" || fail "auto-start entry"
# A print task: Tessling starts from the clerk's folder, fails for want of a printer and records it.
/usr/bin/python3 "$ROOT/scripts/sample-request.py" sample >"$OUT/sample.out" 2>&1 || true
grep -q 接口调用成功 "$OUT/sample.out" && pass "a print request is accepted" || fail "print request: $(cat "$OUT/sample.out")"
wait_for 30 grep -q 没有可用的打印机 $CLERK_HOME/boxes.log && pass "Tessling ran the task from the clerk's folder" ||
  fail "Tessling did not run the task"
wait_for 30 bash -c '! pgrep -x Tessling' || fail "Tessling did not end"
stop_korvane

# The clerk's data: records, a binding, a waiting task with its file, settings and a designed template.
as_clerk sqlite3 "$FOLDER/Korvane.db" "INSERT INTO ErrRecord (ErrType, ErrInfo) VALUES ('报表', 'kept 1'), ('报表', 'kept 2');
  INSERT INTO ReportBind VALUES ('示例产品', '示例公司', '出库单', 'A', 'PDFRAW2');
  INSERT INTO print (data_path) VALUES ('$FOLDER/temp/260101000000000.data')"
as_clerk mkdir -p "$FOLDER/temp" "$FOLDER/Report/示例产品/示例公司"
as_clerk sh -c "echo task > '$FOLDER/temp/260101000000000.data'; echo designed > '$FOLDER/Report/示例产品/示例公司/出库单-A.rmf'"
grep -qx 'Port=8889' "$FOLDER/Config.ini" || fail "Korvane did not write Config.ini"
before=$(rows)
echo "  the clerk's rows: $before"

echo "--- reinstall"
apt_get install --reinstall "$WORKSTATION" && pass "apt-get install --reinstall" || fail "reinstall"
kept reinstall

echo "--- upgrade"
version=$(dpkg-deb -f "$WORKSTATION" Version)
mkdir -p "$S/next"
dpkg-deb -R "$WORKSTATION" "$S/next/tree"
sed -i "s/^Version: .*/Version: $version.1/" "$S/next/tree/DEBIAN/control"
echo '<changed>' >>"$S/next/tree/usr/lib/korvane/Report/模版/[空报表].rmf"
dpkg-deb --root-owner-group -b "$S/next/tree" "$S/next/korvane_$version.1.deb" >/dev/null
apt_get install "$S/next/korvane_$version.1.deb" && pass "upgrade to $version.1" || fail "upgrade"
[ "$(dpkg-query -W -f='${Version}' korvane)" = "$version.1" ] || fail "the upgrade did not install $version.1"
kept upgrade
start_from_menu
stop_korvane
now=$(sqlite3 -readonly "$FOLDER/Korvane.db" "SELECT count(*) FROM ErrRecord WHERE ErrInfo LIKE 'kept %'")
[ "$now" = 2 ] && pass "the upgraded Korvane keeps the clerk's records" || fail "records after the upgraded start: $now"
before=$(rows)

echo "--- remove"
apt_get remove korvane && pass "apt-get remove korvane" || fail "remove"
[ ! -e /usr/lib/korvane/Korvane ] && pass "remove takes the programs away" || fail "programs left after remove"
kept remove
# The entry stays in the clerk's home; desktops skip an entry whose TryExec program is missing.
tryexec=$(sed -n 's/^TryExec=//p' "$AUTOSTART")
[ -n "$tryexec" ] && [ ! -e "$tryexec" ] && pass "the clerk's auto-start entry starts nothing after remove" ||
  fail "the auto-start entry after remove: $(cat "$AUTOSTART")"

echo "--- purge"
apt_get install "$WORKSTATION" || fail "install before purge"
apt-get -y purge korvane >"$OUT/purge.out" 2>&1 || fail "apt-get purge korvane: $(tail -n 5 "$OUT/purge.out")"
sed 's/^/  | /' "$OUT/purge.out" | grep 'korvane:' || true
grep -q 'kept every user' "$OUT/purge.out" && pass "purge says what it removes and keeps" || fail "purge says nothing"
[ ! -e /usr/lib/korvane ] && [ ! -e /usr/share/applications/korvane.desktop ] && pass "purge removes the package's files" ||
  fail "files left after purge"
kept purge

# --- the middleware-server package ----------------------------------------------------------------------------
echo "--- install $(basename "$SERVER")"
apt_get install "$SERVER" && pass "apt-get install ./$(basename "$SERVER")" || fail "server install"
UNIT=/lib/systemd/system/korvane-mwserver.service
systemd-analyze verify "$UNIT" >"$OUT/verify.out" 2>&1 && pass "systemd-analyze verify passes" ||
  fail "systemd-analyze verify: $(cat "$OUT/verify.out")"
grep -qx 'Restart=on-failure' "$UNIT" && pass "the unit restarts the server after a crash" || fail "no Restart=on-failure"
getent passwd korvane-mw >/dev/null && pass "the server has its own user" || fail "no user korvane-mw"
[ "$(stat -c %U /var/lib/korvane-mwserver/UpgradeInfo.db)" = korvane-mw ] && [ -d /var/lib/korvane-mwserver/root/X/ReportServer ] &&
  pass "the server folder and database are in /var/lib/korvane-mwserver" || fail "server folder"
# The unit's command line as the unit's user, with the options file, as systemd runs it.
(
  set -a
  . /etc/default/korvane-mwserver
  set +a
  command=$(sed -n 's/^ExecStart=//p' "$UNIT")
  eval "exec runuser -u korvane-mw -- ${command//\$MWSERVER_OPTIONS/$MWSERVER_OPTIONS}"
) >"$OUT/mwserver.out" 2>&1 &
mw_pid=$!
wait_for 10 grep -q "mwserver listening on 127.0.0.1:30021" "$OUT/mwserver.out" &&
  pass "the unit's command starts mwserver on 127.0.0.1:30021" || fail "mwserver: $(cat "$OUT/mwserver.out")"
kill "$mw_pid" 2>/dev/null || true
wait "$mw_pid" 2>/dev/null || true
sqlite3 /var/lib/korvane-mwserver/UpgradeInfo.db "INSERT INTO PublicSet VALUES ('x', 'kept', '1')"
apt_get install --reinstall "$SERVER" || fail "server reinstall"
[ "$(sqlite3 /var/lib/korvane-mwserver/UpgradeInfo.db "SELECT count(*) FROM PublicSet")" = 2 ] &&
  pass "reinstalling the server keeps its database" || fail "server database replaced"
apt_get remove korvane-mwserver || fail "server remove"
[ -f /var/lib/korvane-mwserver/UpgradeInfo.db ] && pass "remove keeps the server's folder" || fail "server folder removed"
apt-get -y purge korvane-mwserver >"$OUT/purge-server.out" 2>&1 || fail "server purge"
grep -q 'removing /var/lib/korvane-mwserver' "$OUT/purge-server.out" && [ ! -e /var/lib/korvane-mwserver ] &&
  pass "purge removes the server's folder and says so" || fail "server purge: $(cat "$OUT/purge-server.out")"

echo
if [ $failures -ne 0 ]; then
  echo "check-package: $failures failure(s)"
  exit 1
fi
echo "check-package: install, reinstall, upgrade, remove and purge keep the users' data"
