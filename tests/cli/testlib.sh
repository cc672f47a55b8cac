# Shared by the tool's shell tests (sourced): counting failures, running the tool, and the end.
# The sourcing script sets TESSOR and works in its own temporary folder.

failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

# expect CODE WHAT ARGS...: runs the tool with stdin from /dev/null; output in out and err.
expect() {
    local want=$1 what=$2
    shift 2
    "$TESSOR" "$@" >out 2>err </dev/null
    local got=$?
    if [ "$got" -ne "$want" ]; then
        fail "$what: exit $got, expected $want"
        sed 's/^/    /' err >&2
    elif grep -qE 'runtime error|Sanitizer' err; then
        # In a sanitizer build a report must not pass for an expected failure.
        fail "$what: sanitizer report"
        sed 's/^/    /' err >&2
    fi
}

# err_has TEXT WHAT: the last run's standard error holds TEXT.
err_has() {
    grep -qF -- "$1" err || { fail "$2: stderr lacks '$1'"; sed 's/^/    /' err >&2; }
}

# cleanup_mounted: ends a mount at $M that a failed check left, and its process MOUNT_PID, then
# removes the folder $T; for the EXIT trap of a test that mounts.
cleanup_mounted() {
    grep -q " $M fuse" /proc/self/mounts 2>/dev/null && fusermount3 -u -z "$M"
    [ -n "${MOUNT_PID:-}" ] && kill "$MOUNT_PID" 2>/dev/null
    rm -rf "$T"
}

# finish WHAT: exits 1 when a check failed, else says that WHAT passed.
finish() {
    if [ "$failures" -ne 0 ]; then
        echo "$failures check(s) failed" >&2
        exit 1
    fi
    echo "all $1 passed"
}
