#!/usr/bin/env bash
# Runs CTest in the build folder (BUILD_DIR, default build) with the given arguments and then
# counts what ran: a test that skipped itself fails the run unless the allowed-skips file
# (ALLOWED_SKIPS, default tests/allowed-skips.txt) lists it with the reason. The closing lines are
# CTest's summary, then the count of tests run and skipped.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
allowed=${ALLOWED_SKIPS:-$root/tests/allowed-skips.txt}
cd "${BUILD_DIR:-$root/build}" || exit 2
results=$PWD/ctest-results.xml
rm -f "$results"
status=0
ctest --output-on-failure -j2 --timeout 300 --no-tests=error --output-junit "$results" "$@" || status=$?
python3 "$root/scripts/check-skips.py" "$results" "$allowed" || status=1
exit "$status"
