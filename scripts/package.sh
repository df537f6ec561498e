#!/usr/bin/env bash
# Builds the Debian package dist/tdtool_<version>_amd64.deb from the optimised build in build/
# (the one the tests use: -O2, stripped when packed; nothing is compiled twice), then checks it
# with lintian (errors fail the script). Installs what it needs through scripts/install-deps.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
build=${BUILD_DIR:-build}
BUILD_DIR=$build scripts/build.sh tdtool tdsim tdtool_docs
mkdir -p dist
rm -f dist/tdtool_*.deb
echo "[package] cpack ..."
if ! (cd "$build" && cpack -G DEB -B "$OLDPWD/dist" >cpack.log 2>&1); then
  tail -n 40 "$build/cpack.log" >&2
  exit 1
fi
rm -rf dist/_CPack_Packages
deb=$(ls dist/tdtool_*_amd64.deb)
echo "[package] $deb"
echo "[package] lintian ..."
lintian --fail-on error --tag-display-limit 0 "$deb" | tee dist/lintian.txt
echo "[package] lintian: $(grep -c '^E:' dist/lintian.txt || true) errors, $(grep -c '^W:' dist/lintian.txt || true) warnings"
