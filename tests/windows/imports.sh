#!/bin/sh
# The zip's imports check as the README writes it, from the build folder
# with a relative path; and a zip that lacks a DLL fails and names it.
# Neither leaves anything in the temporary folder.
#   imports.sh SOURCE_DIR BUILD_DIR ZIP_NAME
set -eu
src=$1 build=$2 zip=$3
check="$src/scripts/pe-imports.sh"
fail() { echo "imports: $*" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/tmp" "$work/bad"
left() { [ -z "$(ls -A "$work/tmp")" ] || fail "the check left $(ls -A "$work/tmp") behind"; }

(cd "$build" && TMPDIR="$work/tmp" "$check" check "$zip") || fail "the zip needs a DLL it lacks"
left

# The same zip without Qt Core.
(cd "$work/bad" && cmake -E tar xf "$build/$zip")
folder=$(find "$work/bad" -mindepth 1 -maxdepth 1 -type d)
rm "$folder/Qt6Core.dll"
(cd "$work/bad" && cmake -E tar cf ../bad.zip --format=zip "$(basename "$folder")")
if (cd "$work" && TMPDIR="$work/tmp" "$check" check bad.zip 2>"$work/said"); then
    fail "a zip without Qt6Core.dll passed"
fi
grep -q "quindrel.exe needs qt6core.dll" "$work/said" || fail "the check said: $(cat "$work/said")"
left
echo "imports: the zip's DLLs are all there, and a missing one is named"
