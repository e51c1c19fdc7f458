#!/usr/bin/env bash
# Build the plug-in (Release), install it for this user with the demo instrument,
# and play the demo through the installed plug-in the way a host does.
set -euo pipefail
TSP_ROOT=$(cd "$(dirname "$0")" && pwd)
source "$TSP_ROOT/scripts/setup.sh"

tsp_install_packages
tsp_build build Release

# The demo instrument (samples made with sox, packed from SFZ), then the plug-ins
# installed for this user with the demo in each format's instrument folder:
# beside the VST3 bundle and the VST2 module, inside the LV2 bundle (LV2 hosts
# take a folder beside the bundles for a broken bundle; an older install's
# ~/.lv2/TSPWin.instruments moves there). See scripts/install-user.sh.
"$TSP_ROOT/resources/demo/make-demo.sh" "$TSP_ROOT/build/demo"
echo
"$TSP_ROOT/scripts/install-user.sh" "$TSP_ROOT/build"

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
