#!/usr/bin/env bash
# Configures and builds into build/ (tdtool, tdsim, tests, benchmarks).
# Arguments are build targets (default: everything). The compiler's output goes to
# build/build.log; the screen gets one line per stage, and the log's end when a stage fails.
# VERBOSE=1 shows the compiler's output as it comes.
# Uses Ninja and ccache when they are installed; ccache is told to ignore where the checkout
# lies, so that several checkouts of the project share one cache.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
mkdir -p "$BUILD_DIR"
LOG="$BUILD_DIR/build.log"
config=(-DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}")
if [ ! -f "$BUILD_DIR/CMakeCache.txt" ] && command -v ninja >/dev/null; then
  config+=(-G Ninja)
fi
if command -v ccache >/dev/null; then
  config+=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$(dirname "$PWD")}
  export CCACHE_NOHASHDIR=true
  # Precompiled headers are cached too when their timestamps are ignored.
  export CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
fi
targets=()
for t in "$@"; do targets+=(--target "$t"); done

stage() {
  local name=$1; shift
  local start=$SECONDS
  echo "[build] $name ..."
  if [ "${VERBOSE:-0}" = 1 ]; then
    "$@" 2>&1 | tee -a "$LOG"
  elif ! "$@" >>"$LOG" 2>&1; then
    echo "[build] $name failed; the end of $LOG:" >&2
    tail -n 80 "$LOG" >&2
    exit 1
  fi
  echo "[build] $name done in $((SECONDS - start)) s"
}

: >"$LOG"
stage "configure" cmake -S . -B "$BUILD_DIR" "${config[@]}" ${CMAKE_ARGS:-}
stage "compile ${*:-everything}" cmake --build "$BUILD_DIR" -j"$(nproc)" "${targets[@]}"
