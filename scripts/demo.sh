#!/usr/bin/env bash
# The main job: builds the command-line tool and runs a short session with it.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/release -j "$(nproc)" --target tessor
build/release/cli/tessor
