#!/usr/bin/env bash
# Build and run every test.
#   ./test.sh             Release build in build/
#   ./test.sh --sanitize  AddressSanitizer + UndefinedBehaviorSanitizer build in build-asan/
set -euo pipefail
TSP_ROOT=$(cd "$(dirname "$0")" && pwd)
source "$TSP_ROOT/scripts/setup.sh"

dir=build
type=Release
extra=()
for arg in "$@"; do
    case "$arg" in
        --sanitize) dir=build-asan; type=RelWithDebInfo; extra+=(-DTSP_SANITIZE=ON -DTSP_BUILD_BENCH=OFF) ;;
        *) echo "usage: $0 [--sanitize]" >&2; exit 2 ;;
    esac
done

tsp_install_packages
tsp_build "$dir" "$type" "${extra[@]}"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1}
ctest --test-dir "$TSP_ROOT/$dir" --output-on-failure -j "$(nproc)"
