#!/bin/sh
# The DLLs that Windows programs import, followed from DLL to DLL:
#   pe-imports.sh collect DIR SEARCHDIR...
#       copies into DIR every DLL that its programs and plugins need, directly
#       or through another DLL, and that Windows does not have, from the first
#       search folder that holds it
#   pe-imports.sh check DIR|ZIP
#       fails when a program or plugin in the folder (or zip) needs a DLL that
#       is neither beside the program nor part of Windows
# The programs are DIR's *.exe; plugins are the DLLs in DIR's subfolders,
# whose own imports Windows looks for beside the program too.
set -eu
objdump=${OBJDUMP:-x86_64-w64-mingw32-objdump}

# What every Windows 10 and 11 has in System32. Anything else must ship.
windows_dlls="advapi32.dll authz.dll bcrypt.dll cfgmgr32.dll comctl32.dll comdlg32.dll
crypt32.dll d3d11.dll d3d12.dll d3d9.dll dwmapi.dll dwrite.dll dxgi.dll gdi32.dll
imm32.dll kernel32.dll mpr.dll msvcrt.dll netapi32.dll ntdll.dll ole32.dll oleaut32.dll
rpcrt4.dll setupapi.dll shcore.dll shell32.dll shlwapi.dll user32.dll userenv.dll
uxtheme.dll version.dll winmm.dll winspool.drv ws2_32.dll wtsapi32.dll"

is_windows_dll() {
    case "$1" in
        api-ms-win-*.dll | ext-ms-win-*.dll) return 0 ;;
    esac
    for d in $windows_dlls; do [ "$1" = "$d" ] && return 0; done
    return 1
}

imports_of() {
    "$objdump" -p "$1" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr '[:upper:]' '[:lower:]' | tr -d '\r'
}

# The file in folder $1 named $2 in any case, or nothing.
find_in() {
    for f in "$1"/*; do
        [ -f "$f" ] || continue
        base=$(basename "$f" | tr '[:upper:]' '[:lower:]')
        if [ "$base" = "$2" ]; then
            echo "$f"
            return
        fi
    done
}

# walk MODE DIR [SEARCHDIR...]
walk() {
    mode=$1 dir=$2
    shift 2
    queue=$(mktemp) seen=$(mktemp) missing=$(mktemp)
    trap 'rm -f "$queue" "$seen" "$missing"' EXIT
    find "$dir" -maxdepth 1 -type f -iname '*.exe' >"$queue"
    find "$dir" -mindepth 2 -type f -iname '*.dll' >>"$queue"
    [ -s "$queue" ] || { echo "pe-imports: no program in $dir" >&2; exit 1; }
    count=0
    while [ -s "$queue" ]; do
        file=$(head -n 1 "$queue")
        sed -i 1d "$queue"
        grep -qxF "$file" "$seen" && continue
        echo "$file" >>"$seen"
        count=$((count + 1))
        for dll in $(imports_of "$file"); do
            is_windows_dll "$dll" && continue
            found=$(find_in "$dir" "$dll")
            if [ -z "$found" ] && [ "$mode" = collect ]; then
                for s in "$@"; do
                    src=$(find_in "$s" "$dll")
                    if [ -n "$src" ]; then
                        cp "$src" "$dir/"
                        found="$dir/$(basename "$src")"
                        break
                    fi
                done
            fi
            if [ -n "$found" ]; then
                echo "$found" >>"$queue"
            else
                echo "  ${file#"$dir"/} needs $dll" >>"$missing"
            fi
        done
    done
    if [ -s "$missing" ]; then
        echo "pe-imports: DLLs that are neither in $dir nor part of Windows:" >&2
        sort -u "$missing" >&2
        exit 1
    fi
    echo "pe-imports: $count binaries; every DLL they import is beside the program or part of Windows" >&2
}

case "${1:-}" in
    collect)
        [ $# -ge 3 ] || { echo "usage: pe-imports.sh collect DIR SEARCHDIR..." >&2; exit 2; }
        shift
        walk collect "$@"
        ;;
    check)
        [ $# -eq 2 ] || { echo "usage: pe-imports.sh check DIR|ZIP" >&2; exit 2; }
        target=$2
        case "$target" in
            *.zip)
                [ -f "$target" ] || { echo "pe-imports: no zip $target" >&2; exit 1; }
                # Named from here before the unpacking moves elsewhere.
                zip="$(cd "$(dirname "$target")" && pwd)/$(basename "$target")"
                tmp=$(mktemp -d)
                trap 'rm -rf "$tmp"' EXIT
                (cd "$tmp" && cmake -E tar xf "$zip")
                # The zip holds one folder with the program.
                top=$(find "$tmp" -maxdepth 2 -type f -iname '*.exe' | head -n 1)
                [ -n "$top" ] || { echo "pe-imports: no program in $target" >&2; exit 1; }
                (walk check "$(dirname "$top")")
                ;;
            *) walk check "$target" ;;
        esac
        ;;
    *)
        echo "usage: pe-imports.sh collect DIR SEARCHDIR... | check DIR|ZIP" >&2
        exit 2
        ;;
esac
