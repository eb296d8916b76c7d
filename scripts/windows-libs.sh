# shellcheck shell=sh disable=SC2154 # repo, cache, mingw, toolchain: set by scripts/windows.sh
# The libraries the Windows build adds to Qt, cross-built from Debian's
# sources with the same MinGW toolchain and cached beside Qt, and the steps
# every cached build takes (Qt's too); sourced by scripts/windows.sh, whose
# settings (cache, mingw, toolchain) and functions (say, die, fetch_source)
# it uses:
#   OpenSSL       static libcrypto and libssl, linked into libmosquitto.dll
#   libmosquitto  the MQTT client library, libmosquitto.dll, with TLS
# Each cache entry is named after everything that goes into its build.

# Static: libmosquitto.dll with OpenSSL inside is 4.2 MB stripped, against
# 4.8 MB for OpenSSL's two DLLs and a small libmosquitto.dll. No engines,
# no loadable modules, no DSO loading: nothing the library loads at run time
# can come from a folder that someone else may write.
openssl_options="mingw64 no-shared no-module no-engine no-dso no-tests"
# Compiled into the library: where it reads openssl.cnf and looks for
# certificates. Left to itself, OpenSSL would name the build machine's cache
# folder, which on Windows is a folder on the current drive that any user can
# make; these are upstream's own Windows defaults, writable by administrators only.
openssl_data_dir="C:/Program Files/Common Files/SSL"
openssl_lib_dir="C:/Program Files/OpenSSL/lib"
# The client library alone, threaded (mosquitto_loop_start and a loop on a
# thread of the caller's need it).
mosquitto_options="-DWITH_BROKER=OFF -DWITH_APPS=OFF -DWITH_CLIENTS=OFF -DWITH_PLUGINS=OFF
 -DWITH_LIB_CPP=OFF -DWITH_CJSON=OFF -DDOCUMENTATION=OFF -DWITH_THREADING=ON -DWITH_TLS=ON"
# Its CMakeLists names a prebuilt pthreads-win32 on C:\ for every Windows
# build; with MinGW it must take the toolchain's winpthreads, whose DLL the
# zip ships already.
mosquitto_patch="$repo/third_party/mosquitto-mingw-pthread.patch"

# The versions of the Debian source packages that the host's apt offers
# through the binary packages libssl-dev and libmosquitto-dev, into
# $openssl_version and $mosquitto_version. Reading them needs no network;
# they change when the host's package lists do, and so do the cache entries.
# One apt-cache call for both: without apt's binary cache each takes most of
# a second.
archive_versions() {
    versions=$(apt-cache show --no-all-versions libssl-dev libmosquitto-dev 2>/dev/null | awk '
        /^Package: / { p = $2; v = "" }
        /^Source: / && NF > 2 { v = $3; gsub(/[()]/, "", v) }
        /^Version: / { if (v == "") v = $2; print p, v }')
    openssl_version=$(echo "$versions" | sed -n 's/^libssl-dev //p')
    mosquitto_version=$(echo "$versions" | sed -n 's/^libmosquitto-dev //p')
    [ -n "$openssl_version" ] || die "apt knows no package libssl-dev (apt-get update?)"
    [ -n "$mosquitto_version" ] || die "apt knows no package libmosquitto-dev (apt-get update?)"
}

# What a build made with the project's toolchain depends on: the toolchain
# file (layout and comments change nothing) and the compilers.
toolchain_recipe() {
    sed -e 's/#.*//' -e '/^[[:space:]]*$/d' "$toolchain"
    "$mingw-g++-posix" --version | head -n 1
    dpkg-query -W -f='${Package} ${Version}\n' mingw-w64-x86-64-dev g++-mingw-w64-x86-64-posix
}

# The recipe number goes up whenever build_openssl makes something else.
openssl_recipe() {
    echo "recipe 1"
    echo "openssl $openssl_version"
    echo "$openssl_options"
    echo "$openssl_data_dir $openssl_lib_dir"
    toolchain_recipe
}

# The OpenSSL it links goes into its name: a new OpenSSL, a new libmosquitto.
mosquitto_recipe() {
    echo "recipe 1"
    echo "mosquitto $mosquitto_version"
    sha256sum <"$mosquitto_patch"
    # shellcheck disable=SC2086
    echo $mosquitto_options
    echo "openssl $(basename "$1")"
    toolchain_recipe
}

# cache_name NAME VERSION RECIPE [ARG]: the cache entry of a build, named after
# the hash of its recipe.
cache_name() { echo "$cache/$1-${2%-*}-win64-$($3 "${4:-}" | sha256sum | cut -c1-16)"; }

# ensure_built NAME LABEL PREFIX BUILDER prints PREFIX, running BUILDER PREFIX
# first when it has not been built. A lock keeps two runs from building it at
# once; the second waits and uses it.
ensure_built() {
    eb_name=$1 eb_label=$2 eb_prefix=$3 eb_builder=$4
    mkdir -p "$cache"
    exec 8>"$cache/$eb_name.lock"
    flock 8
    # With the lock held no build is running: a work folder left over is from
    # one that was stopped.
    rm -rf "$cache/$eb_name"-*.work
    if [ -f "$eb_prefix/recipe.txt" ]; then
        say "$eb_label from the cache: $eb_prefix"
    else
        "$eb_builder" "$eb_prefix"
    fi
    exec 8>&-
    echo "$eb_prefix"
}

# run_logged LOG WHAT COMMAND... runs the command with its output in LOG, or
# shows the log's end and stops.
run_logged() {
    rl_log=$1 rl_what=$2
    shift 2
    if ! "$@" >>"$rl_log" 2>&1 </dev/null; then
        tail -n 40 "$rl_log" >&2
        die "$rl_what failed; its log is $rl_log"
    fi
}

# begin_build PREFIX WHAT PACKAGE VERSION: PREFIX and its work folder made
# afresh, Debian's source package unpacked there ($src), a log begun ($log).
begin_build() {
    prefix=$1 what=$2
    work="$prefix.work"
    log="$work/build.log"
    rm -rf "$prefix" "$work"
    mkdir -p "$work/build"
    say "building $what $4 for $mingw into $prefix (once; log in $log)"
    start=$(date +%s)
    src=$(fetch_source "$work" "$3" "$4")
}

# end_build RECIPE [ARG]: the recipe, written last, marks the build whole.
end_build() {
    "$@" >"$prefix/recipe.txt"
    rm -rf "$work"
    say "$what built in $(($(date +%s) - start)) s"
}

build_openssl() {
    begin_build "$1" OpenSSL openssl "$openssl_version"
    # The libraries and headers only; no programs, no manuals.
    # shellcheck disable=SC2086
    (cd "$work/build" && run_logged "$log" "the OpenSSL build" \
        "$src/Configure" $openssl_options --cross-compile-prefix="$mingw-" CC=gcc-posix \
        --prefix="$prefix" --libdir=lib)
    set -- "OPENSSLDIR=$openssl_data_dir" "ENGINESDIR=$openssl_lib_dir/engines-3" \
        "MODULESDIR=$openssl_lib_dir/ossl-modules"
    run_logged "$log" "the OpenSSL build" make -C "$work/build" -j "$(nproc)" build_libs "$@"
    run_logged "$log" "the OpenSSL install" make -C "$work/build" install_dev "$@"
    mkdir -p "$prefix/licenses/openssl"
    cp "$src/LICENSE.txt" "$src/debian/copyright" "$prefix/licenses/openssl/"
    end_build openssl_recipe
}

# Needs $openssl, the prefix of the OpenSSL build it links.
build_mosquitto() {
    begin_build "$1" libmosquitto mosquitto "$mosquitto_version"
    run_logged "$log" "patching mosquitto" patch -d "$src" -p1 -i "$mosquitto_patch"
    # A cross build finds libraries below its roots only: the OpenSSL build is one.
    # shellcheck disable=SC2086
    run_logged "$log" "the libmosquitto build" cmake -S "$src" -B "$work/build" -G Ninja \
        -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_FIND_ROOT_PATH="$openssl" \
        -DOPENSSL_ROOT_DIR="$openssl" -DOPENSSL_USE_STATIC_LIBS=ON $mosquitto_options
    run_logged "$log" "the libmosquitto build" cmake --build "$work/build"
    run_logged "$log" "the libmosquitto install" cmake --install "$work/build"
    # Its install leaves out the import library that programs link against.
    cp "$work/build/lib/libmosquitto.dll.a" "$prefix/lib/"
    # The DLL holds OpenSSL too: both licences go with it.
    mkdir -p "$prefix/licenses/mosquitto"
    cp "$src/LICENSE.txt" "$src/epl-v20" "$src/edl-v10" "$src/debian/copyright" "$prefix/licenses/mosquitto/"
    cp -R "$openssl/licenses/openssl" "$prefix/licenses/"
    end_build mosquitto_recipe "$openssl"
}

# Prints the prefix of the cached libmosquitto, building it (and the OpenSSL
# it links) first when missing.
ensure_mosquitto() {
    archive_versions
    openssl=$(ensure_built openssl OpenSSL \
        "$(cache_name openssl "$openssl_version" openssl_recipe)" build_openssl)
    ensure_built mosquitto libmosquitto \
        "$(cache_name mosquitto "$mosquitto_version" mosquitto_recipe "$openssl")" build_mosquitto
}
