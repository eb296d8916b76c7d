#!/bin/sh
# The README's install section, followed from a fresh build directory that
# has only what scripts/quindrel run builds: cmake --install into a scratch
# prefix, the files a desktop needs in place, the installed console's start
# without a display, cpack, then the uninstall, which leaves nothing behind.
#   tests/package/install.sh <source dir> <scratch dir>
set -eu
src=$1
scratch=$2
fail() { echo "install check: $*" >&2; exit 1; }

rm -rf "$scratch"
mkdir -p "$scratch"
build="$scratch/build"
prefix="$scratch/prefix"

# The run command itself, with no display: it builds, and the console stops at once.
status=0
env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM QUINDREL_BUILD_DIR="$build" \
    "$src/scripts/quindrel" run >"$scratch/run.out" 2>&1 </dev/null || status=$?
[ "$status" -eq 1 ] || fail "scripts/quindrel run without a display exited $status: $(tail -5 "$scratch/run.out")"
last=$(tail -1 "$scratch/run.out")
case "$last" in
    "quindrel: no display"*) ;;
    *) fail "scripts/quindrel run without a display ended with: $last" ;;
esac

# Folders /usr/local has before any install stay after the uninstall.
mkdir -p "$prefix/bin" "$prefix/share/man/man1"
before=$(cd "$prefix" && find . | sort)

cmake --install "$build" --prefix "$prefix" --strip >/dev/null 2>"$scratch/install.err" ||
    fail "cmake --install: $(cat "$scratch/install.err")"
[ ! -s "$scratch/install.err" ] || fail "cmake --install said: $(cat "$scratch/install.err")"
for program in quindrel quindrel-ctl quindrel-board; do
    [ -x "$prefix/bin/$program" ] || fail "no bin/$program"
    [ -f "$prefix/share/man/man1/$program.1.gz" ] || fail "no manual page for $program"
    version=$("$prefix/bin/$program" --version) || fail "$program --version failed"
    [ "$version" = "$program 1.0" ] || fail "$program --version says: $version"
done
for size in 16x16 32x32 48x48 64x64 128x128 256x256; do
    [ -f "$prefix/share/icons/hicolor/$size/apps/quindrel.png" ] || fail "no $size icon"
done
[ -f "$prefix/share/icons/hicolor/scalable/apps/quindrel.svg" ] || fail "no scalable icon"
[ -f "$prefix/share/applications/org.quindrel.Quindrel.desktop" ] || fail "no desktop entry"
[ -f "$prefix/share/metainfo/org.quindrel.Quindrel.metainfo.xml" ] || fail "no AppStream metainfo"
[ -f "$prefix/share/dbus-1/interfaces/org.quindrel.Console1.xml" ] || fail "no D-Bus interface file"
[ -f "$prefix/share/doc/quindrel/README.md" ] || fail "no README for the About dialog"
[ ! -e "$prefix/share/lintian" ] || fail "a plain install put lintian's files in place"

# The installed console without a display: one line, exit 1.
status=0
err=$(cd "$scratch" && env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM \
    "$prefix/bin/quindrel" 2>&1 >/dev/null </dev/null) || status=$?
[ "$status" -eq 1 ] || fail "the installed console without a display exited $status: $err"
[ "$(printf '%s\n' "$err" | wc -l)" -eq 1 ] || fail "the console said more than one line: $err"
[ ! -e "$scratch/Setting.ini" ] || fail "the console without a display wrote Setting.ini"

# The package from the same build.
(cd "$build" && cpack -G DEB >/dev/null) || fail "cpack -G DEB failed"
ls "$build"/quindrel_*.deb >/dev/null || fail "cpack made no package"

cmake -P "$build/uninstall.cmake" >/dev/null || fail "the uninstall failed"
after=$(cd "$prefix" && find . | sort)
[ "$after" = "$before" ] || fail "the uninstall left: $(printf '%s\n' "$after" | grep -vxF "$before" | tr '\n' ' ')"

# The run command leaves nothing for git to show.
if git -C "$src" rev-parse --git-dir >/dev/null 2>&1; then
    git -C "$src" check-ignore -q Setting.ini || fail "git would show a Setting.ini left by run"
fi
rm -rf "$scratch"
echo "install check: installed, packaged and uninstalled from the run command's build"
