#!/usr/bin/env bash
# Renders the desktop dialog after a real rip of the bundled example to docs/screenshot.png, and
# the window made larger with the address column and a search hit to docs/screenshot-listing.png,
# or with --graph its graph window to docs/graph_window.png, with Qt's offscreen platform (no
# display needed).
#   tests/dialog/qt/screenshot.sh [OUTPUT.png [LISTING.png]]
#   tests/dialog/qt/screenshot.sh --graph [OUTPUT.png]
set -euo pipefail
cd "$(dirname "$0")/../../.."
build=${ZENTRIK_BUILD_DIR:-build}
if [ "${1:-}" = --graph ]; then
  out=${2:-docs/graph_window.png}
  cmake --build "$build" --target zentrik_graph_screenshot >&2
  mkdir -p "$(dirname "$out")"
  QT_QPA_PLATFORM=offscreen "$build/tests/dialog/qt/zentrik_graph_screenshot" "$out"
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
