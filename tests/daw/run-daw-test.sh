#!/usr/bin/env bash
# The plug-in in Debian's Ardour 7 on a virtual display (see daw_test.py):
#   tests/daw/run-daw-test.sh [--build FOLDER] [--formats vst3,vst2,lv2] [--cycles N] [--work FOLDER]
# FOLDER holds the built TSPWin.vst3, TSPWin.so, TSPWin.lv2 and tsp (default: build/).
set -euo pipefail
exec python3 "$(cd "$(dirname "$0")" && pwd)/daw_test.py" "$@"
