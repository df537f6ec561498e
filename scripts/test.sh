#!/usr/bin/env bash
# Installs what is needed, builds, and runs every test. The closing lines are CTest's summary.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh
cd "${BUILD_DIR:-build}"
ctest --output-on-failure -j2 --timeout 300 "$@"
