#!/usr/bin/env bash
# Renders the import dialog's four pages and the DICOM browser on a generated test folder with
# the application theme under a virtual display.
# Usage: scripts/import-screenshots.sh [output folder]   (default: build/screenshots/import)
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:-build/screenshots/import}
bash scripts/setup.sh
[ -f build/build.ninja ] || cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build --target import_screenshots
export XDG_RUNTIME_DIR=${XDG_RUNTIME_DIR:-$(mktemp -d)}
QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1280x1024x24" build/bin/import_screenshots "$out"
