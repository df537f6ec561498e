#!/usr/bin/env bash
# Installs what is needed, builds, and runs every test. A test that skipped itself did not run:
# it fails the run unless tests/allowed-skips.txt lists it with the reason. The closing lines are
# CTest's summary, then the count of tests run and skipped.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh
# The Debian package is built and checked where dpkg-deb is (every Debian machine).
if command -v dpkg-deb >/dev/null; then
  tests/package/check_package.sh
fi
build=${BUILD_DIR:-build}
case $build in /*) ;; *) build=$PWD/$build ;; esac
BUILD_DIR=$build exec scripts/run-ctest.sh "$@"
