#!/bin/sh
# Each folder may include only its own headers and those of the layers below
# it (docs/architecture.md):
#   core <- serial <- settings <- controller <- window <- app
#                                 controller <- scripting <- app
#   look <- about  <- window
# and the layers below the window use no widgets, the model no serial port.
#   tests/layers.sh <source dir>
set -eu
cd "$1"
status=0

# check <folder> <allowed folders...>
check() {
    folder=$1
    shift
    allowed=$(printf '%s|' "$@")
    bad=$(grep -HnE '^#include "[a-z-]+/' "$folder"/*.h "$folder"/*.cpp 2>/dev/null |
        grep -vE "#include \"(${allowed%|})/" || true)
    if [ -n "$bad" ]; then
        echo "$folder/ includes a layer above it or beside it:" >&2
        echo "$bad" >&2
        status=1
    fi
}

# no <folder> <pattern> <why>
no() {
    bad=$(grep -HnE "$2" "$1"/*.h "$1"/*.cpp 2>/dev/null || true)
    if [ -n "$bad" ]; then
        echo "$1/ $3:" >&2
        echo "$bad" >&2
        status=1
    fi
}

check core core
check serial core serial
check settings core settings
check controller core serial settings controller
check look look
check about look about
check window core settings controller look about window serial
check scripting core serial settings controller scripting
check app core serial settings controller scripting look about window app
check tools/quindrel-board core serial
check tools/quindrel-ctl core scripting

for lower in core serial settings controller scripting; do
    no "$lower" '^#include <Qt(Gui|Widgets)/|^#include <Q(Widget|Application|Painter|Pixmap|Font)' \
        "uses widgets or painting"
done
for model in core settings controller scripting; do
    no "$model" '^#include <(QtSerialPort/)?QSerialPort' "uses Qt Serial Port directly"
done
# The window owns the port control but never opens, writes or reads it.
no window '^#include "serial/(qtserialdevice|portpath|sendloadframe)\.h"' "reaches into the serial layer"
no window '(PortOpen|Output|Input|InBufferCount|setCommPort|setSettings)\(' "calls the port"

[ "$status" -eq 0 ] && echo "layers: every include points down"
exit "$status"
