#!/usr/bin/env bash
# The main job against the built-in terminal simulator: installs what is needed, builds,
# starts tdsim on a pseudo-terminal and talks to it through the tool.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh
BUILD=${BUILD_DIR:-build}

work=$(mktemp -d)
export TDTOOL_HOME="$work/home"
mkdir -p "$TDTOOL_HOME"
sim_pid=""
cleanup() {
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# tdsim prints the terminal's serial device on its first output line.
coproc SIM { exec "$BUILD/tdsim" --pty --transcript "$work/transcript.json"; }
sim_pid=$SIM_PID
read -r -t 10 port <&"${SIM[0]}"
echo "Simulated terminal on $port"

"$BUILD/tdtool" --probe "$port" 921600
echo "Demo finished: the terminal answered on $port."
