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
    at-spi2-core python3-pyatspi mosquitto mosquitto-clients; do
    echo "$run" | grep -qx "$tool" && fail "scripts/quindrel run would install $tool"
    echo "$test" | grep -qx "$tool" || fail "the test list lacks $tool"
done
for p in $run; do
    echo "$test" | grep -qx "$p" || fail "the test list lacks $p of the run list"
done
# The console builds against libmosquitto.
echo "$run" | grep -qx libmosquitto-dev || fail "the run list lacks libmosquitto-dev"
# The test command installed every one of them before the tests ran.
for p in $test; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" ||
        fail "$p is not installed"
done
"$deps" bogus 2>/dev/null && fail "an unknown list was taken"
echo "package lists: run installs $(echo "$run" | wc -l) packages, test $(echo "$test" | wc -l)"
