#!/usr/bin/env bash
# Builds the demo instrument into OUT (default build/demo): synthesises its
# samples with sox, packs demo.sfz with tsp, with its own panel (layout.xml and
# the pictures make_demo_images.py drew), and renders demo.mid through it.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
out=${1:-$root/build/demo}
tsp=${TSP:-$root/build/tsp}

mkdir -p "$out/samples"
cp "$here/demo.sfz" "$here/demo.mid" "$out/"
# -R: the same samples on every run, so every build of the demo is the same file.
for note in C3 C4 C5; do
    lower=$(echo "$note" | tr 'A-Z' 'a-z')
    sox -R -q -n -r 44100 -b 16 -c 2 "$out/samples/pluck-$lower.wav" synth 2.5 pluck "$note" fade 0 2.5 2 norm -3
done
# The face; tests/gui/PanelPictureTest.cpp draws the demo's panel with the same values.
"$tsp" pack "$out/demo.sfz" "$out/Demo.tse" --embed --name "Demo Plucks" --vendor "Fenwarth" \
    --layout "$here/layout.xml" --background "$here/background.png" --accent ff1d6f66
"$tsp" render "$out/Demo.tse" "$out/demo.wav" --midi "$out/demo.mid"
