#!/usr/bin/env bash
# A content past 4 GiB end to end, through the built tool: a sparse 5 GiB file with real bytes
# at its start, across 2^31 and 2^32 and at its end is added to a format-2 archive, listed with
# its size, read through a mount where mounting works, refused by name by a conversion to
# format 1, extracted and compared byte for byte (streaming: neither file is held in memory);
# an archive of format 1 refuses it by name and stays as it was. Heavy (it writes about
# 10 GiB): labelled `large`, run by the release build only. Where the disk holds less than
# 12 GiB free it says so and ends with 77, which ctest shows as skipped.
# Usage: large_test.sh PATH_TO_TESSOR
set -u
TESSOR=$(realpath "$1")
. "$(dirname "$(realpath "$0")")/testlib.sh"
SKIP=77
T=$(mktemp -d "${TMPDIR:-/tmp}/tessor-large-test-XXXXXX")
M="$T/m"
trap cleanup_mounted EXIT
cd "$T"
export TZ=UTC LC_ALL=C
umask 077

free_kib=$(df -Pk . | awk 'NR == 2 { print $4 }')
if [ "$free_kib" -lt $((12 << 20)) ]; then
    echo "SKIPPED: the large test needs 12 GiB free in $T, which has $((free_kib >> 20)) GiB"
    exit "$SKIP"
fi

started=$(date +%s)
step() { echo "$(($(date +%s) - started)) s: $*"; }

printf 'secret-1\n' >pw
P=(--password-file pw)
K=(--kdf-memory 64 --kdf-time 1)

# The file: 5 GiB, nearly all of it a hole; a few KiB of random bytes at the start, across
# 2^31 and 2^32 (and so across a 64 KiB chunk of the sealed content) and at the end.
SIZE=$((5 << 30))
mkdir src
truncate -s "$SIZE" src/big.bin
for at in 0 $(((1 << 31) - 1000)) $(((1 << 32) - 3000)) $((SIZE - 4096)); do
    head -c 4096 /dev/urandom | dd of=src/big.bin bs=4096 seek="$at" oflag=seek_bytes \
        conv=notrunc status=none
done
printf 'small\n' >src/small.txt
[ "$(stat -c %s src/big.bin)" -eq "$SIZE" ] || fail "the sparse file is $(stat -c %s src/big.bin) bytes"
step "sparse file made"

# ---- Format 2 holds it ----
expect 0 "create a format-2 archive" create "${K[@]}" "${P[@]}" a.tzr src/small.txt
expect 0 "add the 5 GiB file" add "${P[@]}" a.tzr src/big.bin
step "added to a format-2 archive ($(stat -c %s a.tzr) bytes)"
expect 0 "list" list "${P[@]}" a.tzr
grep -qE "^big\.bin +$SIZE +FILE " out || fail "list does not show big.bin of $SIZE bytes: $(cat out)"
expect 0 "list --json" list --json "${P[@]}" a.tzr
grep -qF "\"size\": $SIZE" out || fail "list --json does not give the size $SIZE"
expect 0 "info" info "${P[@]}" a.tzr

# Through a mount, where this machine can mount: the size, and the ranges across 2^31 and 2^32.
if [ -c /dev/fuse ] && command -v fusermount3 >/dev/null; then
    mkdir "$M"
    set -m
    "$TESSOR" mount "${P[@]}" a.tzr "$M" 2>mount.err </dev/null &
    MOUNT_PID=$!
    set +m
    for _ in $(seq 100); do
        grep -q " $M fuse.tessor " /proc/self/mounts && break
        kill -0 "$MOUNT_PID" 2>/dev/null || break
        sleep 0.05
    done
    if grep -q " $M fuse.tessor " /proc/self/mounts; then
        [ "$(stat -c %s "$M/big.bin")" -eq "$SIZE" ] ||
            fail "the mount gives big.bin $(stat -c %s "$M/big.bin") bytes"
        for at in $(((1 << 31) - 2000)) $(((1 << 32) - 5000)) $((SIZE - 9000)); do
            dd if="$M/big.bin" bs=10000 skip="$at" iflag=skip_bytes,count_bytes count=10000 \
                status=none >range.m
            dd if=src/big.bin bs=10000 skip="$at" iflag=skip_bytes,count_bytes count=10000 \
                status=none >range.src
            cmp -s range.m range.src || fail "the mount reads other bytes at $at"
        done
        "$TESSOR" umount "$M" || fail "umount"
        wait "$MOUNT_PID" || fail "the mount ended with $?"
        step "read through a mount"
    else
        kill "$MOUNT_PID" 2>/dev/null
        wait "$MOUNT_PID" 2>/dev/null
        echo "not tried through a mount: mounting failed: $(tr '\n' ' ' <mount.err)"
    fi
    MOUNT_PID=
else
    echo "not tried through a mount: no FUSE on this machine"
fi

# Converting it to format 1 refuses the entry by name before anything is written.
before=$(stat -c '%s %i %Y' a.tzr)
names=$(ls a.tzr*)
expect 1 "convert to format 1" convert "${P[@]}" --format 1 --cipher aes128 a.tzr
err_has "big.bin" "convert to format 1"
err_has "2 GiB" "convert to format 1"
[ "$(stat -c '%s %i %Y' a.tzr)" = "$before" ] || fail "the refused convert changed the archive"
[ "$(ls a.tzr*)" = "$names" ] || fail "the refused convert left $(ls a.tzr*)"

mkdir out.d
expect 0 "extract" extract "${P[@]}" a.tzr out.d
cmp -s out.d/big.bin src/big.bin || fail "the extracted file differs from the one added"
rm -rf out.d a.tzr a.tzr.bak
step "extracted and compared"

# ---- Format 1 refuses it by name, and nothing is written ----
expect 0 "create a format-1 archive" create --cipher aes128 "${P[@]}" f1.tzr src/small.txt
cp f1.tzr f1.copy
expect 1 "add the 5 GiB file to format 1" add "${P[@]}" f1.tzr src/big.bin
err_has "big.bin" "add the 5 GiB file to format 1"
err_has "2 GiB" "add the 5 GiB file to format 1"
cmp -s f1.tzr f1.copy || fail "the refused add changed the format-1 archive"
[ "$(ls f1.tzr*)" = "f1.tzr" ] || fail "the refused add left $(ls f1.tzr*)"
expect 1 "create a format-1 archive with the 5 GiB file" create --cipher aes128 "${P[@]}" \
    f1b.tzr src/big.bin
err_has "big.bin" "create a format-1 archive with the 5 GiB file"
[ ! -e f1b.tzr ] || fail "the refused create made an archive"
step "refused by format 1"

finish "large-file checks"
