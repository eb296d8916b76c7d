#!/bin/sh
# Each folder includes only its own headers and those of the layers below it
# (docs/architecture.md):
#   core <- serial <- settings <- controller <- window    <- app
#                                 controller <- scripting <- app
#                                 controller <- mqtt      <- app
#   look <- about <- window
# and nothing below the window uses widgets, nothing above the serial layer
# Qt Serial Port.
#   tests/layers.sh <source dir>
set -eu
cd "$1"
status=0

# complain <folder> <what> <offending include lines>
complain() {
    [ -z "$3" ] && return
    printf '%s/ %s:\n%s\n' "$1" "$2" "$3" >&2
    status=1
}

# uses <folder> <folders it may include...>
uses() {
    folder=$1
    shift
    allowed=$(printf '%s|' "$@")
    complain "$folder" "includes a layer above it or beside it" "$(grep -HnE '^#include "[a-z-]+/' \
        "$folder"/*.h "$folder"/*.cpp 2>/dev/null | grep -vE "#include \"(${allowed%|})/" || true)"
}

uses core core
uses serial core serial
uses settings core settings
uses controller core serial settings controller
uses scripting core serial settings controller scripting
uses mqtt core settings controller mqtt
uses look look
uses about look about
uses window core controller look about window
uses app core serial settings controller scripting mqtt look about window app
uses tools/quindrel-board core serial settings app
uses tools/quindrel-ctl core scripting

for lower in core serial settings controller scripting mqtt; do
    complain "$lower" "uses widgets or painting" "$(grep -HnE \
        '^#include <(Qt(Gui|Widgets)/|Q(Widget|Application|Painter|Pixmap|Font))' \
        "$lower"/*.h "$lower"/*.cpp 2>/dev/null || true)"
done
for above in settings controller scripting mqtt window; do
    complain "$above" "uses Qt Serial Port" "$(grep -HnE '^#include <(QtSerialPort/)?QSerialPort' \
        "$above"/*.h "$above"/*.cpp 2>/dev/null || true)"
done

[ "$status" -eq 0 ] && echo "layers: every include points down"
exit "$status"
