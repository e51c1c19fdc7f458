#!/usr/bin/env bash
# Fails when a room includes a header of a room it must not know. The product's
# rooms depend one way: plugin/ and gui/ on engine/, engine/ on instrument/ and
# resources/; the stored model in instrument/ knows no voice, effect or queue.
# plugin/ builds the editor of gui/, which sees the processor only through the
# interface it declares itself (gui/CEditorModel.h).
set -euo pipefail
cd "$(dirname "$0")/.."

status=0
# room: the rooms whose headers it must not include
for rule in "instrument:engine|plugin|gui" "engine:plugin|gui" "gui:plugin"; do
    room=${rule%%:*}
    forbidden=${rule#*:}
    if hits=$(git grep -nE "^[[:space:]]*#[[:space:]]*include[[:space:]]*\"($forbidden)/" -- "$room/"); then
        echo "$room/ includes headers it must not know:" >&2
        echo "$hits" >&2
        status=1
    fi
done
exit $status
