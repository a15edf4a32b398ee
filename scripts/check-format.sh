#!/usr/bin/env bash
# Checks every tracked .cpp/.h file under src/, tests/ and bench/ against the committed .clang-format with
# clang-format 14: prints the files that do not match and exits 1 when there are any.
#   scripts/check-format.sh          check only (the CI runs this)
#   scripts/check-format.sh --fix    rewrite the files in place
set -euo pipefail
cd "$(dirname "$0")/.."

FORMAT=""
for candidate in clang-format-14 clang-format; do
  if command -v "$candidate" >/dev/null 2>&1 && "$candidate" --version | grep -q 'version 14\.'; then
    FORMAT=$candidate
    break
  fi
done
if [ -z "$FORMAT" ]; then
  echo "check-format: clang-format 14 is not installed (scripts/install-deps.sh installs it)" >&2
  exit 2
fi

mapfile -d '' files < <(git ls-files -z -- 'src/*.cpp' 'src/*.h' 'tests/*.cpp' 'tests/*.h' 'bench/*.cpp' 'bench/*.h')
if [ ${#files[@]} -eq 0 ]; then
  exit 0
fi

if [ "${1:-}" = "--fix" ]; then
  printf '%s\0' "${files[@]}" | xargs -0 -n 50 "$FORMAT" -i --style=file
  exit 0
fi

bad=()
for file in "${files[@]}"; do
  if ! "$FORMAT" --dry-run -Werror --style=file "$file" >/dev/null 2>&1; then
    bad+=("$file")
  fi
done
if [ ${#bad[@]} -ne 0 ]; then
  printf '%s\n' "${bad[@]}"
  echo "check-format: ${#bad[@]} file(s) do not match .clang-format; run scripts/check-format.sh --fix" >&2
  exit 1
fi
