#!/usr/bin/env bash
# ./test.sh --package: builds the Debian package (./package.sh), installs it on this
# machine as a user does, and checks what the user gets:
#   - tsp --version and the manual page;
#   - the installed VST3, VST2 and LV2 plug-ins loaded by `tsp plugin-info` from
#     the system's plug-in folders: 93 parameters, 16 stereo outputs, the demo
#     loaded with no folder chosen, and demo.mid played through each into a WAV
#     file that is the same, byte for byte, as the one the build tree's plug-in
#     of the same format makes;
#   - the installed app, started by its command name on a virtual display, finds
#     the demo;
#   - dpkg -r leaves nothing behind in /usr, /etc and /opt, nor in dpkg's records.
# It refuses to run where the package is installed already (it would remove it).
set -euo pipefail
TSP_ROOT=$(cd "$(dirname "$0")/.." && pwd)
source "$TSP_ROOT/scripts/setup.sh"

fail() { echo "FAILED: $*" >&2; exit 1; }
if dpkg-query -W -f='${Status}' tspwin 2> /dev/null | grep -q installed; then
    fail "tspwin is installed on this machine: remove it (dpkg -P tspwin) before testing the package"
fi

started=$SECONDS
"$TSP_ROOT/package.sh"
echo "Package built: $((SECONDS - started)) s"
started=$SECONDS
version=$(tsp_version)
deb=$TSP_ROOT/dist/tspwin_${version}_amd64.deb
build=$TSP_ROOT/build
work=$(mktemp -d)
installed=false
cleanup() {
    if $installed; then dpkg -P tspwin > /dev/null 2>&1 || true; fi
    rm -rf "$work"
}
trap cleanup EXIT

# Each plug-in run has a home of its own: no remembered folder, no settings from elsewhere.
fresh_home() {
    local home
    home=$(mktemp -d "$work/home.XXXX")
    echo "$home"
}

check_report() {
    local what=$1 report=$2
    # 93 of ours; VST3 and LV2 hosts also see the wrapper's bypass parameter.
    local count bypass
    count=$(sed -n 's/^Parameters: \([0-9]*\) .*/\1/p' "$report")
    bypass=$(grep -c '^ *[0-9]*  Bypass' "$report" || true)
    [ "$((count - bypass))" = 93 ] || fail "$what: $count parameters, $bypass of them the bypass"
    [ "$(grep -c '^  Output \([1-9]\|1[0-6]\): 2 channel(s)$' "$report")" = 16 ] \
        || [ "$(grep -c '^  Output \([1-9]\|1[0-6]\) [LR]: 1 channel(s)$' "$report")" = 32 ] \
        || fail "$what: not 16 stereo outputs"
    grep -q '^Instrument: .*Demo' "$report" || fail "$what: the demo was not loaded"
}

# The build tree's plug-ins, each with the demo where it looks, render first: once
# the package is installed, JUCE's LV2 hosting prefers the installed bundle (same URI).
tree=$work/tree
mkdir -p "$tree/TSPWin.instruments"
cp -r "$build/TSPWin.vst3" "$build/TSPWin.lv2" "$build/TSPWin.so" "$tree/"
cp "$build/demo/Demo.tse" "$tree/TSPWin.instruments/"
mkdir -p "$tree/TSPWin.lv2/TSPWin.instruments"
cp "$build/demo/Demo.tse" "$tree/TSPWin.lv2/TSPWin.instruments/"
for plugin in TSPWin.vst3 TSPWin.so TSPWin.lv2; do
    HOME=$(fresh_home) XDG_CONFIG_HOME= "$build/tsp" plugin-info "$tree/$plugin" --midi "$build/demo/demo.mid" \
        --seconds 8 --out "$work/tree-$plugin.wav" > "$work/tree-$plugin.txt" \
        || { cat "$work/tree-$plugin.txt"; fail "the build tree's $plugin"; }
done

# Install as a user does; refuse to remove any other package on the way.
find /usr /etc /opt -xdev 2> /dev/null | sort > "$work/before.txt"
installed=true
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends --no-remove "$deb" > "$work/apt.log" 2>&1 \
    || { cat "$work/apt.log"; fail "apt-get could not install $deb"; }
echo "Installed $deb"

[ "$(tsp --version)" = "tsp $version" ] || fail "tsp --version says \"$(tsp --version)\""
[ "$(command -v tsp)" = /usr/bin/tsp ] || fail "tsp on the path is $(command -v tsp)"
MANWIDTH=200 man -P cat tsp > "$work/man.txt" 2> /dev/null || fail "man tsp finds no manual page"
grep -q 'tsp *plugin-info *PATH' "$work/man.txt" || fail "man tsp does not show the usage"
grep -q "TSPWin $version" "$work/man.txt" || fail "man tsp does not name the version"

# Each plug-in, and the demo it must load through its own TSPWin.instruments link.
for pair in /usr/lib/vst3/TSPWin.vst3:/usr/lib/vst3/TSPWin.instruments /usr/lib/vst/TSPWin.so:/usr/lib/vst/TSPWin.instruments \
    /usr/lib/lv2/TSPWin.lv2:/usr/lib/lv2/TSPWin.lv2/TSPWin.instruments; do
    plugin=${pair%%:*}
    name=$(basename "$plugin")
    HOME=$(fresh_home) XDG_CONFIG_HOME= tsp plugin-info "$plugin" --midi "$build/demo/demo.mid" --seconds 8 \
        --out "$work/installed-$name.wav" > "$work/installed-$name.txt" \
        || { cat "$work/installed-$name.txt"; fail "the installed $plugin"; }
    sed -n '1,2p;/^Instrument/p' "$work/installed-$name.txt"
    check_report "$plugin" "$work/installed-$name.txt"
    grep -q "^Instrument: ${pair#*:}/Demo.tse" "$work/installed-$name.txt" \
        || fail "$plugin did not load the demo from ${pair#*:}"
    cmp "$work/installed-$name.wav" "$work/tree-$name.wav" || fail "$plugin renders demo.mid differently from the build tree's"
done
echo "The installed VST3, VST2 and LV2 plug-ins: 93 parameters, the demo loaded, demo.mid rendered as by the build tree"

# The app, started by its command name on a virtual display with no sound card:
# once it has listed the demo it remembers the folder it found it in.
home=$(fresh_home)
printf 'pcm.!default { type null }\n' > "$work/asound.conf"
HOME=$home XDG_CONFIG_HOME= ALSA_CONFIG_PATH=$work/asound.conf \
    timeout 60 xvfb-run -a -s '-screen 0 1280x800x24' bash -c '
        tspwin > "$0/app.log" 2>&1 &
        app=$!
        for i in $(seq 1 40); do
            sleep 0.5
            kill -0 $app 2> /dev/null || { echo "the app ended" >> "$0/app.log"; exit 1; }
            grep -aq "/usr/lib/tspwin/TSPWin.instruments" "$HOME/.config/Tolvane Sampler Player/pluginsettings.dat" \
                2> /dev/null && break
        done
        sleep 1
        kill -0 $app 2> /dev/null || { echo "the app ended" >> "$0/app.log"; exit 1; }
        kill $app
        wait $app 2> /dev/null || true' "$work" || { cat "$work/app.log"; fail "the installed app"; }
grep -aq "/usr/lib/tspwin/TSPWin.instruments" "$home/.config/Tolvane Sampler Player/pluginsettings.dat" 2> /dev/null \
    || { cat "$work/app.log"; fail "the installed app (tspwin) did not find the demo"; }
echo "The installed app (tspwin) started and found the demo"

dpkg -r tspwin > /dev/null
installed=false
find /usr /etc /opt -xdev 2> /dev/null | sort > "$work/after.txt"
if ! diff "$work/before.txt" "$work/after.txt" > "$work/left.txt"; then
    cat "$work/left.txt"
    fail "removing the package left the file system changed"
fi
dpkg-query -W tspwin > /dev/null 2>&1 && fail "dpkg -r left tspwin known to dpkg"
echo "Removed: nothing left behind"
echo "Package tests: $((SECONDS - started)) s"
echo "Package: all checks passed"
