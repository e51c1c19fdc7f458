#!/usr/bin/env bash
# Our engine beside FluidSynth on the same samples, one command:
#   bench/compare.sh [--runs N] [build folder]   (default 1 run, build/; needs bench_compare built)
# Writes the material into a temporary folder, runs bench_compare with
# repetitions interleaved, measures peak memory in fresh processes, and prints
# the table of ratios. With --runs N it does all of that N times and prints
# each ratio's median and its spread (lowest to highest) over the runs.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
runs=1
if [ "${1:-}" = "--runs" ]; then
    runs=${2:?--runs needs a number}
    shift 2
fi
case $runs in '' | *[!0-9]* | 0) echo "--runs takes a whole number above 0, not '$runs'" >&2; exit 2 ;; esac
build=${1:-$root/build}
bin=$build/bench/bench_compare
[ -x "$bin" ] || { echo "build bench_compare first: cmake --build $build --target bench_compare" >&2; exit 1; }
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
python3 "$root/bench/compare/make_samples.py" "$dir"
export TSP_COMPARE_DIR=$dir

for run in $(seq "$runs"); do
    if ! "$bin" --benchmark_repetitions=3 --benchmark_enable_random_interleaving=true \
        --benchmark_report_aggregates_only=true --benchmark_min_time=0.2 \
        --benchmark_format=json --benchmark_out="$dir/results$run.json" > /dev/null 2>"$dir/log.txt"; then
        cat "$dir/log.txt" >&2
        echo "bench_compare failed in run $run of $runs" >&2
        exit 1
    fi
    for who in ours ours:8192 fluid; do
        "$bin" --peak-memory=$who 2>/dev/null | sed -n "s/^peak_mb=\([0-9.]*\).*/$who \1/p"
    done > "$dir/memory$run.txt"
done

python3 "$root/bench/compare/table.py" "$dir" "$runs"
