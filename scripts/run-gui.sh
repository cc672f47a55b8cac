#!/usr/bin/env bash
# The main job: builds the desktop program and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/release -j "$(nproc)" --target tessor-gui
exec build/release/bin/tessor-gui "$@"
