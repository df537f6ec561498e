#!/usr/bin/env bash
# Fuzzes the readers of outside input with libFuzzer.
#
#   scripts/fuzz.sh --list              names the targets (tests/fuzz/<name>_fuzz.cpp)
#   scripts/fuzz.sh TARGET [SECONDS]    builds TARGET with clang, AddressSanitizer and
#                                       UndefinedBehaviorSanitizer in build-fuzz/ and fuzzes it
#                                       (default 60 s) from its corpus, tests/fuzz/corpus/TARGET
#
# New inputs libFuzzer finds go to build-fuzz/corpus/TARGET, not into the tree; a crashing input
# is written to build-fuzz/crash-TARGET-* with the sanitizer's report on the screen. Keep it
# under tests/fuzz/corpus/TARGET/crash-<what> once fixed: CTest replays every corpus file
# (fuzz.TARGET.corpus) in the normal build. FUZZ_JOBS=N runs N fuzzing processes (default 1).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
list() {
  for f in tests/fuzz/*_fuzz.cpp; do basename "$f" _fuzz.cpp; done
}
if [ $# -eq 0 ] || [ "$1" = --help ] || [ "$1" = -h ]; then
  sed -n '2,13s/^# \{0,1\}//p' "$0"
  exit 0
fi
if [ "$1" = --list ]; then
  list
  exit 0
fi
target=$1
seconds=${2:-60}
if [ ! -f "tests/fuzz/${target}_fuzz.cpp" ]; then
  echo "fuzz: no target '$target'; scripts/fuzz.sh --list names them" >&2
  exit 2
fi
if ! command -v clang++ >/dev/null; then
  echo "fuzz: clang++ is needed (scripts/install-deps.sh installs clang)" >&2
  exit 2
fi
build=${FUZZ_BUILD_DIR:-$root/build-fuzz}
mkdir -p "$build"
# Light optimisation and line tables only: quick to build, and stacks still name the lines.
config=(-DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Fuzz "-DCMAKE_CXX_FLAGS=-O1 -gline-tables-only" -DTDTOOL_FUZZ=ON)
if [ ! -f "$build/CMakeCache.txt" ] && command -v ninja >/dev/null; then config+=(-G Ninja); fi
if command -v ccache >/dev/null; then
  config+=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$(dirname "$root")} CCACHE_NOHASHDIR=true
fi
log=$build/build.log
echo "[fuzz] building fuzz_$target in $build (compiler output: $log)"
if ! { cmake -S "$root" -B "$build" "${config[@]}" && cmake --build "$build" --target "fuzz_$target"; } >"$log" 2>&1; then
  echo "[fuzz] build failed; the end of $log:" >&2
  tail -n 60 "$log" >&2
  exit 1
fi
found=$build/corpus/$target
mkdir -p "$found"
echo "[fuzz] fuzzing $target for $seconds s (seeds: tests/fuzz/corpus/$target, new inputs: $found)"
cd "$build"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$root/tests/fuzz/lsan.supp}
jobs=()
if [ "${FUZZ_JOBS:-1}" -gt 1 ]; then jobs=(-jobs="$FUZZ_JOBS" -workers="$FUZZ_JOBS"); fi
exec "./fuzz_$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
  "${jobs[@]}" -artifact_prefix="$build/crash-$target-" "$found" "$root/tests/fuzz/corpus/$target"
