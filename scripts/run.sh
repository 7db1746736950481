#!/usr/bin/env bash
# Sets up a fresh machine, builds everything and runs the program's main job.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake --preset release
cmake --build --preset release
./build/release/tools/quelm-info "$@"
