#!/usr/bin/env bash
# Build what a musician installs, into dist/:
#   ./package.sh            the Debian package, dist/tspwin_<version>_amd64.deb, checked by lintian
#   ./package.sh --windows  the Windows installer, dist/TSPWin-<version>-setup.exe, made with NSIS
#                           from the Windows cross-build (build-win/)
# The version is the one in the top CMakeLists.txt. ./test.sh --package and
# ./test.sh --windows install, use and remove what this builds.
set -euo pipefail
TSP_ROOT=$(cd "$(dirname "$0")" && pwd)

case "${1:-}" in
    "") exec "$TSP_ROOT/packaging/debian/make-deb.sh" ;;
    --windows) exec "$TSP_ROOT/packaging/windows/make-installer.sh" ;;
    *) echo "usage: $0 [--windows]" >&2; exit 2 ;;
esac
