#!/usr/bin/env bash
# Sets up a fresh machine, builds everything and runs the program's main job.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake --preset release
cmake --build --preset release
# The telemetry monitor on the built-in simulated vehicle, taking commands typed on the terminal; give a
# port instead of --demo for a real one.
if [ $# -eq 0 ]; then set -- --demo --commands; fi
exec ./build/release/tools/quelmlite-telemetry "$@"
