#!/usr/bin/env bash
# Builds the demo instrument into OUT (default build/demo): synthesises its
# samples with sox, packs demo.sfz with tsp and renders demo.mid through it.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
out=${1:-$root/build/demo}
tsp=${TSP:-$root/build/tsp}

mkdir -p "$out/samples"
cp "$here/demo.sfz" "$here/demo.mid" "$out/"
for note in C3 C4 C5; do
    lower=$(echo "$note" | tr 'A-Z' 'a-z')
    sox -q -n -r 44100 -b 16 -c 2 "$out/samples/pluck-$lower.wav" synth 2.5 pluck "$note" fade 0 2.5 2 norm -3
done
"$tsp" pack "$out/demo.sfz" "$out/Demo.tse" --embed --name "Demo Plucks" --vendor "Fenwarth"
"$tsp" render "$out/Demo.tse" "$out/demo.wav" --midi "$out/demo.mid"
