#!/usr/bin/env bash
# Starts the CUPS scheduler (there is no init system here) and makes sure the two PDF queues exist:
#   PDFRAW  generic PDF driver writing to $KORVANE_PDF_OUT (default /tmp/korvane-pdf/out.pdf); keeps text
#   PDFRAW2 the same driver writing to out2.pdf beside it: a second queue that printers can be bound to
#   PDF     cups-pdf, one file per job under ~/PDF
set -euo pipefail
OUT=${KORVANE_PDF_OUT:-/tmp/korvane-pdf/out.pdf}
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"

if ! grep -q '^FileDevice Yes' /etc/cups/cups-files.conf 2>/dev/null; then
  echo 'FileDevice Yes' | $SUDO tee -a /etc/cups/cups-files.conf >/dev/null
  if [ -f /run/cups/cupsd.pid ]; then
    $SUDO kill "$(cat /run/cups/cupsd.pid)" 2>/dev/null || true
    sleep 1
  fi
fi
if ! lpstat -r >/dev/null 2>&1 || lpstat -r 2>&1 | grep -q 'not running'; then
  $SUDO cupsd
  for _ in $(seq 1 50); do
    lpstat -r 2>/dev/null | grep -q 'is running' && break
    sleep 0.2
  done
fi
mkdir -p "$(dirname "$OUT")"
chmod 1777 "$(dirname "$OUT")"
if ! lpstat -p PDFRAW >/dev/null 2>&1; then
  $SUDO lpadmin -p PDFRAW -E -v "file:$OUT" -m lsb/usr/cupsfilters/Generic-PDF_Printer-PDF.ppd
fi
OUT2="$(dirname "$OUT")/out2.pdf"
if ! lpstat -p PDFRAW2 >/dev/null 2>&1; then
  $SUDO lpadmin -p PDFRAW2 -E -v "file:$OUT2" -m lsb/usr/cupsfilters/Generic-PDF_Printer-PDF.ppd
fi
if ! lpstat -p PDF >/dev/null 2>&1; then
  $SUDO lpadmin -p PDF -E -v cups-pdf:/ -m lsb/usr/cups-pdf/CUPS-PDF_opt.ppd || true
fi
lpstat -d 2>/dev/null | grep -q 'PDFRAW' || $SUDO lpadmin -d PDFRAW
lpstat -r
