#!/usr/bin/env bash
# Installs what is missing, builds, and starts Korvane from the build's program folder.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/start-cups.sh
bash scripts/build.sh
exec "${BUILD_DIR:-build}/bin/Korvane" "$@"
