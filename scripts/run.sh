#!/usr/bin/env bash
# Installs what is missing, builds, and starts the whole product on this machine: CUPS with its PDF queues, the
# middleware server on loopback with the sample server folder (scripts/sample-server), then Korvane on its port
# (8889 unless build/run/Config.ini says otherwise) from the program folder build/run. Ctrl-C stops what it
# started.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
export BUILD_DIR
bash scripts/install-deps.sh
bash scripts/start-cups.sh
# Only the programs this command runs (with the delivered database and templates they bring along).
targets=(Korvane KorvaneReaders Tessling mwserver)
bash scripts/build.sh --target "${targets[@]}"

BIN="$BUILD_DIR/bin"
RUN="$BUILD_DIR/run" # the program folder of this command; bin/ stays as built, since the tests copy from it
SERVER="$BUILD_DIR/sample-server"
MW_PORT=30021 # the middleware client's built-in port, on its built-in address 127.0.0.1
PDF_OUT=${KORVANE_PDF_OUT:-/tmp/korvane-pdf/out.pdf}

# The programs as hard links (fresh after each build); the database, Config.ini and Report/ persist across runs.
mkdir -p "$RUN"
for program in "${targets[@]}"; do
  ln -f "$BIN/$program" "$RUN/$program"
done
[ -f "$RUN/Korvane.db" ] || cp "$BIN/Korvane.db" "$RUN/Korvane.db"
cp -rn "$BIN/Report" "$RUN/"
# The report manager's blank templates of the sample product (Report/<product>/报表模版), from the delivered one.
mkdir -p "$RUN/Report/示例产品/报表模版"
cp -n "$BIN/Report/模版/[空报表].rmf" "$RUN/Report/示例产品/报表模版/"

# A working copy of the sample server folder: uploads change the copy, never the committed files.
mkdir -p "$SERVER/root"
cp -rn scripts/sample-server/root/. "$SERVER/root/"
sqlite3 "$SERVER/UpgradeInfo.db" < scripts/sample-server/UpgradeInfo.sql

# Without a desktop (a terminal over ssh, a container) Korvane runs without windows and tray.
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  echo "No desktop found: Korvane runs without windows (QT_QPA_PLATFORM=offscreen)." >&2
  export QT_QPA_PLATFORM=offscreen
fi

pids=()
stop() {
  trap - EXIT INT TERM
  for pid in "${pids[@]}"; do
    kill "$pid" 2>/dev/null || true
  done
  for pid in "${pids[@]}"; do
    wait "$pid" 2>/dev/null || true
  done
}
trap stop EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

"$RUN/mwserver" --listen 127.0.0.1 --port "$MW_PORT" --root "$SERVER/root" --database "$SERVER/UpgradeInfo.db" &
pids+=($!)
"$RUN/Korvane" "$@" &
pids+=($!)
sleep 1
if ! kill -0 "${pids[1]}" 2>/dev/null; then
  echo "Korvane ended at once (another Korvane may already run in this session)." >&2
  exit 1
fi
PORT=$(sed -n 's/^[Pp]ort=\([0-9]*\).*/\1/p' "$RUN/Config.ini" 2>/dev/null | head -n 1)
PORT=${PORT:-8889}

cat <<INFO

Korvane runs on port $PORT; the middleware server on 127.0.0.1:$MW_PORT serves $SERVER.
Send a sample print request (template 示例产品/示例公司/出库单-A, three rows):
    /usr/bin/python3 scripts/sample-request.py --port $PORT sample
The printed PDF lands in $PDF_OUT (default queue PDFRAW);
the queue "PDF" (cups-pdf) writes one file per job to ~/PDF.
Other requests:  /usr/bin/python3 scripts/sample-request.py --port $PORT getPrinters
Press Ctrl-C to stop Korvane and the middleware server.

INFO
wait "${pids[1]}"
