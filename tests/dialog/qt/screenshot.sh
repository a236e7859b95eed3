#!/usr/bin/env bash
# Renders the desktop dialog after a real rip of the bundled example to docs/screenshot.png, and
# the window made larger with the address column and a search hit to docs/screenshot-listing.png,
# or with --graph its graph window after Fit to docs/graph_window.png and the graph window beside
# the dialog to docs/graph_beside.png, with Qt's offscreen platform (no display needed).
#   tests/dialog/qt/screenshot.sh [OUTPUT.png [LISTING.png]]
#   tests/dialog/qt/screenshot.sh --graph [OUTPUT.png [BESIDE.png]]
set -euo pipefail
cd "$(dirname "$0")/../../.."
build=${ZENTRIK_BUILD_DIR:-build}
if [ "${1:-}" = --graph ]; then
  out=${2:-docs/graph_window.png}
  beside=${3:-docs/graph_beside.png}
  cmake --build "$build" --target zentrik_graph_screenshot >&2
  mkdir -p "$(dirname "$out")" "$(dirname "$beside")"
  # A screen wide enough for the dialog and the graph window side by side.
  screen=$(mktemp --suffix=.json)
  trap 'rm -f "$screen"' EXIT
  echo '{"screens": [{"name": "wide", "x": 0, "y": 0, "width": 2000, "height": 820, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]}' >"$screen"
  QT_QPA_PLATFORM="offscreen:configfile=$screen" "$build/tests/dialog/qt/zentrik_graph_screenshot" "$out" "$beside"
  echo "$out"
  echo "$beside"
  exit 0
fi
out=${1:-docs/screenshot.png}
listing=${2:-docs/screenshot-listing.png}
cmake --build "$build" --target zentrik_screenshot >&2
mkdir -p "$(dirname "$out")"
mkdir -p "$(dirname "$listing")"
QT_QPA_PLATFORM=offscreen "$build/tests/dialog/qt/zentrik_screenshot" "$out" "$listing"
echo "$out"
echo "$listing"
