#!/usr/bin/env bash
# Builds Tessor and runs every test. With --sanitize, in a separate build with
# AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
build=build/release
flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DTESSOR_WERROR=ON)
if [ "${1:-}" = "--sanitize" ]; then
    build=build/sanitize
    flags=(-DCMAKE_BUILD_TYPE=Debug -DTESSOR_SANITIZE=ON -DTESSOR_BUILD_BENCH=OFF -DTESSOR_WERROR=ON)
fi
jobs=$(nproc)
cmake -S . -B "$build" "${flags[@]}" >/dev/null
cmake --build "$build" -j "$jobs"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
ctest --test-dir "$build" --output-on-failure -j "$jobs"
