#!/bin/sh
# Takes the picture of the main window shown in the README (docs/main-window.png): a sample
# download package is built with the tool's command line, then the tool runs on a virtual
# X display (Xvfb) with that package open, and the screen is captured. Installs Xvfb, the X
# capture tools, ImageMagick and the CJK fonts first when they are missing (Debian).
#
#   scripts/screenshot.sh [output.png]
#
# Environment: TDTOOL, the tool to run (default build/tdtool); TDTOOL_WINDOW, the program that
# shows the window (default: TDTOOL); SCREENSHOT_DISPLAY, the display number (default 97).
set -eu

repo=$(cd "$(dirname "$0")/.." && pwd)
tool=${TDTOOL:-$repo/build/tdtool}
window_tool=${TDTOOL_WINDOW:-$tool}
out=${1:-$repo/docs/main-window.png}
display=:${SCREENSHOT_DISPLAY:-97}

missing=""
command -v Xvfb >/dev/null 2>&1 || missing="$missing xvfb"
command -v xwd >/dev/null 2>&1 || missing="$missing x11-apps"
[ -x /usr/bin/convert ] || missing="$missing imagemagick"
fc-list :lang=zh family 2>/dev/null | grep -q . || missing="$missing fonts-noto-cjk"
if [ -n "$missing" ]; then
    echo "installing:$missing"
    DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends $missing
fi
for program in "$tool" "$window_tool"; do
    [ -x "$program" ] || { echo "not found: $program (build the project first)" >&2; exit 1; }
done

work=$(mktemp -d)
xvfb_pid=""
tool_pid=""
cleanup() {
    [ -n "$tool_pid" ] && kill "$tool_pid" 2>/dev/null || true
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT INT TERM

export TDTOOL_HOME="$work/home" TMPDIR="$work/tmp"
mkdir -p "$TDTOOL_HOME" "$TMPDIR" "$work/files/payment"
printf '[Options]\nLanguage=CHN\n' > "$TDTOOL_HOME/tdtool.ini"

# Sample content: an application (an ELF executable), a library (an ELF shared object), a
# settings file and a resource file in one application directory.
elf() {  # elf <file> <type byte: 2 executable, 3 shared object> <size>
    printf '\177ELF\002\001\001\000\000\000\000\000\000\000\000\000\00'"$2"'\000' > "$1"
    head -c "$3" /dev/urandom >> "$1"
}
elf "$work/files/payment/payment.app" 2 180000
elf "$work/files/payment/libcard.so" 3 64000
printf '[Terminal]\nMerchant=Demo Shop\nCurrency=CNY\n' > "$work/files/payment/payment.ini"
head -c 20000 /dev/urandom > "$work/files/payment/logo.dat"
package="$work/files/demo.pkg"
"$tool" -a "$package" -c -g 0 -d "" -f "$work/files/payment" -e -m 0 || true
[ -s "$package" ] || { echo "the sample package was not built" >&2; exit 1; }

Xvfb "$display" -screen 0 1000x680x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
sleep 1
DISPLAY=$display QT_QPA_PLATFORM=xcb LANG=C.UTF-8 FC_LANG=zh-cn "$window_tool" "$package" >/dev/null 2>&1 &
tool_pid=$!
sleep 4
kill -0 "$tool_pid" 2>/dev/null || { echo "the window did not start" >&2; exit 1; }

mkdir -p "$(dirname "$out")"
xwd -display "$display" -root -silent | /usr/bin/convert xwd:- -trim +repage "png:$out"
echo "wrote $out"
