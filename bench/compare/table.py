#!/usr/bin/env python3
"""Prints bench/compare.sh's table from the results of its runs.

usage: table.py FOLDER RUNS   (FOLDER holds results<k>.json and memory<k>.txt, k = 1..RUNS)

One run: each row's figures and their ratio. More: each figure's median over
the runs, and the ratio's median and spread (lowest to highest); the ratios
are taken within each run, never across runs.
"""
import json
import statistics
import sys
from pathlib import Path

# The interpolators compared: ours (bench_compare's interp argument), the
# FluidSynth method it is set beside, and the row's name. A new mode is one
# more line here and its value in BM_OursHeld's interpolator list.
MODES = (
    (2, 2, "default (ours optimal 2x, FluidSynth 4-point)"),
    (0, 0, "linear"),
    (3, 2, "ours sinc, FluidSynth 4-point"),
)
VOICES = (16, 256)


def rows_of(results, memory_file):
    benchmarks = json.load(open(results))["benchmarks"]
    failed = sorted({"%s: %s" % (b["run_name"], b.get("error_message", "failed"))
                     for b in benchmarks if b.get("error_occurred")})
    if failed:
        sys.exit("bench_compare reported errors, so no ratio is printed:\n  " + "\n  ".join(failed))
    runs = {b["run_name"]: b for b in benchmarks if b.get("aggregate_name") == "median"}
    memory = dict(line.split() for line in open(memory_file))

    def ns(name):   # nanoseconds per item, from the median's items per second
        return 1e9 / runs[name]["items_per_second"]

    rows = []
    for ours_interp, fluid_interp, label in MODES:
        for voices in VOICES:
            fluid = ns("BM_FluidHeld/interp:%d/voices:%d" % (fluid_interp, voices))
            for stream, where in ((0, "memory"), (1, "streaming")):
                ours = ns("BM_OursHeld/interp:%d/voices:%d/stream:%d" % (ours_interp, voices, stream))
                rows.append(("ns per voice-sample, %s, %d voices, %s" % (label, voices, where), ours, fluid))
    rows.append(("idle 256-voice instrument, ms CPU per rendered second",
                 ns("BM_OursIdle") * 44100 / 1e6, ns("BM_FluidIdle") * 44100 / 1e6))
    for stream, where in ((0, "memory"), (1, "streaming")):
        def rtf(name):
            return runs[name]["items_per_second"] / 44100
        rows.append(("60 s song, real-time factor (higher is better), %s" % where,
                     rtf("BM_OursSong/stream:%d/iterations:2" % stream), rtf("BM_FluidSong/iterations:2")))
    for key, label in (("ours", "44100-frame stream buffers (a new instrument's)"),
                       ("ours:8192", "8192-frame stream buffers (what tsp pack writes)")):
        if key in memory and "fluid" in memory:
            rows.append(("peak MB, 256 held notes, ours streaming with %s" % label,
                         float(memory[key]), float(memory["fluid"])))
    return rows


def streamed_rows(rows):
    """Our streaming figure over our memory figure, for each mode and voice count."""
    figures = dict((what, ours) for what, ours, _ in rows)
    out = []
    for what, ours, _ in rows:
        if what.endswith(", streaming") and what.startswith("ns per voice-sample"):
            memory = figures[what[:-len("streaming")] + "memory"]
            out.append((what[len("ns per voice-sample, "):-len(", streaming")], ours / memory))
    return out


def main():
    folder, count = Path(sys.argv[1]), int(sys.argv[2])
    every = [rows_of(folder / ("results%d.json" % k), folder / ("memory%d.txt" % k)) for k in range(1, count + 1)]
    if count == 1:
        print("| what | ours | FluidSynth | ratio |")
        print("|---|---|---|---|")
        for what, ours, fluid in every[0]:
            print("| %s | %.3g | %.3g | %.2f |" % (what, ours, fluid, ours / fluid))
        print()
        print("| ours, streaming ÷ memory, per voice-sample | ratio |")
        print("|---|---|")
        for what, ratio in streamed_rows(every[0]):
            print("| %s | %.2f |" % (what, ratio))
        return
    print("| what (%d runs) | ours, median | FluidSynth, median | ratio, median | ratio, spread |" % count)
    print("|---|---|---|---|---|")
    # A row missing from a run (a memory figure that failed) counts in the runs that have it.
    names = [what for what, _, _ in every[0]]
    for what in names:
        found = [(ours, fluid) for rows in every for name, ours, fluid in rows if name == what]
        ratios = [ours / fluid for ours, fluid in found]
        print("| %s | %.3g | %.3g | %.2f | %.2f–%.2f |" % (
            what, statistics.median(o for o, _ in found), statistics.median(f for _, f in found),
            statistics.median(ratios), min(ratios), max(ratios)))

    print()
    print("| ours, streaming ÷ memory, per voice-sample (%d runs) | ratio, median | ratio, spread |" % count)
    print("|---|---|---|")
    streamed = [dict(streamed_rows(rows)) for rows in every]
    for what in streamed[0]:
        ratios = [run[what] for run in streamed if what in run]
        print("| %s | %.2f | %.2f–%.2f |" % (what, statistics.median(ratios), min(ratios), max(ratios)))


if __name__ == "__main__":
    main()
