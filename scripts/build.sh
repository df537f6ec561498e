#!/usr/bin/env bash
# Configures and builds into build/ (tdtool, tdsim, tests, benchmarks).
# Extra arguments are build targets (default: everything).
# Uses Ninja and ccache when they are installed; ccache is told to ignore where the checkout
# lies, so that several checkouts of the project share one cache.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
config=(-DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}")
if [ ! -f "$BUILD_DIR/CMakeCache.txt" ] && command -v ninja >/dev/null; then
  config+=(-G Ninja)
fi
if command -v ccache >/dev/null; then
  config+=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$(dirname "$PWD")}
  export CCACHE_NOHASHDIR=true
fi
cmake -S . -B "$BUILD_DIR" "${config[@]}" ${CMAKE_ARGS:-} >/dev/null
targets=()
for t in "$@"; do targets+=(--target "$t"); done
cmake --build "$BUILD_DIR" -j"$(nproc)" "${targets[@]}"
