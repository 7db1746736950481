#!/usr/bin/env bash
# Sets up a fresh machine, builds everything and runs the program's main job: the HUD over the video, flying
# the built-in simulated vehicle, when there is a display; the telemetry monitor otherwise.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake --preset release
cmake --build --preset release
if [ $# -gt 0 ]; then
  exec ./build/release/tools/quelmlite-hud "$@"
fi
if [ -n "${DISPLAY:-}" ]; then
  exec ./build/release/tools/quelmlite-hud --demo
fi
echo "No display (DISPLAY is not set): the HUD needs one. Watching the simulated vehicle's telemetry instead;"
echo "type commands (arm, mode rtl, ...), Ctrl+D to end. With a display: bash scripts/run.sh --demo"
exec ./build/release/tools/quelmlite-telemetry --demo --commands
