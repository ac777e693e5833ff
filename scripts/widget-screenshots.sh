#!/usr/bin/env bash
# Builds one of the widget screenshot programs and runs it with the application theme under a
# virtual display: scripts/widget-screenshots.sh PROGRAM OUTPUT_FOLDER (a relative folder is
# taken from the repository's top). The import, settings, tool-panel and UI-kit screenshot
# scripts call it with their program and default folder.
set -euo pipefail
cd "$(dirname "$0")/.."
program=$1
out=$2
bash scripts/setup.sh
[ -f build/build.ninja ] || cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build --target "$program"
export XDG_RUNTIME_DIR=${XDG_RUNTIME_DIR:-$(mktemp -d)}
QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1280x1024x24" "build/bin/$program" "$out"
