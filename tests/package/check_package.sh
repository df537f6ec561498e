#!/usr/bin/env bash
# Builds the Debian package and checks what a station would get from it: the files, no
# private library paths, dependencies from the binaries and none of the build's, the unpacked
# programs answering --version and --help, man pages that match --help, and the station unit
# accepted by systemd-analyze. Exits non-zero on the first failed check.
set -euo pipefail
cd "$(dirname "$0")/../.."
scripts/package.sh
deb=$(ls dist/tdtool_*_amd64.deb)
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
dpkg-deb -x "$deb" "$root"

fail() { echo "[package] check failed: $*" >&2; exit 1; }
for f in usr/bin/tdtool usr/bin/tdsim \
         usr/share/man/man1/tdtool.1.gz usr/share/man/man1/tdsim.1.gz \
         usr/share/applications/tdtool.desktop usr/share/mime/packages/tdtool-package.xml \
         usr/share/icons/hicolor/scalable/apps/tdtool.svg usr/share/icons/hicolor/64x64/apps/tdtool.png \
         lib/systemd/system/tdtool-batch@.service \
         usr/share/doc/tdtool/copyright usr/share/doc/tdtool/changelog.gz; do
  [ -f "$root/$f" ] || fail "missing /$f"
done
# The programs find their private libraries, and nothing else, through their own path.
for exe in tdtool tdsim; do
  paths=$(readelf -d "$root/usr/bin/$exe" | sed -n 's/.*R\(UN\)\?PATH.*\[\(.*\)\]/\2/p')
  [ "$paths" = '$ORIGIN/../lib/tdtool' ] || fail "$exe searches libraries in '$paths'"
  if ldd "$root/usr/bin/$exe" | grep -q "not found"; then fail "$exe lacks a library: $(ldd "$root/usr/bin/$exe")"; fi
  if ldd "$root/usr/bin/$exe" | grep -q "$PWD"; then fail "$exe uses a library of the build tree"; fi
done

depends=$(dpkg-deb -f "$deb" Depends)
for lib in libqt6widgets6 libssl3 libcurl4 libpcsclite1 fonts-noto-cjk; do
  case $depends in *"$lib"*) ;; *) fail "Depends lacks $lib: $depends" ;; esac
done
for name in $(tr ',|' '\n\n' <<<"$depends" | awk '{print $1}'); do
  case $name in *-dev|cmake|gcc|g++|build-essential|ninja-build|ccache) fail "Depends names the build package $name" ;; esac
done

version=$("$root/usr/bin/tdtool" --version)
[ "$version" = "tdtool $(dpkg-deb -f "$deb" Version)" ] || fail "--version says '$version'"
help=$(env -u DISPLAY -u WAYLAND_DISPLAY "$root/usr/bin/tdtool" --help)
man=$(zcat "$root/usr/share/man/man1/tdtool.1.gz" | sed 's/\\-/-/g')
for option in $(grep -oE -- '--[a-z][a-z0-9-]+' <<<"$help" | sort -u); do
  grep -qF -- "$option" <<<"$man" || fail "man page tdtool(1) lacks $option of --help"
done
"$root/usr/bin/tdsim" --help >/dev/null || fail "tdsim --help"

if command -v systemd-analyze >/dev/null; then
  # Verified as the instance "line1", with ExecStart pointing at the unpacked program.
  units=$root/verify
  mkdir -p "$units"
  sed "s|/usr/bin/tdtool|$root/usr/bin/tdtool|" "$root/lib/systemd/system/tdtool-batch@.service" \
    >"$units/tdtool-batch@line1.service"
  systemd-analyze verify --man=no "$units/tdtool-batch@line1.service" || fail "systemd-analyze verify"
fi
echo "[package] checks passed: $deb"
