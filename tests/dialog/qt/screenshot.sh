#!/usr/bin/env bash
# Renders the desktop dialog after a real rip of the bundled example to docs/screenshot.png,
# with Qt's offscreen platform (no display needed).
#   tests/dialog/qt/screenshot.sh [OUTPUT.png]
set -euo pipefail
cd "$(dirname "$0")/../../.."
build=${ZENTRIK_BUILD_DIR:-build}
out=${1:-docs/screenshot.png}
cmake --build "$build" --target zentrik_screenshot >&2
mkdir -p "$(dirname "$out")"
QT_QPA_PLATFORM=offscreen "$build/tests/dialog/qt/zentrik_screenshot" "$out"
echo "$out"
