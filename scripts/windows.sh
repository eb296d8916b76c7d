#!/bin/sh
# The Windows build, cross-compiled here with MinGW-w64:
#   scripts/windows.sh qt      Qt 6.4.2 for x86_64-w64-mingw32, built once and cached
#   scripts/windows.sh libs    libmosquitto with OpenSSL for it, the same way
#   scripts/windows.sh build   those, then the console, its tests, the zip and the MSI
# The builds are kept in ${XDG_CACHE_HOME:-~/.cache}/quindrel (QUINDREL_CACHE_DIR
# overrides it), under names that change with anything that changes a build.
set -eu
repo=$(cd "$(dirname "$0")/.." && pwd)
build="${QUINDREL_WINDOWS_BUILD_DIR:-$repo/build-windows}"
# CI may run with no HOME in the environment; the account still has one.
home="${HOME:-$(getent passwd "$(id -u)" | cut -d: -f6)}"
cache="${QUINDREL_CACHE_DIR:-${XDG_CACHE_HOME:-$home/.cache}/quindrel}"
mingw=x86_64-w64-mingw32
toolchain="$repo/cmake/mingw-w64-x86_64.cmake"
qt_version=6.4.2
serialport_sha256=b7f78616290581f65e27c617aab7dbe34ad6551b71cd647536ce307572638b34

say() { echo "windows: $*" >&2; }
die() { say "$*"; exit 1; }
# OpenSSL and libmosquitto, and what they share with the Qt build.
. "$repo/scripts/windows-libs.sh"

# Debian's dfsg tarball lacks wintab.h (tablet events); Direct2D and
# DirectWrite 3 fail to link qwindows.dll with this MinGW; without OpenGL the
# dynamic OpenGL loader must go too (qwindows.dll fails to compile). The
# console needs neither D-Bus, OpenGL, networking, SQL, XML, printing nor
# QtConcurrent. The bundled third-party libraries are used so that no MinGW
# DLL beyond the compiler's runtime has to ship.
qt_options="-DBUILD_SHARED_LIBS=ON -DCMAKE_BUILD_TYPE=Release
 -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF
 -DFEATURE_tabletevent=OFF -DFEATURE_direct2d=OFF -DFEATURE_directwrite3=OFF
 -DFEATURE_dbus=OFF -DFEATURE_opengl=OFF -DFEATURE_dynamicgl=OFF
 -DFEATURE_network=OFF -DFEATURE_sql=OFF -DFEATURE_xml=OFF -DFEATURE_printsupport=OFF -DFEATURE_concurrent=OFF
 -DFEATURE_zstd=OFF -DFEATURE_system_zlib=OFF -DFEATURE_system_png=OFF
 -DFEATURE_system_jpeg=OFF -DFEATURE_system_freetype=OFF
 -DFEATURE_system_harfbuzz=OFF -DFEATURE_system_pcre2=OFF
 -DFEATURE_system_doubleconversion=OFF"

third_party() {
    for d in "${QUINDREL_THIRD_PARTY:-}" "$repo/third_party"; do
        if [ -n "$d" ] && [ -f "$d/qtserialport-$qt_version.tar.xz" ]; then
            (cd "$d" && pwd)
            return
        fi
    done
    die "qtserialport-$qt_version.tar.xz not found in third_party/ (or QUINDREL_THIRD_PARTY)"
}

# The qtbase source is the one of the host's own Qt, whose moc, rcc and uic
# the cross build runs.
host_qt_source() {
    v=$(dpkg-query -W -f='${source:Version}' qt6-base-dev 2>/dev/null) || die "qt6-base-dev is not installed"
    case "$v" in
        "$qt_version"+*) echo "$v" ;;
        *) die "the host Qt is $v, this build needs $qt_version" ;;
    esac
}

# Everything the Qt build depends on; its hash names the cache entry. The
# recipe number goes up whenever build_qt makes something else.
qt_recipe() {
    echo "recipe 1"
    echo "qtbase $(host_qt_source)"
    echo "qtserialport $qt_version $serialport_sha256"
    # shellcheck disable=SC2086
    echo $qt_options
    toolchain_recipe
}

qt_prefix() {
    key=$(qt_recipe | sha256sum | cut -c1-16)
    echo "$cache/qt-$qt_version-win64-$key"
}

# Debian's source packages through a private apt configuration: the deb-src
# lines match the machine's own Debian archive entries, and nothing under
# /etc/apt changes. fetch_source WORK PACKAGE VERSION unpacks
# WORK/src/PACKAGE-* and prints its folder.
fetch_source() {
    work=$1 package=$2 version=$3
    # shellcheck disable=SC1091
    . /etc/os-release
    apt="$work/apt"
    mkdir -p "$apt/lists/partial" "$apt/cache/archives/partial" "$apt/parts" "$work/src"
    # shellcheck disable=SC2016 # apt's own $(FIELD) placeholders
    apt-get indextargets --format '$(REPO_URI) $(RELEASE) $(COMPONENT)' 'Identifier: Packages' |
        sort -u |
        awk -v c="$VERSION_CODENAME" '$2 == c || index($2, c "-") == 1 { print "deb-src", $1, $2, $3 }' \
            >"$apt/sources.list"
    [ -s "$apt/sources.list" ] || die "no Debian $VERSION_CODENAME archive in the apt sources"
    set -- -o "Dir::Etc::SourceList=$apt/sources.list" -o "Dir::Etc::SourceParts=$apt/parts" \
        -o "Dir::State::Lists=$apt/lists" -o "Dir::Cache=$apt/cache"
    # As root apt downloads as _apt, which cannot write into this folder.
    if [ "$(id -u)" -eq 0 ]; then set -- "$@" -o APT::Sandbox::User=root; fi
    apt-get "$@" -qq update </dev/null
    (cd "$work/src" && apt-get "$@" -qq source "$package=$version" </dev/null >"$work/source.log" 2>&1) ||
        { tail -n 20 "$work/source.log" >&2; die "apt-get source $package=$version failed"; }
    for d in "$work/src/$package"-*/; do echo "${d%/}"; done
}

build_qt() {
    begin_build "$1" Qt qt6-base "$(host_qt_source)"
    qtbase=$src
    # A copy of the toolchain file stays with the Qt build: its qt.toolchain.cmake
    # loads it, whichever clone builds against it later.
    mkdir -p "$prefix"
    cp "$toolchain" "$prefix/mingw-w64-x86_64.cmake"
    tp=$(third_party)
    echo "$serialport_sha256  $tp/qtserialport-$qt_version.tar.xz" | sha256sum -c --quiet - ||
        die "qtserialport-$qt_version.tar.xz does not match its checksum"
    # shellcheck disable=SC2086
    if ! {
        cmake -S "$qtbase" -B "$work/qtbase" -G Ninja \
            -DCMAKE_TOOLCHAIN_FILE="$prefix/mingw-w64-x86_64.cmake" \
            -DCMAKE_INSTALL_PREFIX="$prefix" \
            -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
            $qt_options &&
            cmake --build "$work/qtbase" &&
            cmake --install "$work/qtbase" &&
            tar -xJf "$tp/qtserialport-$qt_version.tar.xz" -C "$work" &&
            cmake -S "$work/qtserialport-$qt_version" -B "$work/qtserialport" -G Ninja \
                -DCMAKE_TOOLCHAIN_FILE="$prefix/lib/cmake/Qt6/qt.toolchain.cmake" \
                -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_BUILD_TYPE=Release \
                -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF &&
            cmake --build "$work/qtserialport" &&
            cmake --install "$work/qtserialport"
    } >"$log" 2>&1 </dev/null; then
        tail -n 40 "$log" >&2
        die "the Qt build failed; its log is $log"
    fi
    # The licences travel with the DLLs into the zip.
    mkdir -p "$prefix/licenses/qtbase" "$prefix/licenses/qtserialport"
    cp "$qtbase"/LICENSES/* "$qtbase/debian/copyright" "$prefix/licenses/qtbase/"
    cp "$work/qtserialport-$qt_version"/LICENSES/* "$prefix/licenses/qtserialport/"
    end_build qt_recipe
}

# Prints the prefix of the cached Qt build, building it first when missing.
# A lock keeps two runs from building it at once; the second waits and uses it.
ensure_qt() {
    ensure_built qt "Qt $qt_version for $mingw" "$(qt_prefix)" build_qt
}

# The console and its tests against the cached Qt and libmosquitto, in the
# build tree.
build_console() {
    qt=$1 mosq=$2
    if [ ! -f "$build/CMakeCache.txt" ]; then
        # Debian's host rcc compresses with zstd, which this Qt cannot read.
        cmake -S "$repo" -B "$build" -G Ninja \
            -DCMAKE_TOOLCHAIN_FILE="$qt/lib/cmake/Qt6/qt.toolchain.cmake" \
            -DCMAKE_BUILD_TYPE=Release \
            -DCMAKE_AUTORCC_OPTIONS=--no-zstd \
            -DCMAKE_CROSSCOMPILING_EMULATOR="$repo/tests/windows/wine-run.sh" \
            -DQUINDREL_MOSQUITTO_PREFIX="$mosq" -DQUINDREL_BENCHMARKS=OFF >/dev/null
    fi
    # Warnings fail this build as they fail the test build; a tree made
    # before the Windows build had scripting gets it too.
    cmake -S "$repo" -B "$build" -DQUINDREL_WERROR=ON -DQUINDREL_SCRIPTING=ON \
        -DQUINDREL_MOSQUITTO_PREFIX="$mosq" >/dev/null
    cmake --build "$build"
}

# The zip: the program and quindrel-ctl, the DLLs they need (followed from DLL to DLL, the
# MinGW runtime among them), the windows platform plugin and the style
# plugin. No Setting.ini: the console makes one where it is started.
make_zip() {
    qt=$1 mosq=$2
    version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
    name="quindrel-$version-win64"
    stage="$build/zip/$name"
    rm -rf "$build/zip"
    mkdir -p "$stage/platforms" "$stage/styles"
    cp "$build/app/quindrel.exe" "$build/tools/quindrel-ctl/quindrel-ctl.exe" "$stage/"
    "$mingw-strip" "$stage/quindrel.exe" "$stage/quindrel-ctl.exe"
    cp "$qt/plugins/platforms/qwindows.dll" "$stage/platforms/"
    cp "$qt/plugins/styles/qwindowsvistastyle.dll" "$stage/styles/"
    gcc_dir=$(dirname "$("$mingw-g++-posix" -print-file-name=libstdc++-6.dll)")
    pthread_dir=$(dirname "$("$mingw-g++-posix" -print-file-name=libwinpthread-1.dll)")
    "$repo/scripts/pe-imports.sh" collect "$stage" "$qt/bin" "$mosq/bin" "$gcc_dir" "$pthread_dir"
    # What runs needs no symbols; the DLLs are copies, the originals stay.
    find "$stage" -iname '*.dll' -exec "$mingw-strip" --strip-unneeded {} +
    # The licences of everything in the zip.
    # Text files with Windows line ends, for any editor there.
    sed 's/$/\r/' "$repo/LICENSE" >"$stage/LICENSE.txt"
    sed 's/$/\r/' "$repo/packaging/windows-readme.txt" >"$stage/README.txt"
    mkdir -p "$stage/licenses/mingw-w64-runtime" "$stage/licenses/winpthreads"
    cp -R "$qt/licenses/qtbase" "$qt/licenses/qtserialport" "$stage/licenses/"
    [ ! -f "$stage/libmosquitto.dll" ] || cp -R "$mosq/licenses/"* "$stage/licenses/"
    cp -L /usr/share/doc/gcc-mingw-w64-x86-64-posix-runtime/copyright "$stage/licenses/mingw-w64-runtime/"
    cp -L /usr/share/doc/mingw-w64-x86-64-dev/copyright "$stage/licenses/winpthreads/"
    zip="$build/$name.zip"
    rm -f "$zip"
    (cd "$build/zip" && cmake -E tar cf "$zip" --format=zip "$name")
    "$repo/scripts/pe-imports.sh" check "$zip"
    say "$zip"
}

# The installer beside the zip, from the zip's folder: wixl (msitools) builds
# it from packaging/windows/quindrel.wxs and the files' fragment.
make_msi() {
    version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
    name="quindrel-$version-win64"
    mkdir -p "$build/msi"
    msi="$build/$name.msi"
    rm -f "$msi"
    # wixl finds the files it packs by paths relative to where it runs.
    (cd "$build" && perl "$repo/packaging/windows/msi-files.pl" "zip/$name" >msi/files.wxs &&
        wixl -a x64 -D Version="$version" -D Icon=app/quindrel.ico -o "$msi" \
            "$repo/packaging/windows/quindrel.wxs" msi/files.wxs) >"$build/msi/wixl.log" 2>&1 ||
        { cat "$build/msi/wixl.log" >&2; die "wixl failed"; }
    say "$msi"
}

case "${1:-}" in
    qt)
        ensure_qt
        ;;
    libs)
        ensure_mosquitto
        ;;
    build)
        qt=$(ensure_qt)
        mosq=$(ensure_mosquitto)
        build_console "$qt" "$mosq"
        make_zip "$qt" "$mosq"
        make_msi
        ;;
    *)
        echo "usage: scripts/windows.sh qt | libs | build" >&2
        exit 2
        ;;
esac
