#!/usr/bin/env bash
# Download throughput against the terminal simulator, run on demand (not part of the tests):
# builds tdsim and the harness, then runs it. Arguments go to the harness, for example
#   scripts/bench-download.sh --rates 921600
#   scripts/bench-download.sh --mib 16 --rates 921600 --runs random/32768,text/32768
# The full default matrix (4 MiB at 115200 and 921600 bit/s) takes about twenty minutes: an
# incompressible run at 115200 bit/s alone needs some six minutes.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=${BUILD_TYPE:-RelWithDebInfo} >/dev/null
cmake --build "$BUILD_DIR" -j"$(nproc)" --target tdsim bench_download_throughput
exec "$BUILD_DIR/bench_download_throughput" "$@"
