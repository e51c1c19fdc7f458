#!/usr/bin/env bash
# Draws the README's pictures of the player panel and the plug-in window (build first):
#   docs/pictures/default-panel.png  the demo's sounds packed without a face of
#                                    their own: the default layout and background
#   docs/pictures/demo-panel.png     the demo instrument with its own panel
#   docs/pictures/hosted-editor.png  the built VST3 bundle's window in a host, the
#                                    demo loaded (tsp plugin-info --editor-png, on
#                                    a virtual display)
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

# The bundle with the demo in the instrument folder beside it, and a home of its
# own, so that this user's settings do not choose another folder.
mkdir -p "$work/host/TSPWin.instruments" "$work/home"
cp -r "$root/build/TSPWin.vst3" "$work/host/"
cp "$work/Demo.tse" "$work/host/TSPWin.instruments/"
HOME="$work/home" xvfb-run -a -s "-screen 0 1280x800x24" \
    "$tsp" plugin-info "$work/host/TSPWin.vst3" --seconds 0 --editor-png "$out/hosted-editor.png" |
    grep -E '^(Instrument|Editor):'
