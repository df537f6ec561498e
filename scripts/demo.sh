#!/usr/bin/env bash
# The main job end to end, against the built-in terminal simulator: installs what is needed,
# builds, starts tdsim on a pseudo-terminal named COM1 in the settings, builds a package from
# the sample files, downloads it with tdtool from the command line and shows what the
# simulated terminal stored.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh tdtool tdsim
ROOT=$(pwd)
BUILD="$ROOT/${BUILD_DIR:-build}"
SAMPLES="$ROOT/samples"

work=$(mktemp -d)
export TDTOOL_HOME="$work/home"
mkdir -p "$TDTOOL_HOME" "$work/store"
sim_pid=""
cleanup() {
  if [ -n "$sim_pid" ]; then kill "$sim_pid" 2>/dev/null || true; wait "$sim_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

# The simulated terminal on a pty at an emulated 921600 bit/s, storing what it receives.
"$BUILD/tdsim" --pty --link "$work/ttyTERM0" --baud 921600 --quiet \
  --store "$work/store" --transcript "$work/transcript.jsonl" >"$work/sim.out" 2>"$work/sim.err" &
sim_pid=$!
for _ in $(seq 50); do [ -s "$work/sim.out" ] && break; sleep 0.1; done
echo "Simulated terminal on $(head -n1 "$work/sim.out"), known to the tool as COM1"
printf '[Ports]\nCOM1=%s\n' "$work/ttyTERM0" > "$TDTOOL_HOME/tdtool.ini"

cd "$work"
tdtool() { "$BUILD/tdtool" "$@"; }
echo
echo "== Building demo.pkg from $SAMPLES"
tdtool -a demo.pkg -c -f "$SAMPLES/firmware.bin" -e -m 1
tdtool -a demo.pkg -f "$SAMPLES/logo.bmp" -e -m 1
tdtool -a demo.pkg -f "$SAMPLES/terminal.hwcfg" -e -m 1
tdtool -a demo.pkg -f "$SAMPLES/demo" -g 1 -e -m 1
tdtool -a demo.pkg -f "$SAMPLES/font.ttf" -g 1 -d fonts -e -m 1
tdtool -a demo.pkg -f "$SAMPLES/demo.desktop" -g 1 -e -m 1
ls -l demo.pkg

echo
echo "== Downloading demo.pkg to COM1 at 921600 bit/s (set clock, delete all applications)"
status=0
tdtool -a demo.pkg -p 1 -b 921600 -t -i -l -e -m 1 || status=$?
echo "$(cat "$TDTOOL_HOME/Result.txt")  (exit status $status)"

echo
echo "== What the simulated terminal stored"
(cd "$work/store" && find . -type f -printf '%8s  %P\n' | sort -k2)
mismatch=0
check() { cmp -s "$1" "$work/store/$2" && echo "identical: $2" || { echo "DIFFERENT: $2"; mismatch=1; }; }
# Every file the package carries, with the place the terminal keeps it.
check "$SAMPLES/firmware.bin" firmware.bin
check "$SAMPLES/logo.bmp" logo.bmp
check "$SAMPLES/terminal.hwcfg" terminal.hwcfg
for f in "$SAMPLES"/demo/*; do check "$f" "user1/demo/$(basename "$f")"; done
check "$SAMPLES/font.ttf" user1/fonts/font.ttf
check "$SAMPLES/demo.desktop" user1/Desktop/demo.desktop
stored=$(cd "$work/store" && find . -type f | wc -l)
expected=$(( 5 + $(find "$SAMPLES/demo" -type f | wc -l) ))
[ "$stored" -eq "$expected" ] || { echo "DIFFERENT: the terminal holds $stored files, expected $expected"; mismatch=1; }
[ "$status" -eq 0 ] && [ "$mismatch" -eq 0 ] && echo "Demo finished: the package arrived intact."
exit $(( status != 0 || mismatch != 0 ))
