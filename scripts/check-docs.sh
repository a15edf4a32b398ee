#!/usr/bin/env bash
# Runs the commands that README.md and docs/*.md mark with "<!-- check: NAME -->" (the fenced block right after
# the marker), as written and as root (no sudo), and checks what they do: the packages are built and installed,
# mwserver runs as its unit would, Korvane from the package, the page of docs/requests.md in headless Chromium.
# Needs root; run from anywhere, a checkout under /tmp included:
#
#   bash scripts/check-docs.sh
#
# Everything runs in a sandbox of its own network, process and mount namespaces, so the pages' fixed paths and
# ports are used without touching this machine: a loopback that also carries the office addresses of the pages
# (192.168.1.10 for the middleware server, 10.9.9.9 for another host), /usr, /etc, /var, /home and /root behind
# overlays that vanish at the end, empty /opt, /srv and /tmp. Korvane runs offscreen with the message-box log and
# no printers, so that a print fails and leaves a real error record. CUPS is this machine's, read only (lpstat).
#
# Not run, by design: scripts/run.sh and scripts/test.sh (they install and reconfigure the machine; the sample
# request of the README is sent here to the sandbox's Korvane instead), systemctl (no init system here: mwserver
# is started with its unit's command line instead), the GNOME extension, "lpoptions -d" / "lpadmin -d" (they
# change the printers of everyone on this machine), and the tray menu and window steps (they need a person).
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
# A tmpfs of this namespace holds the overlays' changes; the checkout is bound back at its own path after the
# folders that may hold it are emptied, so that it and its build folders keep working from anywhere, /tmp too.
mount -t tmpfs none /mnt
mkdir -p /mnt/checkout
mount --bind "$ROOT" /mnt/checkout
for tree in usr etc var home root; do
  mkdir -p "/mnt/upper/$tree" "/mnt/work/$tree"
  mount -t overlay overlay -o "lowerdir=/$tree,upperdir=/mnt/upper/$tree,workdir=/mnt/work/$tree" "/$tree"
done
mount -t tmpfs none /tmp
mount -t tmpfs none /opt
mount -t tmpfs none /srv
mkdir -p "$ROOT"
mount --bind /mnt/checkout "$ROOT"
mkdir -p /tmp/home /tmp/run /tmp/check
chmod 700 /tmp/run
export HOME=/tmp/home USER=root XDG_RUNTIME_DIR=/tmp/run
unset XDG_CONFIG_HOME XDG_DATA_HOME XDG_SESSION_ID DISPLAY WAYLAND_DISPLAY KORVANE_MSG_DIR
export QT_QPA_PLATFORM=offscreen KORVANE_MSGBOX_LOG=/tmp/check/boxes.log KORVANE_PRINTERS= DEBIAN_FRONTEND=noninteractive
# Other sessions on this machine may run apt at the same time: wait for their lock instead of failing.
echo 'DPkg::Lock::Timeout "300";' >/tmp/apt.conf
export APT_CONFIG=/tmp/apt.conf
cd "$ROOT"
# The user's program folder of the installed Korvane.
FOLDER=$HOME/.local/share/korvane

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
    head -n 20 "$OUT/$name.out" | sed 's/^/  | /'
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

# --- install.md: packages and workstation ---------------------------------------------------------------------
run_block pack
debs=$(grep '\.deb$' "$OUT/pack.out" || true)
[ "$(wc -l <<<"$debs")" = 2 ] && pass "package.sh prints the two packages last" || fail "package.sh printed: $(tail -n 3 "$OUT/pack.out")"
run_block workstation
for program in Korvane Tessling Korvane.db Report; do
  [ -e "/usr/lib/korvane/$program" ] || fail "/usr/lib/korvane/$program missing after the workstation block"
done
for program in /usr/lib/korvane/Korvane /usr/lib/korvane/Tessling; do
  ! ldd "$program" | grep -q 'not found' && pass "the package's dependencies bring every library of $program" ||
    fail "$program lacks $(ldd "$program" | grep 'not found')"
done
desktop-file-validate /usr/share/applications/korvane.desktop && pass "the menu entry passes desktop-file-validate" ||
  fail "desktop-file-validate"

run_block config

# --- install.md: moving a user's data from /opt/korvane -------------------------------------------------------
id clerk >/dev/null 2>&1 || useradd -m clerk
mkdir -p /opt/korvane/Report/示例产品 /opt/korvane/temp
sqlite3 /opt/korvane/Korvane.db <src/store/schema/Korvane.sql
sqlite3 /opt/korvane/Korvane.db "INSERT INTO ErrRecord (ErrType, ErrInfo) VALUES ('报表', 'moved')"
printf '[ParamConfig]\nPort=8890\n' >/opt/korvane/Config.ini
echo designed >/opt/korvane/Report/示例产品/出库单-A.rmf
echo task >/opt/korvane/temp/260101000000000.data
run_block move
moved=~clerk/.local/share/korvane
[ "$(sqlite3 -readonly "$moved/Korvane.db" "SELECT ErrInfo FROM ErrRecord")" = moved ] && [ -f "$moved/Config.ini" ] &&
  [ -f "$moved/Report/示例产品/出库单-A.rmf" ] && [ -f "$moved/temp/260101000000000.data" ] &&
  pass "the move block copies the user's data" || fail "the move block left: $(ls -lR "$moved")"
[ -z "$(find ~clerk/.local ! -user clerk)" ] && pass "the moved data belongs to the user" ||
  fail "the move block left files of another owner: $(find ~clerk/.local ! -user clerk)"
chown -R root: "$moved" # as a copy in a root shell leaves it
run_block move-owner
[ -z "$(find "$moved" ! -user clerk)" ] && pass "the ownership block gives the user their folder back" ||
  fail "the ownership block left: $(find "$moved" ! -user clerk)"

# --- install.md: middleware server ----------------------------------------------------------------------------
run_block server-setup
getent passwd korvane-mw >/dev/null && pass "the server package made the user korvane-mw" || fail "no user korvane-mw"
systemd-analyze verify /lib/systemd/system/korvane-mwserver.service >"$OUT/verify.out" 2>&1 &&
  pass "the server's unit passes systemd-analyze verify" || fail "systemd-analyze verify: $(cat "$OUT/verify.out")"
run_block server-listen
run_block report-folder
folder=$(sqlite3 /var/lib/korvane-mwserver/UpgradeInfo.db "SELECT SetValue1 FROM PublicSet WHERE SetName = '服务端报表保存目录'" || true)
[ "$folder" = 'D:\Reports' ] && pass "the report folder setting reads $folder" || fail "the report folder setting reads '$folder'"
run_block fill
[ -f '/var/lib/korvane-mwserver/root/D/Reports/示例产品/示例公司/出库单-A.rmf' ] && pass "the report folder holds the sample template" ||
  fail "the fill block left no template"

# What systemd runs (no init system here): the unit's command line as its user, with the options file.
(
  set -a
  . /etc/default/korvane-mwserver
  set +a
  command=$(sed -n 's/^ExecStart=//p' /lib/systemd/system/korvane-mwserver.service)
  eval "exec runuser -u korvane-mw -- ${command//\$MWSERVER_OPTIONS/$MWSERVER_OPTIONS}"
) >"$OUT/mwserver.out" 2>"$OUT/mwserver.log" &
wait_for 10 grep -q "mwserver listening" "$OUT/mwserver.out" || fail "mwserver did not start: $(cat "$OUT/mwserver.log")"
grep -qF "mwserver listening on 0.0.0.0:30021" "$OUT/mwserver.out" && pass "the unit's mwserver listens on 0.0.0.0:30021" ||
  fail "mwserver: $(cat "$OUT/mwserver.out")"
MWSERVER=/usr/lib/korvane-mwserver/mwserver

# Every option of the page's table is one that mwserver knows.
$MWSERVER --help >"$OUT/help.out" || fail "mwserver --help"
for option in $(sed -n '/^## Middleware server/,/^## Ports/p' docs/install.md | grep -o '`--[a-z-]*' | tr -d '`' | sort -u); do
  grep -q -- "$option " "$OUT/help.out" && pass "mwserver --help lists $option" || fail "mwserver --help lacks $option"
done

# The bounds of --max-reply-bytes that the table gives.
if grep -qF '1024 to 134217728 bytes' docs/install.md; then
  for bytes in 1023 134217729; do
    $MWSERVER --port 0 --root /var/lib/korvane-mwserver/root --max-reply-bytes $bytes >/dev/null 2>&1 &&
      fail "mwserver accepted --max-reply-bytes $bytes" || pass "mwserver refuses --max-reply-bytes $bytes"
  done
  for bytes in 1024 134217728; do
    status=0
    timeout 1 $MWSERVER --port 0 --root /var/lib/korvane-mwserver/root --max-reply-bytes $bytes >/dev/null 2>&1 || status=$?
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
expect_ini() { grep -qx "$1" "$FOLDER/Config.ini" && pass "the user's Config.ini holds $1" || fail "the user's Config.ini lacks $1"; }
expect_ini "Port=8889"
expect_ini "Address=192.168.1.10"
autostart="$HOME/.config/autostart/岚禾打印助手.desktop"
grep -q '^Exec=.*/usr/lib/korvane/Korvane' "$autostart" && pass "Korvane wrote its autostart entry" || fail "no autostart entry"
ss -ltnp 'sport = :8889' >"$OUT/ss.out"
grep -q Korvane "$OUT/ss.out" && pass "ss -ltnp 'sport = :8889' names Korvane" || fail "ss does not name Korvane"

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
[ -f "$FOLDER/Report/示例产品/示例公司/出库单-A.rmf" ] && pass "Tessling fetched the template into Report/" || fail "template not fetched"

# Korvane's start adds the record about the upgrade module a second after it starts.
wait_for 10 grep -q "找不到升级模块" "$KORVANE_MSGBOX_LOG" || fail "no box about the upgrade module"

# --- troubleshooting.md ---------------------------------------------------------------------------------------
run_block errors
expect errors "示例产品 / 示例公司"
expect errors "没有可用的打印机（默认打印机）"
expect errors "升级  - / - / -"
run_block errors-sql
expect errors-sql "没有可用的打印机（默认打印机）"
# The records of refused origins, read from another folder than the program folder.
sqlite3 "$FOLDER/Korvane.db" "INSERT INTO ErrRecord (ErrType, ErrInfo) VALUES ('访问控制', 'https://other.example')"
run_block origins
expect origins "https://other.example"
[ ! -e Korvane.db ] && pass "the origins query leaves no Korvane.db where it runs" || fail "the origins query made ./Korvane.db"
run_block tasks
[ -z "$(ls "$FOLDER/temp")" ] && pass "no task file is left after the task ran" || fail "task files left: $(ls "$FOLDER/temp")"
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
sed 's/^/  | /' "$OUT/mwserver.log" | head -n 4
grep -q 'RemoteFiles/19 .* -> ' "$OUT/mwserver.log" && pass "mwserver logs one line per call" || fail "mwserver's log: $(head -n 3 "$OUT/mwserver.log")"

# --- requests.md: the minimal page, in headless Chromium ------------------------------------------------------
block page >"$OUT/page.html"
if [ -s "$OUT/page.html" ]; then
  # The page logs its outcome to the console; Chromium writes that to its log until it is ended.
  chromium --headless --no-sandbox --disable-gpu --user-data-dir=/tmp/chromium --enable-logging=stderr --v=0 \
    --remote-debugging-port=0 "file://$OUT/page.html" >/dev/null 2>"$OUT/page.err" &
  chromium_pid=$!
  wait_for 60 grep -qaE 'CONSOLE.*"(printed|refused|Korvane does not)' "$OUT/page.err" || true
  kill "$chromium_pid" 2>/dev/null || true
  wait "$chromium_pid" 2>/dev/null || true
  grep -qaF '"printed: 接口调用成功"' "$OUT/page.err" && pass "the page of requests.md prints the sample in Chromium" ||
    fail "the page of requests.md logged: $(grep -a CONSOLE "$OUT/page.err" | tail -n 3)"
  wait_for 30 bash -c '! pgrep -x Tessling' || fail "Tessling did not end after the page's print"
else
  fail "no block \"page\" in the pages"
fi

# --- install.md: upgrading keeps the user's data --------------------------------------------------------------
rows() { sqlite3 -readonly "$FOLDER/Korvane.db" "SELECT (SELECT count(*) FROM ErrRecord) || ' ' || (SELECT count(*) FROM ReportBind)"; }
sqlite3 "$FOLDER/Korvane.db" "INSERT INTO ReportBind VALUES ('示例产品', '示例公司', '出库单', 'A', 'PDF')"
before=$(rows)
project_version=$(sed -n 's/^project([^ ]* VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
page_version=$(block pack-version | sed -n 's/^KORVANE_DEB_VERSION=\([^ ]*\) .*/\1/p')
dpkg --compare-versions "$page_version" gt "$project_version" &&
  pass "the page's version $page_version is above the project's $project_version" ||
  fail "the page's version '$page_version' is not above the project's $project_version"
run_block pack-version
[ "$(dpkg-deb -f build-package/debs/korvane_*.deb Version)" = "$page_version" ] &&
  pass "KORVANE_DEB_VERSION sets the package's version" || fail "the package's version is not $page_version"
run_block upgrade
[ "$(dpkg-query -W -f='${Version}' korvane)" = "$page_version" ] && pass "the upgrade installs $page_version" ||
  fail "after the upgrade: $(dpkg-query -W korvane)"
[ "$(rows)" = "$before" ] && pass "reinstalling keeps the user's records and bindings ($before)" || fail "rows $before became $(rows)"
[ -f "$FOLDER/Report/示例产品/示例公司/出库单-A.rmf" ] && pass "reinstalling keeps the user's templates" || fail "templates lost"

# --- install.md: exposure and the firewall rule ---------------------------------------------------------------
[ "$(curl -s --max-time 5 http://10.9.9.9:8889/hello)" = "hello world" ] &&
  pass "another host reaches the service without the rule" || fail "10.9.9.9 does not reach the service"
run_block firewall
[ "$(curl -s --max-time 5 http://127.0.0.1:8889/hello)" = "hello world" ] && pass "the rule lets 127.0.0.1 in" || fail "the rule blocks 127.0.0.1"
[ "$(curl -s --max-time 5 'http://[::1]:8889/hello')" = "hello world" ] && pass "the rule lets ::1 in" || fail "the rule blocks ::1"
curl -s --max-time 3 http://10.9.9.9:8889/hello >/dev/null && fail "the rule lets another host in" || pass "the rule keeps another host out"
run_block firewall # applying it again replaces the table instead of adding rules twice
[ "$(nft list table inet korvane | grep -c 'dport 8889')" = 3 ] && pass "applying the rule twice keeps three rules" || fail "rules doubled"

# The middleware server's rule: the workstations' network and the server itself in, other hosts out.
port_open() { timeout 3 bash -c "exec 3<>/dev/tcp/$1/30021" 2>/dev/null; }
port_open 10.9.9.9 && pass "another host reaches mwserver without its rule" || fail "10.9.9.9 does not reach mwserver"
run_block server-firewall
port_open 192.168.1.10 && pass "the server's rule lets the office network in" || fail "the server's rule blocks 192.168.1.10"
port_open 127.0.0.1 && pass "the server's rule lets the server itself in" || fail "the server's rule blocks 127.0.0.1"
port_open 10.9.9.9 && fail "the server's rule lets another host in" || pass "the server's rule keeps another host out"

# Kept after a restart: the include line that the page gives, in Debian's /etc/nftables.conf (overlay).
include_line=$(grep -o 'add `include "[^`]*"`' docs/install.md | sed 's/^add `//; s/`$//')
[ -n "$include_line" ] || fail "install.md no longer gives the include line"
echo "$include_line" >>/etc/nftables.conf
nft -c -f /etc/nftables.conf && pass "/etc/nftables.conf with $include_line passes nft -c" || fail "/etc/nftables.conf with the include fails nft -c"

# --- install.md: stop ---------------------------------------------------------------------------------------
# Another Korvane of the same user (root here) and no desktop session (XDG_SESSION_ID unset): its own program
# folder (another HOME) and message folder. The stop block must end the first one only.
ours=$(pgrep -x Korvane)
mkdir -p /tmp/other/run
chmod 700 /tmp/other/run
HOME=/tmp/other XDG_RUNTIME_DIR=/tmp/other/run /usr/lib/korvane/Korvane >/dev/null 2>&1 &
other=$!
wait_for 15 test -f /tmp/other/.local/share/korvane/Config.ini || fail "the second Korvane did not start"
run_block stop
wait_for 15 bash -c "! kill -0 $ours" && pass "Korvane ended" || fail "Korvane still runs after the stop block"
kill -0 "$other" && pass "the stop block leaves the Korvane of another program folder" ||
  fail "the stop block ended the Korvane of another program folder"
kill "$other" 2>/dev/null || true
wait "$other" 2>/dev/null || true

echo
if [ $failures -ne 0 ]; then
  echo "check-docs: $failures failure(s)"
  exit 1
fi
echo "check-docs: all commands ran as written"
