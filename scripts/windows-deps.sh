#!/usr/bin/env bash
# Cross-builds, for 64-bit Windows with mingw-w64, the libraries that JUCE's image
# loaders need and that Debian has no mingw package for: libjpeg (libjpeg-turbo)
# and libpng, from Debian's own source packages, as static libraries.
#
#   scripts/windows-deps.sh          prints the prefix (include/, lib/) on stdout
#
# The result is kept in a cache folder (TSP_WIN_DEPS_CACHE, by default
# ~/.cache/tspwin) under a key made of this script and the toolchain's package
# versions, so a second build, or a fresh clone on the same machine, reuses it.
# zlib comes from Debian's libz-mingw-w64-dev.
set -euo pipefail
TSP_ROOT=$(cd "$(dirname "$0")/.." && pwd)
SOURCES=(libjpeg-turbo libpng1.6)

toolchain_versions() {
    dpkg-query -W -f='${Package}=${Version}\n' g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev libz-mingw-w64-dev 2>/dev/null
}

key=$( { cat "$0"; toolchain_versions; } | sha256sum | cut -c1-16)
cache=${TSP_WIN_DEPS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/tspwin}
prefix=$cache/mingw-deps-$key

if [ -f "$prefix/.complete" ]; then
    echo "$prefix"
    exit 0
fi

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"

# `apt-get source` needs deb-src entries; add them beside the machine's own Debian
# entries when there are none.
ensure_source_entries() {
    if apt-get source --print-uris -qq libpng1.6 > /dev/null 2>&1; then
        return 0
    fi
    echo "Adding deb-src entries for Debian's source packages" >&2
    local list=/etc/apt/sources.list.d/tspwin-deb-src
    local f
    for f in /etc/apt/sources.list.d/*.sources; do
        [ -f "$f" ] && [ "$f" != "$list.sources" ] || continue
        # deb822 stanzas of Debian's archives, as source entries.
        awk 'BEGIN { RS = ""; ORS = "\n\n" }
             /URIs:[^\n]*debian/ && /Types:[^\n]*deb/ { sub(/Types:[^\n]*/, "Types: deb-src"); print }' "$f"
    done | $sudo tee "$list.sources" > /dev/null
    local entries
    entries=$(grep -h "^deb .*debian" /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null || true)
    [ -z "$entries" ] || echo "$entries" | sed "s/^deb /deb-src /" | $sudo tee "$list.list" > /dev/null
    $sudo apt-get update -qq -o DPkg::Lock::Timeout=600 >&2
}

# Unpacks the newest version of a source package that the archive serves (a
# security update's sources may be missing on a mirror while its index lists them).
fetch_source() {
    local package=$1 version
    for version in $(apt-cache showsrc "$package" | sed -n 's/^Version: //p' | sort -r -V -u); do
        if apt-get source -qq "$package=$version" > "source-$package.log" 2>&1; then
            echo "$package=$version" >> versions
            return 0
        fi
    done
    cat "source-$package.log" >&2
    echo "cannot fetch the source package $package" >&2
    return 1
}

echo "Cross-building ${SOURCES[*]} for Windows into $prefix" >&2
ensure_source_entries
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
for p in "${SOURCES[@]}"; do
    fetch_source "$p" >&2
done

cmake_args=(-G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$work/prefix"
            -DCMAKE_TOOLCHAIN_FILE="$TSP_ROOT/cmake/mingw-w64-x86_64.cmake")
{
    cmake -S libjpeg-turbo-*/ -B build-jpeg "${cmake_args[@]}" \
        -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_SIMD=OFF -DWITH_TURBOJPEG=OFF
    cmake --build build-jpeg
    cmake --install build-jpeg
    # JUCE's loader reads libjpeg's internal declarations too; Debian's
    # libjpeg62-turbo-dev installs them the same way.
    cp libjpeg-turbo-*/jpegint.h "$work/prefix/include/"
    # JUCE includes jpeglib.h inside a namespace of its own, after windows.h: the
    # namespace needs its own `boolean`, which jconfig.h leaves out once windows.h
    # (rpcndr.h) has declared the global one. Both are unsigned char.
    sed -i 's|^#ifndef __RPCNDR_H__ .*|#if 1 /* boolean: always, see scripts/windows-deps.sh */|' "$work/prefix/include/jconfig.h"
    grep -q '^#if 1 /\* boolean' "$work/prefix/include/jconfig.h"

    cmake -S libpng1.6-*/ -B build-png "${cmake_args[@]}" \
        -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF -DPNG_EXECUTABLES=OFF \
        -DZLIB_ROOT=/usr/x86_64-w64-mingw32
    cmake --build build-png
    cmake --install build-png
} > build.log 2>&1 || { tail -n 60 build.log >&2; exit 1; }

cp versions "$work/prefix/VERSIONS"
touch "$work/prefix/.complete"
mkdir -p "$cache"
rm -rf "$prefix"
mv "$work/prefix" "$prefix"
echo "$prefix"
