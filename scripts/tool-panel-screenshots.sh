#!/usr/bin/env bash
# Renders the annotation tool panel (chooser, open list, label selector, brush settings, compact
# form), the label-mappings widget and the image registration widget with the application theme
# under a virtual display.
# Usage: scripts/tool-panel-screenshots.sh [output folder]   (default: build/screenshots/tools)
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:-build/screenshots/tools}
bash scripts/setup.sh
[ -f build/build.ninja ] || cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build --target tool_panel_screenshots
export XDG_RUNTIME_DIR=${XDG_RUNTIME_DIR:-$(mktemp -d)}
QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1280x1024x24" build/bin/tool_panel_screenshots "$out"
