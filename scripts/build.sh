#!/usr/bin/env bash
# Configures (once) and builds the tree in build/ with Ninja.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ ! -f build/build.ninja ]; then
    cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DAPP_WARNINGS_AS_ERRORS=ON "$@" >/dev/null
fi
cmake --build build -j "$(nproc)"
