#!/usr/bin/env bash
# Renders the desktop dialog after a real rip of the bundled example to docs/screenshot.png,
# or with --graph its graph window to docs/graph_window.png, with Qt's offscreen platform (no
# display needed).
#   tests/dialog/qt/screenshot.sh [--graph] [OUTPUT.png]
set -euo pipefail
cd "$(dirname "$0")/../../.."
build=${ZENTRIK_BUILD_DIR:-build}
program=zentrik_screenshot
default=docs/screenshot.png
if [ "${1:-}" = --graph ]; then
  program=zentrik_graph_screenshot
  default=docs/graph_window.png
  shift
fi
out=${1:-$default}
cmake --build "$build" --target "$program" >&2
mkdir -p "$(dirname "$out")"
QT_QPA_PLATFORM=offscreen "$build/tests/dialog/qt/$program" "$out"
echo "$out"
