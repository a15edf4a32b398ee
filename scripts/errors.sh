#!/usr/bin/env bash
# Lists the latest error records of a program folder's database, newest first.
#
#   bash scripts/errors.sh [-n COUNT] [FOLDER | DATABASE]
#
# FOLDER is a program folder holding Korvane.db (default: build/run of this checkout, the folder of
# scripts/run.sh); DATABASE names the database file itself. COUNT records are listed (default 20). Each record is
# one line with its time, kind, product, company and operator, then its text, indented. The database is opened
# read-only, so the programs may keep running. Needs the sqlite3 command (Debian package sqlite3).
set -euo pipefail

count=20
usage() {
  echo "usage: bash scripts/errors.sh [-n COUNT] [FOLDER | DATABASE]" >&2
  exit 2
}
while getopts "n:h" option; do
  case $option in
    n) count=$OPTARG ;;
    *) usage ;;
  esac
done
shift $((OPTIND - 1))
[ $# -le 1 ] || usage
[[ $count =~ ^[0-9]+$ ]] || usage

target=${1:-$(dirname "$0")/../build/run}
database=$target
[ -d "$target" ] && database=$target/Korvane.db
if [ ! -f "$database" ]; then
  echo "errors.sh: no database at $database" >&2
  exit 1
fi

# Product, company and operator are empty for errors outside a task; "-" keeps the line readable then.
sqlite3 -readonly -list "$database" "
  SELECT coalesce(ErrTime, '?') || '  ' || coalesce(ErrType, '') || '  '
         || coalesce(nullif(ProductName, ''), '-') || ' / ' || coalesce(nullif(TotalCompany, ''), '-')
         || ' / ' || coalesce(nullif(Operator, ''), '-') || char(10)
         || '    ' || replace(replace(coalesce(ErrInfo, ''), char(13), ''), char(10), char(10) || '    ')
  FROM ErrRecord ORDER BY rowid DESC LIMIT $count"
