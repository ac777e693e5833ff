#!/usr/bin/env bash
# Sets up the machine, builds everything and runs every test. Extra arguments go to ctest
# (for example: scripts/test.sh -L platform).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh
# The fuzz targets build with clang too, so that code clang refuses is found here, not later.
bash scripts/build-fuzz-replay.sh
# Every C++ file must be formatted with clang-format 14 (the target exists when it is installed).
if grep -q '^build format-check:' build/build.ninja; then
    cmake --build build --target format-check
fi
export XDG_RUNTIME_DIR=${XDG_RUNTIME_DIR:-$(mktemp -d)}
# The OpenGL tests (label gl) need an X display: without one, the whole run goes under Xvfb
# (Mesa's software renderer); they skip with a reason where no display can be made.
if [ -z "${DISPLAY:-}" ] && command -v xvfb-run >/dev/null 2>&1; then
    exec xvfb-run -a -s "-screen 0 1920x1200x24" \
        ctest --test-dir build --output-on-failure --no-tests=error -j "$(nproc)" "$@"
fi
ctest --test-dir build --output-on-failure --no-tests=error -j "$(nproc)" "$@"
