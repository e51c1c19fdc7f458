#!/usr/bin/env bash
# Our engine beside FluidSynth on the same samples, one command:
#   bench/compare.sh [build folder]     (default build/; needs bench_compare built)
# Writes the material into a temporary folder, runs bench_compare once with
# repetitions interleaved, measures peak memory in fresh processes, and prints
# the table of ratios.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
bin=$build/bench/bench_compare
[ -x "$bin" ] || { echo "build bench_compare first: cmake --build $build --target bench_compare" >&2; exit 1; }
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
python3 "$root/bench/compare/make_samples.py" "$dir"
export TSP_COMPARE_DIR=$dir

"$bin" --benchmark_repetitions=3 --benchmark_enable_random_interleaving=true \
    --benchmark_report_aggregates_only=true --benchmark_min_time=0.2 \
    --benchmark_format=json --benchmark_out="$dir/results.json" > /dev/null 2>"$dir/log.txt"
for who in ours ours:8192 fluid; do
    "$bin" --peak-memory=$who 2>/dev/null | sed -n "s/^peak_mb=\([0-9.]*\).*/$who \1/p"
done > "$dir/memory.txt"

python3 - "$dir/results.json" "$dir/memory.txt" <<'PY'
import json, sys
runs = {b["run_name"]: b for b in json.load(open(sys.argv[1]))["benchmarks"] if b.get("aggregate_name") == "median"}
def ns(name):   # nanoseconds per item, from the median's items per second
    return 1e9 / runs[name]["items_per_second"]
memory = dict(line.split() for line in open(sys.argv[2]))
rows = []
# Our interpolator, FluidSynth's it is measured against, and the row's name.
modes = ((2, 2, "default (ours optimal 2x, FluidSynth 4-point)"), (0, 0, "linear"),
         (3, 2, "ours sinc, FluidSynth 4-point"))
for interp, fluidInterp, label in modes:
    for voices in (16, 256):
        fluid = ns("BM_FluidHeld/interp:%d/voices:%d" % (fluidInterp, voices))
        for stream, where in ((0, "memory"), (1, "streaming")):
            ours = ns("BM_OursHeld/interp:%d/voices:%d/stream:%d" % (interp, voices, stream))
            rows.append(("ns per voice-sample, %s, %d voices, %s" % (label, voices, where), ours, fluid))
idle_ours = ns("BM_OursIdle") * 44100 / 1e6
idle_fluid = ns("BM_FluidIdle") * 44100 / 1e6
rows.append(("idle 256-voice instrument, ms CPU per rendered second", idle_ours, idle_fluid))
for stream, where in ((0, "memory"), (1, "streaming")):
    rtf = lambda name: runs[name]["items_per_second"] / 44100
    rows.append(("60 s song, real-time factor (higher is better), %s" % where,
                 rtf("BM_OursSong/stream:%d/iterations:2" % stream), rtf("BM_FluidSong/iterations:2")))
for key, label in (("ours", "44100-frame stream buffers (a new instrument's)"),
                   ("ours:8192", "8192-frame stream buffers (what tsp pack writes)")):
    if key in memory and "fluid" in memory:
        rows.append(("peak MB, 256 held notes, ours streaming with %s" % label, float(memory[key]), float(memory["fluid"])))
print("| what | ours | FluidSynth | ratio |")
print("|---|---|---|---|")
for what, ours, fluid in rows:
    print("| %s | %.3g | %.3g | %.2f |" % (what, ours, fluid, ours / fluid))
PY
