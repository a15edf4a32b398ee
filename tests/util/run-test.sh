#!/usr/bin/env bash
# Runs one test program (ctest calls it for every test) with a temporary folder of its own as TMPDIR, and fails
# the test when the program leaves anything in it or leaves a CUPS queue named after its process
# ("korvane-ROLE-PID-..."). What is left is listed and then removed, so that a failing test does not litter the
# machine either.
#
#   bash tests/util/run-test.sh PROGRAM [ARGUMENT...]
set -u
tmp=$(mktemp -d "${TMPDIR:-/tmp}/kt.XXXXXX") || exit 1
TMPDIR=$tmp "$@" &
pid=$!
# ctest ends a test that runs too long: end the program with it.
trap 'kill -KILL "$pid" 2>/dev/null; rm -rf "$tmp"; exit 1' TERM INT
wait "$pid"
status=$?

left=$(cd "$tmp" && find . -mindepth 1 -maxdepth 2 | sort | head -n 20)
if [ -n "$left" ]; then
  echo "FAIL: $(basename "$1") left in its temporary folder:" >&2
  sed 's/^/  /' <<<"$left" >&2
  status=1
fi
rm -rf "$tmp"

if queues=$(lpstat -v 2>/dev/null | sed -n "s/^device for \(korvane-[A-Za-z0-9_]*-$pid-[^:]*\):.*/\1/p") &&
  [ -n "$queues" ]; then
  echo "FAIL: $(basename "$1") left the CUPS queues:" >&2
  sed 's/^/  /' <<<"$queues" >&2
  while read -r queue; do
    cancel -a "$queue" 2>/dev/null
    lpadmin -x "$queue" 2>/dev/null
  done <<<"$queues"
  status=1
fi
exit "$status"
