#!/usr/bin/env bash
# ./test.sh --windows: cross-builds the Windows x64 binaries into build-win/ with
# mingw-w64 and tests them under Wine (a prefix of its own in build-win/wine, no
# display):
#   - the unit tests, less those that need Linux (the filter below says why);
#   - what a host sees of the VST3 bundle and of the VST2 DLL, each with the demo
#     instrument in TSPWin.instruments beside it, through tsp.exe;
#   - the demo MIDI file played through the Windows VST3, against the same file
#     played through the Linux VST3 (build/): same length, difference below -100 dBFS;
#   - the installer (./package.sh --windows) run silently in a fresh prefix, the
#     installed VST3 and VST2 plug-ins loaded and played from where it put them,
#     and its silent uninstall, which leaves nothing but the user's settings.
set -euo pipefail
TSP_ROOT=$(cd "$(dirname "$0")/.." && pwd)
source "$TSP_ROOT/scripts/setup.sh"

win=$TSP_ROOT/build-win
started=$SECONDS
tsp_build_windows
echo "Windows build: $((SECONDS - started)) s"

# The Linux side of the comparison (already built by ./test.sh).
started=$SECONDS
export CCACHE_SLOPPINESS=time_macros
[ -f "$TSP_ROOT/build/build.ninja" ] || cmake -S "$TSP_ROOT" -B "$TSP_ROOT/build" -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build "$TSP_ROOT/build" --target tsp TSPWin_VST3
echo "Linux build for the comparison: $((SECONDS - started)) s"

wine64=/usr/lib/wine/wine64
export WINEPREFIX=$win/wine WINEDEBUG=-all WINEARCH=win64
# No Mono or Gecko installers, no window on a display that might be there.
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
if [ ! -f "$WINEPREFIX/.tsp-ready" ]; then
    started=$SECONDS
    rm -rf "$WINEPREFIX"
    "$wine64" wineboot --init > /dev/null 2>&1
    "$wine64" reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f > /dev/null
    /usr/lib/wine/wineserver -w
    touch "$WINEPREFIX/.tsp-ready"
    echo "Wine prefix: $((SECONDS - started)) s"
fi
settings="$WINEPREFIX/drive_c/users/$(id -un)/AppData/Roaming/Tolvane Sampler Player/pluginsettings.dat"
fail() { echo "FAILED: $*" >&2; exit 1; }
# Windows programs end their lines with CR LF.
run_windows() { "$wine64" "$@" | tr -d '\r'; }

# Unit tests that need Linux, and why:
#   *SoxWave*, InstrumentCommands.InfoSaysWhySamplesAreRefused,
#   InstrumentCommands.ThirtyTwoBitSamplesPackAndSoundWhenHeldAs16Bit
#                                                 run the build machine's sox
#   EffectData.RegeneratingGivesTheSameFiles      runs the build machine's python3
#   BuiltInImages.RegeneratingGivesTheSameFiles   runs the build machine's python3
#   EditorFixture.TheAboutBoxTellsVendorAndVersionsInTheInstrumentsColour
#                                                 opens an alert window, which needs a display (the
#                                                 Wine prefix has none; on Linux the test runs headless
#                                                 only where the box can be built)
#   LibrarySearch.NeverWalksTheFileSystemRoot     reads /etc/passwd (WindowsPaths.SearchesNeverWalkADriveRoot
#                                                 is its Windows form)
#   ModulePath.PluginFileAndInstrumentFolderForEachFormat
#                                                 Linux paths (WindowsPaths.PluginFileAndInstrumentFolderForEachFormat
#                                                 is its Windows form)
#   PackCommand.SamplesWiderThan16BitsKeepTheirPrecisionUnlessToldOtherwise
#                                                 runs the build machine's sox
linux_only="*SoxWave*:EffectData.RegeneratingGivesTheSameFiles:BuiltInImages.RegeneratingGivesTheSameFiles"
linux_only+=":InstrumentCommands.InfoSaysWhySamplesAreRefused"
linux_only+=":InstrumentCommands.ThirtyTwoBitSamplesPackAndSoundWhenHeldAs16Bit"
linux_only+=":EditorFixture.TheAboutBoxTellsVendorAndVersionsInTheInstrumentsColour"
linux_only+=":LibrarySearch.NeverWalksTheFileSystemRoot"
linux_only+=":ModulePath.PluginFileAndInstrumentFolderForEachFormat"
linux_only+=":PackCommand.SamplesWiderThan16BitsKeepTheirPrecisionUnlessToldOtherwise"
started=$SECONDS
rm -f "$settings"
(cd "$win/tests" && "$wine64" tsp_tests.exe --gtest_filter="-$linux_only" --gtest_brief=1)
echo "Unit tests under Wine: $((SECONDS - started)) s"

# Both modules carry the version resource, with the project's version (its texts are UTF-16).
version=$(tsp_version)
for module in TSPWin.dll TSPWin.vst3/Contents/x86_64-win/TSPWin.vst3; do
    strings -el "$win/$module" | tr '\n' '|' \
        | grep -qF "CompanyName|Fenwarth|FileDescription|Tolvane Sampler Player|FileVersion|$version|" \
        || fail "$module has no version resource with version $version"
done

# The demo instrument, built by the Linux tool, and by tsp.exe from the same SFZ
# file and samples: the two instrument files are the same bytes.
demo=$win/demo
rm -rf "$demo"
TSP="$TSP_ROOT/build/tsp" "$TSP_ROOT/resources/demo/make-demo.sh" "$demo" > /dev/null
# Its panel goes in as make-demo.sh gives it, from a copy beside the SFZ file
# (relative paths, so tsp.exe needs no Windows form of a Linux path).
mkdir -p "$demo/face"
cp "$TSP_ROOT"/resources/demo/layout.xml "$TSP_ROOT"/resources/demo/*.png "$demo/face/"
(cd "$demo" && "$wine64" "$win/tsp.exe" pack demo.sfz Demo-win.tse --embed --name "Demo Plucks" --vendor "Fenwarth" \
    --layout face/layout.xml --background face/background.png --accent ff1d6f66 > /dev/null)
cmp "$demo/Demo.tse" "$demo/Demo-win.tse" || fail "tsp.exe packs the demo differently from the Linux tsp"

# Installed as on a Windows machine: the VST3 bundle and the VST2 DLL in one
# folder, and the instruments folder named after them beside them.
install=$win/install
rm -rf "$install"
mkdir -p "$install/TSPWin.instruments"
cp -r "$win/TSPWin.vst3" "$install/TSPWin.vst3"
cp "$win/TSPWin.dll" "$install/TSPWin.dll"
cp "$demo/Demo.tse" "$install/TSPWin.instruments/Demo.tse"

check_report() {
    local what=$1 report=$2
    # 93 of ours; a VST3 host also sees the wrapper's bypass parameter.
    local count bypass
    count=$(sed -n 's/^Parameters: \([0-9]*\) .*/\1/p' "$report")
    bypass=$(grep -c '^ *[0-9]*  Bypass' "$report" || true)
    [ "$((count - bypass))" = 93 ] || fail "$what: $count parameters, $bypass of them the bypass"
    # Sixteen stereo outputs: VST3 buses "Output 1" to "Output 16"; JUCE's VST2 hosting
    # shows the same 32 channels one per bus, "Output 1 L" to "Output 16 R".
    [ "$(grep -c '^  Output \([1-9]\|1[0-6]\): 2 channel(s)$' "$report")" = 16 ] \
        || [ "$(grep -c '^  Output \([1-9]\|1[0-6]\) [LR]: 1 channel(s)$' "$report")" = 32 ] \
        || fail "$what: not 16 stereo outputs"
    grep -q '^Instrument: .*Demo' "$report" || fail "$what: the demo instrument beside the module was not loaded"
}

# The VST3 bundle: what a host sees, and the demo played through it.
rm -f "$settings"
(cd "$win" && run_windows tsp.exe plugin-info 'install\TSPWin.vst3' --midi 'demo\demo.mid' --seconds 8 \
    --out 'demo\demo-win-vst3.wav') > "$demo/vst3-report.txt" || { cat "$demo/vst3-report.txt"; fail "VST3 under Wine"; }
sed -n '1,6p;/^Programs/,/^Rendered/p' "$demo/vst3-report.txt"
check_report "VST3" "$demo/vst3-report.txt"
# The scan stored the folder in the settings file, in the user's application-data
# folder, under the vendor of the instrument it examined last (the demo's).
[ -f "$settings" ] || fail "no settings file at $settings"
grep -aq 'Fenwarth:QVZ7\.instruments.*install\\TSPWin\.instruments' "$settings" \
    || fail "the settings file does not hold the instrument folder"

# The VST2 DLL.
(cd "$win" && run_windows tsp.exe plugin-info 'install\TSPWin.dll' --seconds 0) > "$demo/vst2-report.txt" \
    || { cat "$demo/vst2-report.txt"; fail "VST2 under Wine"; }
sed -n '1,6p;/^Programs/,/^Instrument/p' "$demo/vst2-report.txt"
check_report "VST2" "$demo/vst2-report.txt"

# The same through the Linux VST3, installed the same way, with a home of its own
# (no settings file from elsewhere).
linux=$demo/linux
mkdir -p "$linux/home" "$linux/TSPWin.instruments"
cp -r "$TSP_ROOT/build/TSPWin.vst3" "$linux/TSPWin.vst3"
cp "$demo/Demo.tse" "$linux/TSPWin.instruments/Demo.tse"
HOME=$linux/home XDG_CONFIG_HOME= "$TSP_ROOT/build/tsp" plugin-info "$linux/TSPWin.vst3" --midi "$demo/demo.mid" \
    --seconds 8 --out "$demo/demo-linux-vst3.wav" > "$demo/linux-report.txt"

a=$demo/demo-win-vst3.wav
b=$demo/demo-linux-vst3.wav
[ "$(soxi -s "$a")" = "$(soxi -s "$b")" ] || fail "the renders differ in length: $(soxi -s "$a") and $(soxi -s "$b") samples"
sox -m -v 1 "$a" -v -1 "$b" -b 32 -e floating-point "$demo/difference.wav"
peak=$(sox "$demo/difference.wav" -n stats 2>&1 | sed -n 's/^Pk lev dB *//p' | awk '{ print $1 }')
level=$(sox "$a" -n stats 2>&1 | sed -n 's/^Pk lev dB *//p' | awk '{ print $1 }')
echo "Windows VST3 render: $(soxi -s "$a") samples, peak $level dBFS; difference from the Linux render: peak $peak dBFS"
awk -v p="$peak" 'BEGIN { exit !(p == "-inf" || p < -100) }' || fail "the Windows render differs from the Linux render by $peak dBFS"

# differs_from_linux RENDER: the peak of RENDER less the Linux render, in dBFS, when
# that is -100 dBFS or more (same length required).
differs_from_linux() {
    [ "$(soxi -s "$1")" = "$(soxi -s "$b")" ] || { echo "a length of $(soxi -s "$1") samples"; return 0; }
    sox -m -v 1 "$1" -v -1 "$b" -b 32 -e floating-point "$demo/installed-difference.wav"
    local p
    p=$(sox "$demo/installed-difference.wav" -n stats 2>&1 | sed -n 's/^Pk lev dB *//p' | awk '{ print $1 }')
    awk -v p="$p" 'BEGIN { exit !(p == "-inf" || p < -100) }' || echo "$p dBFS"
}

# The installer, as a user runs it: silently, into a prefix where nothing ran before
# (a copy of a clean prefix made once), then the plug-ins from where it put them.
started=$SECONDS
"$TSP_ROOT/package.sh" --windows
setup=$TSP_ROOT/dist/TSPWin-$version-setup.exe
strings -el "$setup" | tr '\n' '|' | grep -qF "FileVersion|$version|" || fail "the installer's version resource is not $version"
clean=$win/wine-clean
if [ ! -f "$clean/.tsp-ready" ]; then
    rm -rf "$clean"
    WINEPREFIX=$clean "$wine64" wineboot --init > /dev/null 2>&1
    WINEPREFIX=$clean "$wine64" reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f > /dev/null
    WINEPREFIX=$clean /usr/lib/wine/wineserver -w
    touch "$clean/.tsp-ready"
fi
export WINEPREFIX=$win/wine-installed
rm -rf "$WINEPREFIX"
cp -a "$clean" "$WINEPREFIX"
(cd "$WINEPREFIX/drive_c" && find . | sort) > "$demo/prefix-before.txt"
"$wine64" "$setup" /S
/usr/lib/wine/wineserver -w
c=$WINEPREFIX/drive_c
for file in "Program Files/Common Files/VST3/TSPWin.vst3/Contents/x86_64-win/TSPWin.vst3" \
    "Program Files/Common Files/VST3/TSPWin.instruments/Demo.tse" "Program Files/VSTPlugins/TSPWin.dll" \
    "Program Files/VSTPlugins/TSPWin.instruments/Demo.tse" "Program Files/TSPWin/tsp.exe" \
    "Program Files/TSPWin/Uninstall.exe" "Program Files/TSPWin/COPYING.txt"; do
    [ -f "$c/$file" ] || fail "the installer did not install C:/$file"
done
key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\TSPWin'
run_windows reg query "$key" /v DisplayVersion | grep -q "REG_SZ *$version$" || fail "no uninstall entry for version $version"
run_windows reg query "$key" /v QuietUninstallString | grep -qF 'Uninstall.exe" /S' || fail "no silent uninstall entry"

vst3='C:\Program Files\Common Files\VST3\TSPWin.vst3'
vst2='C:\Program Files\VSTPlugins\TSPWin.dll'
tool='C:\Program Files\TSPWin\tsp.exe'
(cd "$demo" && run_windows "$tool" --version) | grep -qx "tsp $version" || fail "the installed tsp.exe does not say version $version"
# Each with no remembered folder: it must find the demo beside itself.
installed_settings="$c/users/$(id -un)/AppData/Roaming/Tolvane Sampler Player/pluginsettings.dat"
for plugin in "$vst3" "$vst2"; do
    name=${plugin##*\\}
    rm -f "$installed_settings"
    (cd "$demo" && run_windows "$tool" plugin-info "$plugin" --midi demo.mid --seconds 8 --out "installed-$name.wav") \
        > "$demo/installed-$name.txt" || { cat "$demo/installed-$name.txt"; fail "the installed $name"; }
    sed -n '1,2p;/^Instrument/p' "$demo/installed-$name.txt"
    check_report "the installed $name" "$demo/installed-$name.txt"
    grep -qF "Instrument: ${plugin%\\*}\\TSPWin.instruments\\Demo.tse" "$demo/installed-$name.txt" \
        || fail "the installed $name did not load the demo beside it"
    difference=$(differs_from_linux "$demo/installed-$name.wav")
    [ -z "$difference" ] || fail "the installed $name renders demo.mid unlike the Linux VST3: $difference"
done
echo "The installed VST3 and VST2 plug-ins: 93 parameters, the demo loaded, demo.mid rendered as on Linux"

# The uninstaller runs from a copy in the user's temporary folder, which Windows
# deletes as it next starts (a Wine restart does the same), leaving the empty folder.
"$wine64" "C:\\Program Files\\TSPWin\\Uninstall.exe" /S
/usr/lib/wine/wineserver -w
"$wine64" wineboot --restart > /dev/null 2>&1
/usr/lib/wine/wineserver -w
run_windows reg query "$key" > /dev/null 2>&1 && fail "the uninstall entry is still there"
# Left behind: only the user's settings (the instrument folders the plug-ins saw).
(cd "$c" && find . | sort) > "$demo/prefix-after.txt"
diff "$demo/prefix-before.txt" "$demo/prefix-after.txt" | grep '^[<>]' \
    | grep -v "^> ./users/[^/]*/AppData/Roaming/Tolvane Sampler Player\(/pluginsettings.dat\)\?$" \
    | grep -v '^> ./users/[^/]*/Temp/~nsu[0-9A-Za-z]*\.tmp$' > "$demo/left.txt" || true
[ ! -s "$demo/left.txt" ] || { cat "$demo/left.txt"; fail "the uninstaller left the prefix changed"; }
echo "Installer: $(du -k "$setup" | cut -f1) KiB; installed, used and removed in $((SECONDS - started)) s"
echo "Windows: all checks passed"
