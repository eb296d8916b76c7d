#!/bin/sh
# Builds the Debian package, unpacks it into a scratch root and checks what
# a desktop needs of it: the program, a valid desktop entry, both icons and
# the declared runtime dependencies.
#   tests/package/check.sh <build dir>
set -eu
build=$1
fail() { echo "package check: $*" >&2; exit 1; }

cd "$build"
rm -f quindrel_*.deb
cpack -G DEB >/dev/null
deb=$(ls quindrel_*.deb)
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
dpkg-deb -x "$deb" "$root"

[ -x "$root/usr/bin/quindrel" ] || fail "no /usr/bin/quindrel"
desktop="$root/usr/share/applications/quindrel.desktop"
[ -f "$desktop" ] || fail "no desktop entry"
desktop-file-validate "$desktop" || fail "desktop entry does not validate"
grep -q '^Exec=quindrel$' "$desktop" || fail "desktop entry does not start quindrel"
grep -q '^Icon=quindrel$' "$desktop" || fail "desktop entry names no icon"
grep -q '^Terminal=false$' "$desktop" || fail "desktop entry asks for a terminal"
for size in 16 32; do
    png="$root/usr/share/icons/hicolor/${size}x${size}/apps/quindrel.png"
    file "$png" | grep -q "PNG image data, $size x $size" || fail "icon $size: $(file "$png")"
done
depends=$(dpkg-deb -f "$deb" Depends)
for need in libqt6core6 libqt6gui6 libqt6widgets6 libqt6serialport6 qt6-qpa-plugins fonts-liberation; do
    echo "$depends" | grep -q "$need" || fail "Depends lacks $need: $depends"
done

# The unpacked program starts (and is stopped after a moment).
work=$(mktemp -d)
status=0
(cd "$work" && QT_QPA_PLATFORM=offscreen timeout 3 "$root/usr/bin/quindrel" >/dev/null 2>&1) || status=$?
rm -rf "$work"
[ "$status" -eq 124 ] || fail "the packaged program did not keep running (status $status)"
echo "package check: $deb is fine"
