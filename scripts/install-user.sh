#!/usr/bin/env bash
# Installs the built plug-ins for this user, with the demo instrument in each
# format's default instrument folder:
#   ~/.vst3/TSPWin.vst3, instruments in ~/.vst3/TSPWin.instruments/
#   ~/.vst/TSPWin.so,    instruments in ~/.vst/TSPWin.instruments/
#   ~/.lv2/TSPWin.lv2,   instruments in ~/.lv2/TSPWin.lv2/TSPWin.instruments/
# LV2 hosts take every folder in ~/.lv2 for a bundle and complain about one
# without a manifest, so LV2 instruments live inside the bundle. An older install
# kept them in ~/.lv2/TSPWin.instruments: its files move into the bundle, and
# the folder goes once it is empty. Reinstalling keeps every instrument folder
# and what the user put there.
#
# usage: install-user.sh BUILD_FOLDER [DEMO.tse]   (default BUILD_FOLDER/demo/Demo.tse)
set -euo pipefail
build=${1:?usage: install-user.sh BUILD_FOLDER [DEMO.tse]}
demo=${2:-$build/demo/Demo.tse}
for made in "$build/TSPWin.vst3" "$build/TSPWin.so" "$build/TSPWin.lv2" "$demo"; do
    [ -e "$made" ] || { echo "install-user.sh: $made does not exist (build first)" >&2; exit 1; }
done

# Moves every file below FROM to the same place below TO. A file whose name is
# taken there by a different file arrives under a free name ("x (2).tse"); one
# identical to what is there is not needed twice. Empty folders are removed.
move_files() {
    local from=$1 to=$2 file relative target base extension n
    while IFS= read -r -d '' file; do
        relative=${file#"$from"/}
        target=$to/$relative
        mkdir -p "$(dirname "$target")"
        if [ -e "$target" ]; then
            if cmp -s "$file" "$target"; then
                rm -f "$file"
                continue
            fi
            base=${target%.*}
            extension=${target##*.}
            [ "$base" = "$target" ] && extension="" || extension=".$extension"
            n=2
            while [ -e "$base ($n)$extension" ]; do n=$((n + 1)); done
            target="$base ($n)$extension"
        fi
        mv -n "$file" "$target"
    done < <(find "$from" -type f -print0)
    find "$from" -depth -type d -empty -delete
}

mkdir -p "$HOME/.vst3" "$HOME/.vst" "$HOME/.lv2"
rm -rf "$HOME/.vst3/TSPWin.vst3"
cp -r "$build/TSPWin.vst3" "$HOME/.vst3/TSPWin.vst3"
cp "$build/TSPWin.so" "$HOME/.vst/TSPWin.so"

# The LV2 bundle is replaced around its instrument folder, which stays as it is.
bundle=$HOME/.lv2/TSPWin.lv2
mkdir -p "$bundle"
find "$bundle" -mindepth 1 -maxdepth 1 ! -name TSPWin.instruments -exec rm -rf {} +
cp -r "$build/TSPWin.lv2/." "$bundle/"
mkdir -p "$bundle/TSPWin.instruments"
old=$HOME/.lv2/TSPWin.instruments
if [ -d "$old" ] && [ ! -L "$old" ]; then
    move_files "$old" "$bundle/TSPWin.instruments"
    if [ -d "$old" ]; then
        echo "install-user.sh: $old still holds files that could not be moved; LV2 hosts will complain about it" >&2
    else
        echo "Moved the instruments of $old into $bundle/TSPWin.instruments"
    fi
fi
echo "Installed $HOME/.vst3/TSPWin.vst3, $HOME/.vst/TSPWin.so and $bundle"

for folder in "$HOME/.vst3/TSPWin.instruments" "$HOME/.vst/TSPWin.instruments" "$bundle/TSPWin.instruments"; do
    mkdir -p "$folder"
    cp "$demo" "$folder/Demo.tse"
done
echo "Demo instrument: $HOME/.vst3/TSPWin.instruments/Demo.tse, $HOME/.vst/TSPWin.instruments/Demo.tse and $bundle/TSPWin.instruments/Demo.tse"
