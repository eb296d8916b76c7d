#!/bin/sh
# The two commands install only what they need: the run list holds nothing
# that only the tests use, and the test list adds to it.
#   tests/package/lists.sh <source dir>
set -eu
deps="$1/scripts/deps.sh"
fail() { echo "package lists: $*" >&2; exit 1; }

run=$("$deps" --list run)
test=$("$deps" --list test)
for tool in clang libclang-rt-14-dev xvfb xdotool imagemagick lintian appstream dbus \
    at-spi2-core python3-pyatspi wine g++-mingw-w64-x86-64-posix mosquitto mosquitto-clients; do
    echo "$run" | grep -qx "$tool" && fail "scripts/quindrel run would install $tool"
    echo "$test" | grep -qx "$tool" || fail "the test list lacks $tool"
done
windows=$("$deps" --list windows)
for p in $windows; do
    echo "$test" | grep -qx "$p" || fail "the test list lacks $p of the Windows list"
done
for p in $run; do
    echo "$test" | grep -qx "$p" || fail "the test list lacks $p of the run list"
    echo "$windows" | grep -qx "$p" || fail "the Windows list lacks $p of the run list"
done
# The console builds against libmosquitto.
echo "$run" | grep -qx libmosquitto-dev || fail "the run list lacks libmosquitto-dev"
# The test command installed every one of them before the tests ran.
# Installed is unpacked and configured, triggers pending or not: another
# package manager at work triggers desktop-file-utils and the like for a
# while. Any other state while one holds dpkg's lock may be a package on its
# way to or from installed; that one is read again once the lock is free.
installed() {
    case $(dpkg-query -W -f='${db:Status-Abbrev}' "$1" 2>/dev/null) in
        ?i" " | ?t" " | ?W" ") return 0 ;;
        *) return 1 ;;
    esac
}
# dpkg's locks are fcntl locks, listed in /proc/locks by their files' inodes.
dpkg_busy() {
    for lock in /var/lib/dpkg/lock-frontend /var/lib/dpkg/lock; do
        [ -e "$lock" ] || continue
        grep -q ":$(stat -c %i "$lock") " /proc/locks && return 0
    done
    return 1
}
for p in $test; do
    installed "$p" && continue
    waited=0
    while dpkg_busy && [ $waited -lt 600 ]; do
        sleep 1
        waited=$((waited + 1))
    done
    [ $waited -lt 600 ] || fail "dpkg was still busy after 600 s; $p reads as not installed"
    installed "$p" || fail "$p is not installed"
done
"$deps" bogus 2>/dev/null && fail "an unknown list was taken"
echo "package lists: run installs $(echo "$run" | wc -l) packages, test $(echo "$test" | wc -l)"
