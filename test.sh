#!/usr/bin/env bash
# Build and run every test.
#   ./test.sh             format and room checks, Release build in build/, every test, then each fuzzer on a fixed set of inputs
#   ./test.sh --sanitize  AddressSanitizer + UndefinedBehaviorSanitizer build in build-asan/, every test
#   ./test.sh --tsan      ThreadSanitizer build in build-tsan/, every test
#   ./test.sh --package   the Debian package (./package.sh) installed on this machine, used and removed
#                         (scripts/test-package.sh)
#   ./test.sh --windows   Windows x64 cross-build in build-win/ and its installer, tested under Wine
#                         (scripts/test-windows.sh)
#   ./test.sh --daw       Release build in build/, then the plug-in in Debian's Ardour on a virtual display
#                         (tests/daw/run-daw-test.sh; about 8 minutes after the build)
set -euo pipefail
TSP_ROOT=$(cd "$(dirname "$0")" && pwd)
source "$TSP_ROOT/scripts/setup.sh"

mode=release
for arg in "$@"; do
    case "$arg" in
        --sanitize) mode=asan ;;
        --tsan) mode=tsan ;;
        --package) exec "$TSP_ROOT/scripts/test-package.sh" ;;
        --windows) exec "$TSP_ROOT/scripts/test-windows.sh" ;;
        --daw) mode=daw ;;
        *) echo "usage: $0 [--sanitize | --tsan | --package | --windows | --daw]" >&2; exit 2 ;;
    esac
done

if [ "$mode" = daw ]; then
    tsp_install_packages "${TSP_DAW_PACKAGES[@]}"
else
    tsp_install_packages
fi

case "$mode" in
    release)
        "$TSP_ROOT/scripts/check-format.sh"
        "$TSP_ROOT/scripts/check-rooms.sh"
        tsp_build build Release
        ctest --test-dir "$TSP_ROOT/build" --output-on-failure -j "$(nproc)"

        # The fuzzers of the WAV reader, the instrument file reader, the player
        # layout, the packer's sample converter and the zone map, briefly; run
        # them by hand for hours (see the README). Here each runs a fixed number
        # of inputs from a fixed seed, so that a commit passes or fails the same
        # way on every run; TSP_FUZZ_SECONDS runs each that long from a random
        # seed instead, to look further.
        CC=clang CXX=clang++ cmake -S "$TSP_ROOT/tests/fuzz" -B "$TSP_ROOT/build-fuzz" -G Ninja -DCMAKE_BUILD_TYPE=Release > /dev/null
        cmake --build "$TSP_ROOT/build-fuzz"
        corpus=$(mktemp -d)
        trap 'rm -rf "$corpus"' EXIT
        for fuzzer in wave:corpus:60000 instrument:instrument-corpus:6000 layout:layout-corpus:2500 \
            converter:converter-corpus:15000 zonemap:zonemap-corpus:15000; do
            name=${fuzzer%%:*}
            seeds=${fuzzer#*:}
            seeds=${seeds%%:*}
            if [ -n "${TSP_FUZZ_SECONDS:-}" ]; then
                echo "Fuzzing $name for $TSP_FUZZ_SECONDS s"
                budget=(-max_total_time="$TSP_FUZZ_SECONDS")
            else
                echo "Fuzzing $name: ${fuzzer##*:} inputs from seed 1"
                budget=(-seed=1 -runs="${fuzzer##*:}")
            fi
            mkdir -p "$corpus/$name"
            # A finding is kept in build-fuzz/ and its whole report shown.
            if ! "$TSP_ROOT/build-fuzz/${name}_fuzzer_artefacts/Release/${name}_fuzzer" \
                "${budget[@]}" -rss_limit_mb=2048 -print_final_stats=1 \
                -artifact_prefix="$TSP_ROOT/build-fuzz/$name-" "$corpus/$name" "$TSP_ROOT/tests/fuzz/$seeds" \
                < /dev/null > "$corpus/$name.log" 2>&1; then
                tail -n 80 "$corpus/$name.log"
                exit 1
            fi
            tail -n 6 "$corpus/$name.log"
        done
        ;;
    asan)
        tsp_build build-asan RelWithDebInfo -DTSP_SANITIZE=ON -DTSP_BUILD_BENCH=OFF
        ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0} UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1} \
            ctest --test-dir "$TSP_ROOT/build-asan" --output-on-failure -j "$(nproc)"
        ;;
    daw)
        tsp_build build Release
        "$TSP_ROOT/tests/daw/run-daw-test.sh" --build "$TSP_ROOT/build"
        ;;
    tsan)
        tsp_build build-tsan RelWithDebInfo -DTSP_TSAN=ON -DTSP_BUILD_BENCH=OFF
        TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1} \
            ctest --test-dir "$TSP_ROOT/build-tsan" --output-on-failure -j "$(nproc)"
        ;;
esac
