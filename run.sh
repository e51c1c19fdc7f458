#!/usr/bin/env bash
# Build the plug-in (Release), install it for this user and show what a host sees.
set -euo pipefail
TSP_ROOT=$(cd "$(dirname "$0")" && pwd)
source "$TSP_ROOT/scripts/setup.sh"

tsp_install_packages
tsp_build build Release

# Install into the user's plug-in folders.
mkdir -p "$HOME/.vst3" "$HOME/.lv2"
rm -rf "$HOME/.vst3/TSPWin.vst3" "$HOME/.lv2/TSPWin.lv2"
cp -r "$TSP_ROOT/build/TSPWin.vst3" "$HOME/.vst3/TSPWin.vst3"
cp -r "$TSP_ROOT/build/TSPWin.lv2" "$HOME/.lv2/TSPWin.lv2"
echo "Installed $HOME/.vst3/TSPWin.vst3 and $HOME/.lv2/TSPWin.lv2"
echo

# The installed binary, loaded through JUCE's VST3 hosting.
"$TSP_ROOT/build/tsp" plugin-info "$HOME/.vst3/TSPWin.vst3"

# The demo instrument: samples made with sox, packed from SFZ, rendered from MIDI,
# and installed where the plug-in looks for instruments.
echo
"$TSP_ROOT/resources/demo/make-demo.sh" "$TSP_ROOT/build/demo"
mkdir -p "$HOME/.vst3/TSPWin.instruments"
cp "$TSP_ROOT/build/demo/Demo.tse" "$HOME/.vst3/TSPWin.instruments/Demo.tse"
echo "Demo instrument: $HOME/.vst3/TSPWin.instruments/Demo.tse; demo render: $TSP_ROOT/build/demo/demo.wav"
