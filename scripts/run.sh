#!/usr/bin/env bash
# Sets up the machine, builds the application and starts it; arguments go to the application.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh
exec build/bin/vindra "$@"
