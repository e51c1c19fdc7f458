#!/usr/bin/env bash
# ./package.sh --windows: the Windows installer dist/TSPWin-<version>-setup.exe, made
# by NSIS from the Windows cross-build (build-win/, built here if it is not) and the
# demo instrument (built by the Linux tool, build/; tsp.exe packs the same bytes).
set -euo pipefail
TSP_ROOT=$(cd "$(dirname "$0")/../.." && pwd)
source "$TSP_ROOT/scripts/setup.sh"

tsp_install_packages "${TSP_PACKAGING_PACKAGES[@]}"
tsp_build_windows
export CCACHE_SLOPPINESS=time_macros
[ -f "$TSP_ROOT/build/build.ninja" ] || cmake -S "$TSP_ROOT" -B "$TSP_ROOT/build" -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build "$TSP_ROOT/build" --target tsp
version=$(tsp_version)
[ -n "$version" ] || { echo "no version in CMakeLists.txt" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$TSP_ROOT/resources/demo/make-demo.sh" "$work/demo" > /dev/null

dist=$TSP_ROOT/dist
mkdir -p "$dist"
setup=$dist/TSPWin-$version-setup.exe
makensis -V2 -DVERSION="$version" -DBUILD="$TSP_ROOT/build-win" -DDEMO="$work/demo/Demo.tse" -DROOT="$TSP_ROOT" \
    -DOUTFILE="$setup.tmp" "$TSP_ROOT/packaging/windows/TSPWin.nsi"
mv "$setup.tmp" "$setup"
echo "Windows installer: $setup ($(du -k "$setup" | cut -f1) KiB)"
