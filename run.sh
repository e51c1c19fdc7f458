#!/usr/bin/env bash
# Build the plug-in (Release), install it for this user with the demo instrument,
# and play the demo through the installed plug-in the way a host does.
set -euo pipefail
TSP_ROOT=$(cd "$(dirname "$0")" && pwd)
source "$TSP_ROOT/scripts/setup.sh"

tsp_install_packages
tsp_build build Release

# Install into the user's plug-in folders: VST3, VST2 (a Linux .so module) and LV2.
mkdir -p "$HOME/.vst3" "$HOME/.vst" "$HOME/.lv2"
rm -rf "$HOME/.vst3/TSPWin.vst3" "$HOME/.lv2/TSPWin.lv2"
cp -r "$TSP_ROOT/build/TSPWin.vst3" "$HOME/.vst3/TSPWin.vst3"
cp "$TSP_ROOT/build/TSPWin.so" "$HOME/.vst/TSPWin.so"
cp -r "$TSP_ROOT/build/TSPWin.lv2" "$HOME/.lv2/TSPWin.lv2"
echo "Installed $HOME/.vst3/TSPWin.vst3, $HOME/.vst/TSPWin.so and $HOME/.lv2/TSPWin.lv2"

# The demo instrument: samples made with sox and packed from SFZ, installed in the
# default instrument folder of each format, beside what the host loads: the VST3
# bundle (~/.vst3/TSPWin.instruments), the VST2 module (~/.vst/TSPWin.instruments)
# and inside the LV2 bundle (~/.lv2/TSPWin.lv2/TSPWin.instruments: LV2 hosts take a
# folder beside the bundles for a broken bundle).
echo
"$TSP_ROOT/resources/demo/make-demo.sh" "$TSP_ROOT/build/demo"
for folder in "$HOME/.vst3/TSPWin.instruments" "$HOME/.vst/TSPWin.instruments" "$HOME/.lv2/TSPWin.lv2/TSPWin.instruments"; do
    mkdir -p "$folder"
    cp "$TSP_ROOT/build/demo/Demo.tse" "$folder/Demo.tse"
done
echo "Demo instrument: $HOME/.vst3/TSPWin.instruments/Demo.tse (and beside the VST2 module, and in the LV2 bundle)"

# The installed VST3 binary through JUCE's VST3 hosting: what a host sees (the demo
# is program 1, loaded as the instance starts; VST3 hosts get a program list only
# when there are two or more), then the demo MIDI file played through it into a
# WAV file.
echo
"$TSP_ROOT/build/tsp" plugin-info "$HOME/.vst3/TSPWin.vst3" \
    --midi "$TSP_ROOT/build/demo/demo.mid" --seconds 8 --out "$TSP_ROOT/build/demo/demo-vst3.wav"

# The VST2 module, as a VST2 host sees it.
echo
"$TSP_ROOT/build/tsp" plugin-info "$HOME/.vst/TSPWin.so" --seconds 0 | sed -n '1,6p;/^Programs/,/^Instrument/p'

# The LV2 bundle, as an LV2 host sees it (the instrument it loaded as it started).
echo
"$TSP_ROOT/build/tsp" plugin-info "$HOME/.lv2/TSPWin.lv2" --seconds 0 | sed -n '1,6p;/^Instrument/p'
