#!/usr/bin/env bash
# Draws the README's pictures of the player panel with `tsp panel` (build first):
#   docs/pictures/default-panel.png  the demo's sounds packed without a face of
#                                    their own: the default layout and background
#   docs/pictures/demo-panel.png     the demo instrument with its own panel
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
tsp=${TSP:-$root/build/tsp}
out=$root/docs/pictures
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

TSP="$tsp" "$root/resources/demo/make-demo.sh" "$work" > /dev/null
"$tsp" pack "$work/demo.sfz" "$work/Plain.tse" --embed --name "Demo Plucks" --vendor "Fenwarth" > /dev/null
# The same typeface on every machine (JUCE looks for fonts only there).
[ -d /usr/share/fonts/truetype/dejavu ] && export JUCE_FONT_PATH=/usr/share/fonts/truetype/dejavu
mkdir -p "$out"
"$tsp" panel "$work/Plain.tse" "$out/default-panel.png"
"$tsp" panel "$work/Demo.tse" "$out/demo-panel.png"
