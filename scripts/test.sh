#!/usr/bin/env bash
# Installs what is missing, builds everything and runs all tests (ctest prints the summary).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/start-cups.sh
bash scripts/check-sources.sh
bash scripts/build.sh
cd "${BUILD_DIR:-build}"
ctest --output-on-failure -j "${KORVANE_TEST_JOBS:-6}"
