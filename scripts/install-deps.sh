#!/usr/bin/env bash
# Installs every Debian package that the build, the tests and the program need.
# Idempotent: when everything is present it only asks dpkg and returns.
set -euo pipefail

PACKAGES=(
  # build (ninja and ccache make rebuilds quick)
  build-essential cmake pkg-config ninja-build ccache lld
  # core libraries
  libssl-dev zlib1g-dev libudev-dev libsimpleini-dev libcjson-dev libcurl4-openssl-dev
  nlohmann-json3-dev
  # smart-card readers (PC/SC)
  libpcsclite-dev pcscd
  # workbooks, XML and zip files
  libminizip-dev libxml2-dev libgsf-1-dev
  # text bitmaps
  libfreetype-dev libfontconfig-dev
  # user interface and its translations
  qt6-base-dev qt6-translations-l10n fonts-noto-cjk
  # QR-code pictures (tamper authorisation import)
  zbar-tools
  # the Debian package (scripts/package.sh): man pages from --help, the package's checker
  help2man lintian
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev python3 iproute2
  python3-cryptography openssl
  vsmartcard-vpcd python3-xlrd python3-xlwt python3-openpyxl python3-xlsxwriter qrencode
)

missing=()
for p in "${PACKAGES[@]}"; do
  status=$(dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null || true)
  [ "$status" = "installed" ] || missing+=("$p")
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
# apt's own output goes to a log, shown only when something fails.
LOG=${TMPDIR:-/tmp}/tdtool-install-deps.log
echo "[deps] installing ${#missing[@]} packages: ${missing[*]} (apt's output: $LOG)"
start=$SECONDS
if ! { $SUDO apt-get update -qq &&
       DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends \
         "${missing[@]}"; } >"$LOG" 2>&1; then
  echo "[deps] apt-get failed; the end of $LOG:" >&2
  tail -n 40 "$LOG" >&2
  exit 1
fi
echo "[deps] done in $((SECONDS - start)) s"
