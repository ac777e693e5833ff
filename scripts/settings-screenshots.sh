#!/usr/bin/env bash
# Renders the start-up wizard, the settings dialog's project page and its application page with
# the application theme under a virtual display.
# Usage: scripts/settings-screenshots.sh [output folder]   (default: build/screenshots/settings)
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:-build/screenshots/settings}
bash scripts/setup.sh
[ -f build/build.ninja ] || cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build --target settings_screenshots
export XDG_RUNTIME_DIR=${XDG_RUNTIME_DIR:-$(mktemp -d)}
QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1280x1024x24" build/bin/settings_screenshots "$out"
