#!/usr/bin/env bash
# Builds Tessor and runs every test. With --sanitize, in a separate build with
# AddressSanitizer and UndefinedBehaviorSanitizer. With --tsan, only the tests that run threads
# (the desktop program's operation runner and backup release, the engine's backup release,
# concurrency and extraction-thread tests, the key slot wrapped during a rewrite, the queue of
# new files, the records written beside the carry), in a build with
# ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
build=build/release
flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DTESSOR_WERROR=ON)
if [ "${1:-}" = "--sanitize" ]; then
    build=build/sanitize
    flags=(-DCMAKE_BUILD_TYPE=Debug -DTESSOR_SANITIZE=ON -DTESSOR_BUILD_BENCH=OFF -DTESSOR_WERROR=ON)
fi
jobs=$(nproc)
if [ "${1:-}" = "--tsan" ]; then
    build=build/tsan
    # A test program, or a program and the filter of its tests that run threads.
    threaded=(engine_backup_release_test engine_concurrent_test engine_extract_threads_test
        engine_rekey_test stream_newfilequeue_test ui_commands_test ui_mainwindow_test
        engine_format_test "engine_rewrite_fault_test:*Beside*")
    cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTESSOR_TSAN=ON \
        -DTESSOR_BUILD_BENCH=OFF -DTESSOR_BUILD_CLI=OFF -DTESSOR_WERROR=ON >/dev/null
    cmake --build "$build" -j "$jobs" --target "${threaded[@]%%:*}"
    export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/tests/tsan.supp"
    export QT_QPA_PLATFORM=offscreen
    for t in "${threaded[@]}"; do
        filter=*
        [ "$t" = "${t#*:}" ] || filter=${t#*:}
        "$build/tests/${t%%:*}" --gtest_brief=1 --gtest_filter="$filter"
    done
    exit 0
fi
cmake -S . -B "$build" "${flags[@]}" >/dev/null
cmake --build "$build" -j "$jobs"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# The sanitizer build leaves out the tests labelled large (gigabytes of content), which the
# release build runs once.
exclude=()
[ "$build" = build/sanitize ] && exclude=(-LE large)
ctest --test-dir "$build" --output-on-failure -j "$jobs" "${exclude[@]}"
