#!/bin/sh
# Builds the Debian package, runs lintian on it, unpacks it into a scratch
# root and checks what a desktop needs of it: the programs, a valid desktop
# entry and AppStream metadata, the icons, the manual pages, the copyright
# and changelog, the D-Bus interface, and the declared runtime dependencies.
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

# No errors, warnings or notes; an override in the package names its reason.
# (lintian warns when run as root, which CI does; that line is not about the package.)
findings=$(lintian --pedantic --info --fail-on none "$deb" 2>&1 | grep -v '^running with root privileges' || true)
[ -z "$findings" ] || fail "lintian: $findings"

for program in quindrel quindrel-ctl quindrel-board; do
    [ -x "$root/usr/bin/$program" ] || fail "no /usr/bin/$program"
    file "$root/usr/bin/$program" | grep -q ', stripped' || fail "$program is not stripped"
    page="$root/usr/share/man/man1/$program.1.gz"
    [ -f "$page" ] || fail "no manual page for $program"
    warnings=$(gzip -dc "$page" | LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -l - 2>&1 >/dev/null || true)
    [ -z "$warnings" ] || fail "manual page $program: $warnings"
done
[ -f "$root/usr/share/doc/quindrel/copyright" ] || fail "no copyright file"
grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' \
    "$root/usr/share/doc/quindrel/copyright" || fail "the copyright file is not machine-readable"
gzip -t "$root/usr/share/doc/quindrel/changelog.gz" || fail "no changelog.gz"
metainfo="$root/usr/share/metainfo/org.quindrel.Quindrel.metainfo.xml"
[ -f "$metainfo" ] || fail "no AppStream metainfo"
appstreamcli validate --no-net "$metainfo" >/dev/null || fail "$(appstreamcli validate --no-net "$metainfo")"
interface="$root/usr/share/dbus-1/interfaces/org.quindrel.Console1.xml"
[ -f "$interface" ] || fail "no D-Bus interface file"
python3 -c 'import sys, xml.dom.minidom
names = [i.getAttribute("name") for i in xml.dom.minidom.parse(sys.argv[1]).getElementsByTagName("interface")]
sys.exit(names != ["org.quindrel.Console1"])' "$interface" ||
    fail "the D-Bus interface file does not declare org.quindrel.Console1 alone"
desktop="$root/usr/share/applications/org.quindrel.Quindrel.desktop"
[ -f "$desktop" ] || fail "no desktop entry"
desktop-file-validate "$desktop" || fail "desktop entry does not validate"
grep -q '^Exec=quindrel$' "$desktop" || fail "desktop entry does not start quindrel"
grep -q '^Icon=quindrel$' "$desktop" || fail "desktop entry names no icon"
grep -q '^Terminal=false$' "$desktop" || fail "desktop entry asks for a terminal"
grep -q '^StartupWMClass=quindrel$' "$desktop" || fail "desktop entry names no window class"
[ -f "$root/usr/share/doc/quindrel/README.md" ] || fail "no README for the About dialog"
for size in 16 32 48 64 128 256; do
    png="$root/usr/share/icons/hicolor/${size}x${size}/apps/quindrel.png"
    file "$png" | grep -q "PNG image data, $size x $size" || fail "icon $size: $(file "$png")"
done
file "$root/usr/share/icons/hicolor/scalable/apps/quindrel.svg" | grep -q 'SVG' ||
    fail "no scalable icon"
depends=$(dpkg-deb -f "$deb" Depends)
for need in libqt6core6 libqt6gui6 libqt6widgets6 libqt6serialport6 libmosquitto1 qt6-qpa-plugins fonts-liberation; do
    echo "$depends" | grep -q "$need" || fail "Depends lacks $need: $depends"
done

# The unpacked program starts (and is stopped after a moment).
work=$(mktemp -d)
status=0
(cd "$work" && QT_QPA_PLATFORM=offscreen timeout 3 "$root/usr/bin/quindrel" >/dev/null 2>&1) || status=$?
rm -rf "$work"
[ "$status" -eq 124 ] || fail "the packaged program did not keep running (status $status)"
echo "package check: $deb is fine"
