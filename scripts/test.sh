#!/usr/bin/env bash
# Sets up the machine, builds everything and runs every test. Extra arguments go to ctest
# (for example: scripts/test.sh -L platform).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh
export XDG_RUNTIME_DIR=${XDG_RUNTIME_DIR:-$(mktemp -d)}
ctest --test-dir build --output-on-failure --no-tests=error -j "$(nproc)" "$@"
