#!/usr/bin/env bash
# Renders the desktop program's main window (Qt's offscreen platform, no display needed) to a
# PNG file: ./scripts/screenshot.sh OUT.png
set -euo pipefail
if [ $# -ne 1 ]; then
    echo "usage: $0 OUT.png" >&2
    exit 2
fi
out=$(realpath -m "$1")
cd "$(dirname "$0")/.."
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/release -j "$(nproc)" --target tessor-screenshot >/dev/null
QT_QPA_PLATFORM=offscreen build/release/bin/tessor-screenshot "$out"
echo "$out"
