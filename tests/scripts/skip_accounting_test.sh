#!/usr/bin/env bash
# scripts/run-ctest.sh on a small CTest project of its own: one test passes, one skips itself the
# way GoogleTest does (its output and the skip expression gtest_discover_tests sets), one is
# disabled. The run fails while a skip is not listed, passes once both are, and a missing program
# stays a failure however the allowed-skips file reads.
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
# check NAME EXPECTED_STATUS EXPECTED_TEXT ALLOWED_LINES [CTEST ARGS...]; the output must hold the
# text and, unless COUNT=no, end with the count of tests run and skipped.
check() {
  local name=$1 want=$2 text=$3 lines=$4; shift 4
  printf '%b' "$lines" >"$work/allowed.txt"
  local out status
  out=$(BUILD_DIR=$work/build ALLOWED_SKIPS=$work/allowed.txt "$root/scripts/run-ctest.sh" "$@" 2>&1)
  status=$?
  local last
  last=$(printf '%s\n' "$out" | tail -n 1)
  if [ "$status" != "$want" ] || ! printf '%s\n' "$out" | grep -qF -- "$text"; then
    echo "FAIL $name: status $status (want $want), expected text: $text"
    printf '%s\n' "$out" | sed 's/^/    /'
    failures=$((failures + 1))
  elif [ "${COUNT:-yes}" = yes ] && [[ $last != "tests run: "* ]]; then
    echo "FAIL $name: last line is not the count: $last"
    failures=$((failures + 1))
  else
    echo "ok   $name: $last"
  fi
}

mkdir -p "$work/src"
cat >"$work/src/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.25)
project(skips NONE)
enable_testing()
add_test(NAME rig.runs COMMAND sh -c "echo '[ RUN      ] Rig.Runs'; echo '[       OK ] Rig.Runs (1 ms)'")
add_test(NAME rig.card COMMAND sh -c "echo '[ RUN      ] Rig.Card'; echo 'card_test.cpp:33: Skipped'; echo 'pcscd did not start: no vpcd'; echo '[  SKIPPED ] Rig.Card (2 ms)'")
set_tests_properties(rig.card PROPERTIES SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]")
add_test(NAME rig.later COMMAND sh -c "exit 0")
set_tests_properties(rig.later PROPERTIES DISABLED TRUE)
add_test(NAME gone.program COMMAND /nonexistent/program)
CMAKE
cmake -S "$work/src" -B "$work/build" >/dev/null || { echo "FAIL: cmake"; exit 1; }

check "skip not listed fails" 1 "rig.card: pcscd did not start: no vpcd" "" -E gone
check "count of run and skipped" 1 "tests run: 1 (1 passed, 0 failed); skipped: 2 (0 listed" "" -E gone
check "one of two skips listed fails" 1 "1 listed in $work/allowed.txt, 1 not listed" \
  "rig.card  no card reader on the build machine\n" -E gone
check "every skip listed passes" 0 "skipped: 2 (2 listed in $work/allowed.txt, 0 not listed)" \
  "# comment line\nrig.card  no card reader on the build machine\nrig.l?ter  waits for the new board\n" -E gone
COUNT=no check "entry without reason is refused" 1 "has no reason" "rig.card\n" -E gone
check "missing program is a failure, not a skip" 1 "tests run: 1 (0 passed, 1 failed); skipped: 0" \
  "*  everything\n" -R gone
check "no test selected fails" 8 "No tests were found" "" -R nothing-matches
[ "$failures" = 0 ]
