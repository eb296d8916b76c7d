#!/bin/sh
# Installs the Debian packages that are missing from the lists asked for.
#   scripts/deps.sh run     what the console needs to build and run
#   scripts/deps.sh windows that and what the Windows build adds
#   scripts/deps.sh test    all of that and what the tests add
#   scripts/deps.sh bench   the run list and what bench/receive_path.py adds
#   scripts/deps.sh --list run|windows|test|bench   print the packages, install nothing
# Runs apt-get only when something is missing, so a second run is instant.
set -eu
here=$(cd "$(dirname "$0")" && pwd)

list=false
if [ "${1:-}" = "--list" ]; then list=true; shift; fi
case "${1:-}" in
    run) files="$here/packages-run.txt" ;;
    windows) files="$here/packages-run.txt $here/packages-windows.txt" ;;
    test) files="$here/packages-run.txt $here/packages-windows.txt $here/packages-test.txt" ;;
    bench) files="$here/packages-run.txt $here/packages-bench.txt" ;;
    *) echo "usage: scripts/deps.sh [--list] run|windows|test|bench" >&2; exit 2 ;;
esac
# shellcheck disable=SC2086
wanted=$(cat $files | grep -v '^#' | grep -v '^$')
if $list; then echo "$wanted"; exit 0; fi

# Installed is configured, with or without triggers pending: another
# package manager at work leaves desktop-file-utils and the like in that
# state for a while.
missing=""
for p in $wanted; do
    case $(dpkg-query -W -f='${db:Status-Abbrev}' "$p" 2>/dev/null) in
        ?i" " | ?t" " | ?W" ") ;;
        *) missing="$missing $p" ;;
    esac
done
[ -z "$missing" ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
    as_root=""
elif command -v sudo >/dev/null 2>&1 && sudo -n true 2>/dev/null; then
    # Never waits for a password: without one cached it says what to install.
    as_root="sudo -n"
else
    echo "Missing Debian packages. Install them as root, then run this again:" >&2
    echo "  apt-get install$missing" >&2
    exit 1
fi
echo "Installing:$missing" >&2
export DEBIAN_FRONTEND=noninteractive
# Another package manager at work is waited for, up to ten minutes.
wait_lock="-o DPkg::Lock::Timeout=600"
# shellcheck disable=SC2086
$as_root apt-get $wait_lock update -qq </dev/null
# shellcheck disable=SC2086
$as_root apt-get $wait_lock install -y -qq --no-install-recommends $missing </dev/null
