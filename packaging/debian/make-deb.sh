#!/usr/bin/env bash
# ./package.sh: the Debian package dist/tspwin_<version>_amd64.deb, from the Release
# build in build/, then lintian on it (an error fails the run).
#
# Where it puts things: the plug-ins where Debian's plug-in packages put theirs
# (VST3 in /usr/lib/vst3, VST2 in /usr/lib/vst, LV2 in /usr/lib/lv2), the app in
# /usr/lib/tspwin with the command `tspwin` linked to it, `tsp` in /usr/bin. The
# demo instrument lives once, in /usr/share/tspwin/instruments; each plug-in and
# the app reach it through a `TSPWin.instruments` link where they look by default
# (beside the VST3 bundle, the VST2 module and the app, inside the LV2 bundle).
set -euo pipefail
TSP_ROOT=$(cd "$(dirname "$0")/../.." && pwd)
source "$TSP_ROOT/scripts/setup.sh"
here=$TSP_ROOT/packaging/debian

tsp_install_packages "${TSP_PACKAGING_PACKAGES[@]}"
tsp_build build Release
build=$TSP_ROOT/build
version=$(tsp_version)
[ -n "$version" ] || { echo "no version in CMakeLists.txt" >&2; exit 1; }
"$TSP_ROOT/resources/demo/make-demo.sh" "$build/demo" > /dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
umask 022
root=$work/tspwin
share=usr/share/tspwin/instruments

install -d "$root/usr/lib/vst3" "$root/usr/lib/vst" "$root/usr/lib/lv2" "$root/usr/lib/tspwin" "$root/usr/bin" \
    "$root/$share" "$root/usr/share/applications" "$root/usr/share/icons/hicolor/scalable/apps" \
    "$root/usr/share/man/man1" "$root/usr/share/doc/tspwin"
cp -r "$build/TSPWin.vst3" "$root/usr/lib/vst3/TSPWin.vst3"
install -m 644 "$build/TSPWin.so" "$root/usr/lib/vst/TSPWin.so"
cp -r "$build/TSPWin.lv2" "$root/usr/lib/lv2/TSPWin.lv2"
install -m 755 "$build/TSPWin" "$root/usr/lib/tspwin/TSPWin"
install -m 755 "$build/tsp" "$root/usr/bin/tsp"
ln -s ../lib/tspwin/TSPWin "$root/usr/bin/tspwin"
install -m 644 "$build/demo/Demo.tse" "$root/$share/Demo.tse"
# Relative links, so that the tree works wherever it is unpacked.
ln -s ../../share/tspwin/instruments "$root/usr/lib/vst3/TSPWin.instruments"
ln -s ../../share/tspwin/instruments "$root/usr/lib/vst/TSPWin.instruments"
ln -s ../../../share/tspwin/instruments "$root/usr/lib/lv2/TSPWin.lv2/TSPWin.instruments"
ln -s ../../share/tspwin/instruments "$root/usr/lib/tspwin/TSPWin.instruments"
install -m 644 "$here/tspwin.desktop" "$root/usr/share/applications/tspwin.desktop"
install -m 644 "$here/tspwin.svg" "$root/usr/share/icons/hicolor/scalable/apps/tspwin.svg"

# The manual page of tsp is made from `tsp --help` (and `tsp --version`), so it says
# what the installed tool says.
help2man --no-info --section=1 --source="TSPWin $version" \
    --name="build, inspect and play instruments of the Tolvane Sampler Player" \
    --output="$work/tsp.1" "$build/tsp"
gzip -9n < "$work/tsp.1" > "$root/usr/share/man/man1/tsp.1.gz"
gzip -9n < "$here/tspwin.1" > "$root/usr/share/man/man1/tspwin.1.gz"

# The licence, and this version's entry of CHANGELOG.md as the package's changelog.
install -m 644 "$here/copyright" "$root/usr/share/doc/tspwin/copyright"
date=$(date -R -u -d "@$(git -C "$TSP_ROOT" log -1 --format=%ct 2> /dev/null || date +%s)")
python3 - "$TSP_ROOT/CHANGELOG.md" "$version" "$date" > "$work/changelog" << 'EOF'
import sys, textwrap
path, version, date = sys.argv[1:]
entries, current, inside = [], None, False
for line in open(path, encoding="utf-8"):
    line = line.rstrip("\n")
    if line.startswith("## "):
        inside = line[3:].split()[0] == version
        continue
    if not inside:
        continue
    if line.startswith("- "):
        current = [line[2:].strip()]
        entries.append(current)
    elif line.startswith("  ") and current is not None:
        current.append(line.strip())
    else:
        current = None
if not entries:
    sys.exit(f"CHANGELOG.md has no entries for {version}")
print(f"tspwin ({version}) unstable; urgency=medium\n")
for entry in entries:
    print(textwrap.fill(" ".join(entry).replace("`", ""), width=78, initial_indent="  * ", subsequent_indent="    "))
print(f"\n -- TARNOVELUX <packages@tarnovelux.example>  {date}")
EOF
gzip -9n < "$work/changelog" > "$root/usr/share/doc/tspwin/changelog.gz"

# Plug-ins and programs without their symbol tables (lintian asks for that; the
# dynamic symbols that hosts and the tool use stay).
binaries=("$root/usr/lib/vst3/TSPWin.vst3/Contents/x86_64-linux/TSPWin.so" "$root/usr/lib/vst/TSPWin.so"
    "$root/usr/lib/lv2/TSPWin.lv2/libTSPWin.so" "$root/usr/lib/tspwin/TSPWin" "$root/usr/bin/tsp")
for binary in "${binaries[@]}"; do
    [ -f "$binary" ] || { echo "missing from the build: $binary" >&2; exit 1; }
    strip --strip-unneeded --remove-section=.comment --remove-section=.note "$binary"
done
find "$root" -type d -exec chmod 755 {} +
find "$root" -type f -name '*.so' -exec chmod 644 {} +

# The libraries they need, as Debian's own tool finds them (it wants a
# debian/control of some source package to stand in).
mkdir -p "$work/shlibs/debian"
printf 'Source: tspwin\n\nPackage: tspwin\nArchitecture: amd64\n' > "$work/shlibs/debian/control"
depends=$(cd "$work/shlibs" && dpkg-shlibdeps -O "${binaries[@]/#/-e}" 2> "$work/shlibdeps.log" | sed -n 's/^shlibs:Depends=//p') \
    || { cat "$work/shlibdeps.log" >&2; exit 1; }
[ -n "$depends" ] || { echo "dpkg-shlibdeps found no dependencies" >&2; cat "$work/shlibdeps.log" >&2; exit 1; }

mkdir -p "$root/DEBIAN"
(cd "$root" && find usr -type f -printf '%P\n' | sort | sed 's|^|usr/|' | xargs md5sum > DEBIAN/md5sums)
cat > "$root/DEBIAN/control" << EOF
Package: tspwin
Version: $version
Architecture: amd64
Maintainer: TARNOVELUX <packages@tarnovelux.example>
Installed-Size: $(du -sk --apparent-size "$root/usr" | cut -f1)
Depends: $depends
Conflicts: task-spooler
Section: sound
Priority: optional
Homepage: https://tarnovelux.example
Description: sample-player instrument plug-in (VST3, VST2, LV2) and program
 The Tolvane Sampler Player plays sampled instruments (.tse files) with their
 own panels: as a VST3, VST2 or LV2 plug-in in a music program, or as a
 program of its own (tspwin). A demo instrument is installed and plays at
 once in every format.
 .
 The command-line tool tsp builds instruments from SFZ files and their
 samples, shows what an instrument holds, plays MIDI files through it into
 WAV files, draws its panel, and loads the plug-ins the way a host does.
 It takes the name of task-spooler's tsp, hence the conflict.
EOF

dist=$TSP_ROOT/dist
mkdir -p "$dist"
deb=$dist/tspwin_${version}_amd64.deb
dpkg-deb --root-owner-group -Zxz --build "$root" "$deb.tmp" > /dev/null
mv "$deb.tmp" "$deb"
echo "Debian package: $deb ($(du -k "$deb" | cut -f1) KiB, $(dpkg-deb -f "$deb" Installed-Size) KiB installed)"

# lintian: an error fails the package; the warnings it gives are shown.
status=0
lintian --fail-on error --tag-display-limit 0 "$deb" > "$work/lintian.log" 2>&1 || status=$?
grep -v 'running with root privileges' "$work/lintian.log" || true
[ "$status" = 0 ] || { echo "lintian found errors in $deb" >&2; exit 1; }
