#!/bin/sh
# Runs a Windows test program under Wine (the Windows build's
# CMAKE_CROSSCOMPILING_EMULATOR):
#   wine-run.sh PROGRAM.exe ARGS...   run it
#   wine-run.sh --make-prefix         a fresh private prefix for this run
#   wine-run.sh --shut-down           end the prefix's wineserver
# QUINDREL_WINEPREFIX names the prefix, QUINDREL_WINE_DLL_DIRS the Unix
# folders (colon-separated) with the DLLs the programs load.
set -eu
: "${QUINDREL_WINEPREFIX:?the private Wine prefix}"
export WINEPREFIX="$QUINDREL_WINEPREFIX"
export WINEARCH=win64
export WINEDEBUG="${WINEDEBUG:--all}"
# No Mono or Gecko installers asking questions on the first start.
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
# The tests run without a display of their own; Qt's offscreen platform needs none.
unset DISPLAY WAYLAND_DISPLAY

case "${1:-}" in
    --make-prefix)
        rm -rf "$WINEPREFIX"
        mkdir -p "$WINEPREFIX"
        wineboot --init </dev/null
        exec wineserver --wait
        ;;
    --shut-down)
        # Nothing to end when the server has already gone by itself.
        wineserver --kill 2>/dev/null || true
        exec wineserver --wait
        ;;
esac

# Wine keeps no QT_* variable from the Unix side; WINEQT_FOO arrives as QT_FOO.
for v in $(env | sed -n 's/^\(QT_[A-Za-z0-9_]*\)=.*/\1/p'); do
    eval "export WINE$v=\"\$$v\""
done
# QtTest writes to the debugger channel unless told otherwise.
export WINEQT_FORCE_STDERR_LOGGING=1
path=""
old_ifs=$IFS
IFS=:
for d in ${QUINDREL_WINE_DLL_DIRS:-}; do
    path="$path${path:+;}Z:$(echo "$d" | sed 's|/|\\|g')"
done
IFS=$old_ifs
export WINEPATH="$path"
exec wine "$@"
