#!/usr/bin/env bash
# Renders the UI kit's windows (about box, list editor, framed panel, import summary, progress
# dialog, model acknowledgments) with the application theme under a virtual display.
# Usage: scripts/ui-kit-screenshots.sh [output folder]   (default: build/screenshots/ui-kit)
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:-build/screenshots/ui-kit}
bash scripts/setup.sh
[ -f build/build.ninja ] || cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build --target ui_kit_screenshots
export XDG_RUNTIME_DIR=${XDG_RUNTIME_DIR:-$(mktemp -d)}
QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1280x1024x24" build/bin/ui_kit_screenshots "$out"
