#!/usr/bin/env bash
# Runs the commands that README.md and docs/*.md mark with "<!-- check: NAME -->" (the fenced block right after
# the marker), as written, and checks what they do. Needs root and a build (build/bin); run from anywhere:
#
#   bash scripts/check-docs.sh
#
# Everything runs in a sandbox of its own network, process and mount namespaces, so the pages' fixed paths and
# ports are used without touching this machine: a loopback that also carries the office addresses of the pages
# (192.168.1.10 for the middleware server, 10.9.9.9 for the workstation as another host sees it), empty /opt,
# /srv, /tmp and home, /etc behind an overlay, and "sudo" running the command itself. Korvane runs offscreen
# with the message-box log and no printers, so that a print fails and leaves a real error record. CUPS is this
# machine's, read only (lpstat).
#
# Not run, by design: scripts/run.sh and scripts/test.sh (they install and reconfigure the machine; the sample
# request of the README is sent here to the sandbox's Korvane instead), "systemctl enable nftables" (no init
# system here), "lpoptions -d" / "lpadmin -d" (they change the printers of everyone on this machine), and the
# tray menu and window steps (they need a person).
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)

if [ -z "${KORVANE_CHECK_DOCS_SANDBOX:-}" ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "check-docs.sh: needs root (it builds a sandbox with unshare)" >&2
    exit 2
  fi
  export KORVANE_CHECK_DOCS_SANDBOX=1
  exec unshare --net --pid --fork --mount-proc --mount --propagation private bash "$0" "$@"
fi

# --- the sandbox ----------------------------------------------------------------------------------------------
ip link set lo up
ip addr add 192.168.1.10/32 dev lo
ip addr add 10.9.9.9/32 dev lo
mount -t tmpfs none /tmp
mount -t tmpfs none /opt
mount -t tmpfs none /srv
mkdir -p /tmp/etc-upper /tmp/etc-work
mount -t overlay overlay -o lowerdir=/etc,upperdir=/tmp/etc-upper,workdir=/tmp/etc-work /etc
# apt-get install of packages already there still marks them as installed by hand: keep that inside.
mkdir -p /tmp/apt-upper /tmp/apt-work
mount -t overlay overlay -o lowerdir=/var/lib/apt,upperdir=/tmp/apt-upper,workdir=/tmp/apt-work /var/lib/apt
mkdir -p /tmp/home /tmp/run /tmp/check
chmod 700 /tmp/run
export HOME=/tmp/home USER=root XDG_RUNTIME_DIR=/tmp/run
unset XDG_CONFIG_HOME DISPLAY WAYLAND_DISPLAY KORVANE_MSG_DIR
export QT_QPA_PLATFORM=offscreen KORVANE_MSGBOX_LOG=/tmp/check/boxes.log KORVANE_PRINTERS=
# Other sessions on this machine may run apt at the same time: wait for their lock instead of failing.
echo 'DPkg::Lock::Timeout "300";' >/tmp/apt.conf
export APT_CONFIG=/tmp/apt.conf
sudo() { "$@"; }
export -f sudo
cd "$ROOT"

OUT=/tmp/check
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
pass() {
  echo "ok:   $*"
}

# Prints the fenced block that follows "<!-- check: NAME -->" in the pages, without its indentation.
block() {
  awk -v name="$1" '
    $0 ~ "<!-- check: " name " -->" { armed = 1; next }
    armed && /^ *```/ {
      if (inside) { exit }
      inside = 1; match($0, /^ */); indent = RLENGTH; next
    }
    inside { print substr($0, indent + 1) }
  ' README.md docs/*.md
}

# Runs block NAME in bash -e from the checkout; its output goes to $OUT/NAME.out and is shown.
run_block() {
  local name=$1
  block "$name" >"$OUT/$name.sh"
  if [ ! -s "$OUT/$name.sh" ]; then
    fail "no block \"$name\" in the pages"
    return 0
  fi
  echo "--- $name"
  sed 's/^/  $ /' "$OUT/$name.sh"
  if bash -e "$OUT/$name.sh" >"$OUT/$name.out" 2>&1; then
    sed 's/^/  | /' "$OUT/$name.out" | head -n 20
    return 0
  fi
  sed 's/^/  | /' "$OUT/$name.out" | tail -n 20
  fail "block \"$name\" ended with an error"
}

expect() { # expect NAME TEXT: the block's output holds TEXT
  if grep -qF -- "$2" "$OUT/$1.out"; then pass "$1 prints \"$2\""; else fail "$1 does not print \"$2\""; fi
}

wait_for() { # wait_for SECONDS COMMAND...
  local tries=$(($1 * 10))
  shift
  for _ in $(seq "$tries"); do
    "$@" >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  return 1
}

request() { # request ACTION [PARAM_JSON]: one request to the workstation's Korvane
  /usr/bin/python3 scripts/sample-request.py "$@" 2>&1 || true
}

# --- README ---------------------------------------------------------------------------------------------------
first_screen=$(head -n 30 README.md)
for command in "bash scripts/run.sh" "bash scripts/test.sh"; do
  if grep -qF "$command" <<<"$first_screen"; then pass "README's first screen holds $command"; else fail "README's first screen lacks $command"; fi
done
# Every link of the pages leads to a file (ARCHITECTURE.md comes from another branch).
before=$failures
for page in README.md docs/*.md; do
  for link in $(grep -o '](\([^)#:]*\))' "$page" | sed 's/^](//; s/)$//' | sort -u); do
    target=$(dirname "$page")/$link
    [ -e "$target" ] || [ "$link" = docs/ARCHITECTURE.md ] || fail "$page links the missing $link"
  done
done
if [ $failures -eq $before ]; then pass "the pages' links lead to files"; fi

# --- install.md: build and workstation ------------------------------------------------------------------------
run_block pack
run_block workstation
for program in Korvane Tessling Korvane.db Report; do
  [ -e "/opt/korvane/$program" ] || fail "/opt/korvane/$program missing after the workstation block"
done

# The run-time packages named on the page cover every library the programs load.
covered() { # covered BINARY PACKAGES...: every library of BINARY belongs to PACKAGES or their dependencies
  local binary=$1 closure lib real package missing=0
  shift
  if [ ! -x "$binary" ]; then
    fail "no program $binary"
    return 0
  fi
  closure=$(apt-cache depends --recurse --installed --no-recommends --no-suggests --no-conflicts --no-breaks \
    --no-replaces --no-enhances "$@" | grep -v '^ ' | sed 's/:.*//' | sort -u)
  for lib in $(ldd "$binary" | awk '/=>/ { print $3 }'); do
    # Debian's merged /usr: a library may be registered under /lib or under /usr/lib.
    real=$(readlink -f "$lib")
    package=$({ dpkg -S "$real" || dpkg -S "${real#/usr}" || dpkg -S "/usr$real"; } 2>/dev/null | head -n 1 | cut -d: -f1 || true)
    if ! grep -qx "$package" <<<"$closure"; then
      fail "$(basename "$binary") loads $lib (${package:-no package}), which the page's packages do not bring"
      missing=1
    fi
  done
  if [ $missing -eq 0 ]; then pass "the page's packages cover $(basename "$binary")"; fi
}
# The packages of the block's apt-get line (continued lines joined).
packages_of() {
  block "$1" | sed ':a;/\\$/{N;s/\\\n//;ba}' | grep -o 'no-install-recommends .*' | sed 's/no-install-recommends //'
}
workstation_packages=$(packages_of workstation)
covered /opt/korvane/Korvane $workstation_packages
covered /opt/korvane/Tessling $workstation_packages

run_block config
expect_ini() { grep -qx "$1" /opt/korvane/Config.ini && pass "Config.ini holds $1" || fail "Config.ini lacks $1"; }
expect_ini "Port=8889"
expect_ini "Address=192.168.1.10"

# --- install.md: middleware server ----------------------------------------------------------------------------
run_block server-setup
server_packages=$(packages_of server-setup)
covered /srv/korvane/mwserver $server_packages
run_block report-folder
folder=$(sqlite3 /srv/korvane/UpgradeInfo.db "SELECT SetValue1 FROM PublicSet WHERE SetName = '服务端报表保存目录'" || true)
[ "$folder" = 'D:\Reports' ] && pass "the report folder setting reads $folder" || fail "the report folder setting reads '$folder'"
# The sample template, placed where the report folder setting now points.
cp -r scripts/sample-server/root/X/ReportServer/. /srv/korvane/root/D/Reports/ || fail "no report folder to fill"

run_block server-start
wait_for 10 grep -q "mwserver listening" "$OUT/server-start.out" || fail "mwserver did not start"
expect server-start "mwserver listening on 0.0.0.0:30021"

# Every option of the page's table is one that mwserver knows.
/srv/korvane/mwserver --help >"$OUT/help.out" || fail "mwserver --help"
for option in $(sed -n '/^## Middleware server/,/^## Ports/p' docs/install.md | grep -o '`--[a-z-]*' | tr -d '`' | sort -u); do
  grep -q -- "$option " "$OUT/help.out" && pass "mwserver --help lists $option" || fail "mwserver --help lacks $option"
done

# The bounds of --max-reply-bytes that the table gives.
if grep -qF '1024 to 134217728 bytes' docs/install.md; then
  for bytes in 1023 134217729; do
    /srv/korvane/mwserver --port 0 --root /srv/korvane/root --max-reply-bytes $bytes >/dev/null 2>&1 &&
      fail "mwserver accepted --max-reply-bytes $bytes" || pass "mwserver refuses --max-reply-bytes $bytes"
  done
  for bytes in 1024 134217728; do
    status=0
    timeout 1 /srv/korvane/mwserver --port 0 --root /srv/korvane/root --max-reply-bytes $bytes >/dev/null 2>&1 || status=$?
    [ $status -eq 124 ] && pass "mwserver runs with --max-reply-bytes $bytes" || fail "mwserver refuses --max-reply-bytes $bytes"
  done
else
  fail "install.md no longer gives the bounds of --max-reply-bytes that this script checks"
fi

# --- install.md: Korvane on the workstation -------------------------------------------------------------------
run_block start
wait_for 15 curl -sf http://127.0.0.1:8889/hello || fail "Korvane did not open port 8889"
run_block hello
[ "$(cat "$OUT/hello.out")" = "hello world" ] && pass "hello prints hello world" || fail "hello printed: $(cat "$OUT/hello.out")"
autostart="$HOME/.config/autostart/岚禾打印助手.desktop"
grep -q '^Exec=.*/opt/korvane/Korvane' "$autostart" && pass "Korvane wrote its autostart entry" || fail "no autostart entry"
sudo ss -ltnp 'sport = :8889' >"$OUT/ss.out"
grep -q Korvane "$OUT/ss.out" && pass "sudo ss -ltnp 'sport = :8889' names Korvane" || fail "ss does not name Korvane"

# Korvane reaches the middleware server at Address, and the report folder setting names the template's folder.
reply=$(request existsServerReportFile '{"productName":"示例产品","companyName":"示例公司","printType":"出库单","useRange":"A"}')
grep -q '"result":true' <<<"$reply" && pass "Korvane finds the template on the server at Address" || fail "existsServerReportFile: $reply"
reply=$(request down '{"productName":"示例产品","companyName":"示例公司","printType":"入库单","useRange":"A"}')
grep -qF '服务端文件[入库单-A.rmf]不存在，无法下载！' <<<"$reply" && pass "a missing server template answers 服务端文件[…]不存在，无法下载！" || fail "missing server template: $reply"

# A print without any printer: Tessling fetches the template, fails to print and records the error.
reply=$(request sample)
grep -qF '接口调用成功' <<<"$reply" || fail "sample print: $reply"
wait_for 30 grep -q "没有可用的打印机（默认打印机）" "$KORVANE_MSGBOX_LOG" || fail "no box about the missing printer"
wait_for 30 bash -c '! pgrep -x Tessling' || fail "Tessling did not end"
[ -f /opt/korvane/Report/示例产品/示例公司/出库单-A.rmf ] && pass "Tessling fetched the template into Report/" || fail "template not fetched"

# Korvane's start adds the record about the upgrade module a second after it starts.
wait_for 10 grep -q "找不到升级模块" "$KORVANE_MSGBOX_LOG" || fail "no box about the upgrade module"

# --- troubleshooting.md ---------------------------------------------------------------------------------------
run_block errors
expect errors "示例产品 / 示例公司"
expect errors "没有可用的打印机（默认打印机）"
expect errors "升级  - / - / -"
run_block errors-sql
expect errors-sql "没有可用的打印机（默认打印机）"
run_block tasks
[ -z "$(ls /opt/korvane/temp)" ] && pass "no task file is left after the task ran" || fail "task files left: $(ls /opt/korvane/temp)"
run_block jobs
run_block printers
lpstat -r >/dev/null && lpstat -p >/dev/null && pass "lpstat -r and lpstat -p run" || fail "lpstat -r or lpstat -p"

# errors.sh on a database with rows of its own: order, count, several lines, wrong use.
sqlite3 "$OUT/e.db" <src/store/schema/Korvane.sql
sqlite3 "$OUT/e.db" "INSERT INTO ErrRecord (ProductName, TotalCompany, Operator, ErrType, ErrInfo) VALUES
  ('产品', '公司', '甲', '报表', 'first'), ('', '', '', '自启动', 'second' || char(13) || char(10) || 'line two'),
  ('产品', '公司', '乙', 'TFrmReportPrint.Upload', 'third')"
bash scripts/errors.sh "$OUT/e.db" >"$OUT/e.out" || fail "errors.sh on a database of its own"
[ "$(sed -n 2p "$OUT/e.out")" = "    third" ] && [ "$(tail -n 1 "$OUT/e.out")" = "    first" ] &&
  pass "errors.sh lists newest first" || fail "errors.sh order: $(cat "$OUT/e.out")"
grep -qx "    line two" "$OUT/e.out" && pass "errors.sh indents a text's further lines" || fail "errors.sh lines"
[ "$(bash scripts/errors.sh -n 1 "$OUT/e.db" | wc -l)" = 2 ] && pass "errors.sh -n 1 lists one record" || fail "errors.sh -n 1"
bash scripts/errors.sh "$OUT/none" 2>/dev/null && fail "errors.sh accepted a missing database" || pass "errors.sh refuses a missing database"
bash scripts/errors.sh -n x "$OUT/e.db" 2>/dev/null && fail "errors.sh accepted -n x" || pass "errors.sh refuses -n x"

# The middleware server logged the calls.
sed 's/^/  | /' /srv/korvane/mwserver.log | head -n 4
grep -q 'RemoteFiles/19 .* -> ' /srv/korvane/mwserver.log && pass "mwserver.log holds one line per call" || fail "mwserver.log: $(head -n 3 /srv/korvane/mwserver.log)"

# --- install.md: exposure and the firewall rule ---------------------------------------------------------------
[ "$(curl -s --max-time 5 http://10.9.9.9:8889/hello)" = "hello world" ] &&
  pass "another host reaches the service without the rule" || fail "10.9.9.9 does not reach the service"
run_block firewall
[ "$(curl -s --max-time 5 http://127.0.0.1:8889/hello)" = "hello world" ] && pass "the rule lets 127.0.0.1 in" || fail "the rule blocks 127.0.0.1"
[ "$(curl -s --max-time 5 'http://[::1]:8889/hello')" = "hello world" ] && pass "the rule lets ::1 in" || fail "the rule blocks ::1"
curl -s --max-time 3 http://10.9.9.9:8889/hello >/dev/null && fail "the rule lets another host in" || pass "the rule keeps another host out"
run_block firewall # applying it again replaces the table instead of adding rules twice
[ "$(nft list table inet korvane | grep -c 'dport 8889')" = 3 ] && pass "applying the rule twice keeps three rules" || fail "rules doubled"

# Kept after a restart: the include line that the page gives, in Debian's /etc/nftables.conf (overlay).
include_line=$(grep -o 'add `include "[^`]*"`' docs/install.md | sed 's/^add `//; s/`$//')
[ -n "$include_line" ] || fail "install.md no longer gives the include line"
echo "$include_line" >>/etc/nftables.conf
nft -c -f /etc/nftables.conf && pass "/etc/nftables.conf with $include_line passes nft -c" || fail "/etc/nftables.conf with the include fails nft -c"

# --- install.md: stop ---------------------------------------------------------------------------------------
run_block stop
wait_for 15 bash -c '! pgrep -x Korvane' && pass "Korvane ended" || fail "Korvane still runs after the stop block"

echo
if [ $failures -ne 0 ]; then
  echo "check-docs: $failures failure(s)"
  exit 1
fi
echo "check-docs: all commands ran as written"
