#!/usr/bin/env bash
# Configures and builds the whole tree into build/ (programs in build/bin). KORVANE_WERROR=ON (set by .ci/run)
# makes warnings errors; any value given here is applied to an existing build folder as well.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
options=()
[ -n "${KORVANE_WERROR:-}" ] && options+=("-DKORVANE_WERROR=$KORVANE_WERROR")
if [ ! -f "$BUILD_DIR/build.ninja" ]; then
  cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${options[@]}"
elif [ ${#options[@]} -gt 0 ]; then
  cmake "$BUILD_DIR" "${options[@]}" >/dev/null
fi
cmake --build "$BUILD_DIR" -j "$(nproc)" "$@"
