#!/usr/bin/env bash
# End-to-end tests of tessor mount and tessor umount, in a temporary folder. Where this machine
# cannot mount FUSE file systems the test says why and ends with 77, which ctest shows as
# skipped.
# Usage: mount_test.sh PATH_TO_TESSOR
set -u
TESSOR=$(realpath "$1")
. "$(dirname "$(realpath "$0")")/testlib.sh"
DATA=$(cd "$(dirname "$0")/../data" && pwd)
SKIP=77
skip() {
    echo "SKIPPED: tessor mount is not tested here: $*"
    exit "$SKIP"
}
[ -c /dev/fuse ] || skip "there is no /dev/fuse"
[ -r /dev/fuse ] && [ -w /dev/fuse ] || skip "/dev/fuse cannot be opened by this user"
command -v fusermount3 >/dev/null || skip "fusermount3 is not installed (Debian: fuse3)"

T=$(mktemp -d "${TMPDIR:-/tmp}/tessor-mount-test-XXXXXX")
M="$T/m"
# A mount left by a failed check must not outlive the test.
trap cleanup_mounted EXIT
cd "$T"
export TZ=UTC LC_ALL=C
umask 077

is_mounted() { grep -q " $M fuse.tessor " /proc/self/mounts; }
# gone PATH: PATH is not seen, at once or once what the kernel keeps of it for up to a second
# is dropped.
gone() {
    for _ in $(seq 40); do
        [ -e "$1" ] || return 0
        sleep 0.05
    done
    return 1
}

printf 'secret-1\n' >pw
printf 'wrong-pw\n' >badpw
P=(--password-file pw)
mkdir "$M"

# mount_bg ARCHIVE: mounts in the foreground in a job of its own (so that its signals are its
# own, as at a terminal), waits until it serves; MOUNT_PID is its process, its stderr in
# mount.err.
mount_bg() {
    set -m
    "$TESSOR" mount "${P[@]}" "$1" "$M" 2>mount.err </dev/null &
    MOUNT_PID=$!
    set +m
    for _ in $(seq 100); do
        is_mounted && return 0
        kill -0 "$MOUNT_PID" 2>/dev/null || break
        sleep 0.05
    done
    return 1
}
# ends_clean HOW: the mount process ended with 0 and nothing is mounted.
ends_clean() {
    local rc=0
    for _ in $(seq 200); do
        kill -0 "$MOUNT_PID" 2>/dev/null || break
        sleep 0.05
    done
    if kill -0 "$MOUNT_PID" 2>/dev/null; then
        fail "$1: the mount process goes on"
        kill -KILL "$MOUNT_PID"
    fi
    wait "$MOUNT_PID" || rc=$?
    MOUNT_PID=
    [ "$rc" -eq 0 ] || fail "$1: the mount ended with $rc"
    # In a sanitizer build a report fails the check.
    grep -qE 'runtime error|Sanitizer' mount.err && fail "$1: sanitizer report: $(cat mount.err)"
    if is_mounted; then
        fail "$1: still mounted"
        fusermount3 -u -z "$M"
    fi
}

# Can this machine mount at all (a container without the right may have /dev/fuse)?
printf 'x\n' >probe.txt
"$TESSOR" create --cipher aes128 "${P[@]}" probe.tzr probe.txt >/dev/null 2>&1 || {
    echo "FAIL: cannot create an archive" >&2
    exit 1
}
if ! mount_bg probe.tzr; then
    kill "$MOUNT_PID" 2>/dev/null
    wait "$MOUNT_PID" 2>/dev/null
    MOUNT_PID=
    skip "mounting failed: $(tr '\n' ' ' <mount.err)"
fi
"$TESSOR" umount "$M" || fail "umount of the probe"
ends_clean "the probe"

# Fixture: nested folders, Chinese names, an empty file, a 100 MiB file, small files of sizes
# around the cipher's block and chunk lengths.
mkdir -p src/docs/deep/deeper "src/照片 2024/旅行"
printf 'deep\n' >src/docs/deep/deeper/d.txt
printf 'bee\n' >src/docs/b.txt
printf '你好，世界\n' >"src/照片 2024/旅行/说明.txt"
head -c 777 /dev/urandom >"src/照片 2024/图.bin"
: >src/empty
for n in 1 15 16 17 8191 8192 8193 40015; do head -c $n /dev/urandom >src/docs/s$n; done
head -c $((100 << 20)) /dev/urandom >src/big.bin
find src -exec touch -d @1000000000 {} +

# ranges_match FILE WHAT [ORIGINAL]: random ranges of the mounted copy equal the original's
# (by default src/FILE). Each range is read in blocks of one of these sizes: single bytes (over
# a shorter range, since large files take one request for each), odd sizes that start and end
# inside the windows that the mount deciphers ahead, and sizes beyond one request of the kernel.
ranges_match() {
    local size skip count bs i orig=${3:-src/$1}
    local blocks=(1 4093 65536 100000 1048576 3145728)
    size=$(stat -c %s "$orig")
    for i in $(seq 12); do
        bs=${blocks[i % ${#blocks[@]}]}
        skip=$(((RANDOM * 32768 + RANDOM) % size))
        count=$(((RANDOM * 32768 + RANDOM) % 300000 + 1))
        [ "$bs" != 1 ] || count=$((count % 5000 + 1))
        cmp -s <(dd if="$M/$1" bs="$bs" skip="$skip" count="$count" iflag=skip_bytes,count_bytes 2>/dev/null) \
            <(dd if="$orig" bs=1M skip="$skip" count="$count" iflag=skip_bytes,count_bytes 2>/dev/null) ||
            fail "$2: $1 differs at $skip (+$count, in blocks of $bs)"
    done
    # The last bytes, which the cipher treats apart, and a range across the last block.
    for skip in $((size - 1)) $((size - 15)) $((size - 40)); do
        [ "$skip" -ge 0 ] || continue
        cmp -s <(tail -c +$((skip + 1)) "$M/$1") <(tail -c +$((skip + 1)) "$orig") ||
            fail "$2: the end of $1 from $skip differs"
    done
}

for cipher in scramble aes128; do
    A=$cipher.tzr
    "$TESSOR" create --cipher $cipher "${P[@]}" "$A" src/docs src/empty src/big.bin "src/照片 2024" \
        >/dev/null || fail "create $A"
    mount_bg "$A" || { fail "$cipher: mount did not come up: $(cat mount.err)"; continue; }
    grep -q "Ctrl-C" mount.err || fail "$cipher: the mount says not how to end it"
    # The tree as the original (the archive's top is the folder's content).
    diff -r src "$M" >diff.out || { fail "$cipher: diff -r"; head diff.out >&2; }
    [ "$(stat -c %a "$M/docs/b.txt")" = 400 ] || fail "$cipher: a file's mode is $(stat -c %a "$M/docs/b.txt")"
    [ "$(stat -c %a "$M/docs")" = 500 ] || fail "$cipher: a folder's mode is $(stat -c %a "$M/docs")"
    [ "$(stat -c %u "$M/docs/b.txt")" = "$(id -u)" ] || fail "$cipher: a file's owner is not the user"
    [ "$(stat -c %s "$M/empty")" = 0 ] || fail "$cipher: the empty file has a size"
    [ "$(stat -c %Y "$M/docs/b.txt")" = 1000000000 ] || fail "$cipher: a file's time is $(stat -c %Y "$M/docs/b.txt")"
    "$TESSOR" list "${P[@]}" "$A" docs >list.out
    size=$(awk '$1 == "deep" { print $2 }' list.out)
    [ "$(stat -c %s "$M/docs/deep")" = "$size" ] || fail "$cipher: a folder's size is not the one tessor list shows"
    ranges_match big.bin "$cipher"
    ranges_match docs/s40015 "$cipher"
    ranges_match docs/s17 "$cipher"
    # A large file read in order, in blocks that the windows read ahead do not divide.
    cmp -s <(dd if="$M/big.bin" bs=100000 2>/dev/null) src/big.bin ||
        fail "$cipher: big.bin read in blocks of 100000 bytes differs"
    # Concurrent readers of one file and of others.
    readers=()
    for i in 1 2 3 4 5 6; do
        { cmp -s "$M/big.bin" src/big.bin || echo bad >>concurrent.out; } &
        readers+=($!)
    done
    for i in 1 2 3; do
        { cmp -s "$M/docs/s8193" src/docs/s8193 || echo bad >>concurrent.out; } &
        readers+=($!)
    done
    # A walk of the tree meanwhile, served beside the reads.
    { [ "$(cd "$M" && find . | sort)" = "$(cd src && find . | sort)" ] ||
        echo "walk" >>concurrent.out; } &
    readers+=($!)
    wait "${readers[@]}"
    [ ! -s concurrent.out ] || fail "$cipher: a concurrent reader or walk got other results"
    rm -f concurrent.out

    # Every change is refused with "Read-only file system".
    refused() {
        local what=$1
        shift
        if "$@" 2>erofs.err; then
            fail "$cipher: $what was allowed"
        elif ! grep -q "Read-only file system" erofs.err; then
            fail "$cipher: $what: $(cat erofs.err)"
        fi
    }
    refused "writing a file" sh -c "printf x >>'$M/docs/b.txt'"
    refused "creating a file" sh -c "printf x >'$M/new.txt'"
    refused "truncating a file" truncate -s 0 "$M/docs/b.txt"
    refused "making a folder" mkdir "$M/newdir"
    refused "removing a file" rm -f "$M/docs/b.txt"
    refused "removing a folder" rmdir "$M/docs/deep/deeper"
    refused "renaming" mv "$M/docs/b.txt" "$M/docs/c.txt"
    refused "chmod" chmod 600 "$M/docs/b.txt"
    refused "touch" touch "$M/docs/b.txt"
    refused "a link" ln -s x "$M/docs/link"
    cmp -s "$M/docs/b.txt" src/docs/b.txt || fail "$cipher: a refused change changed a file"

    "$TESSOR" umount "$M" || fail "$cipher: tessor umount"
    ends_clean "$cipher: tessor umount"
done

# ---- Format 2: every chunk served is checked ----
# A content of many chunks, damaged in one of its middle chunks: reading that chunk fails with
# EIO and names the file, the chunks before it and every other file read as they are. It is
# large enough to be read past the kernel's page cache, with windows deciphered ahead.
mkdir f2
head -c $((9 << 20)) /dev/urandom >f2/mid.bin
"$TESSOR" create --format 2 --kdf-memory 64 --kdf-time 1 "${P[@]}" f2.tzr src/docs "src/照片 2024" \
    f2/mid.bin >/dev/null || fail "create a format-2 archive"
if mount_bg f2.tzr; then
    diff -r src/docs "$M/docs" >diff.out || { fail "format 2: diff -r"; head diff.out >&2; }
    diff -r "src/照片 2024" "$M/照片 2024" >diff.out || fail "format 2: diff -r of the Chinese folder"
    ranges_match mid.bin "format 2" f2/mid.bin
    cmp -s <(dd if="$M/mid.bin" bs=100000 2>/dev/null) f2/mid.bin ||
        fail "format 2: mid.bin read in blocks of 100000 bytes differs"
    "$TESSOR" umount "$M" || fail "format 2: umount"
    ends_clean "format 2"
else
    fail "mount of a format-2 archive: $(cat mount.err)"
fi
cp f2.tzr f2bad.tzr
length=$(stat -c %s f2bad.tzr)
at=$((length / 2))
byte=$(od -An -tu1 -j "$at" -N1 f2bad.tzr | tr -d ' ')
printf "\\$(printf %03o $((byte ^ 1)))" | dd of=f2bad.tzr bs=1 seek="$at" conv=notrunc 2>/dev/null
if mount_bg f2bad.tzr; then
    cat "$M/mid.bin" >/dev/null 2>cat.err && fail "format 2: a damaged content reads"
    grep -q "Input/output error" cat.err || fail "format 2: a damaged content gives: $(cat cat.err)"
    cmp -s <(head -c 65536 "$M/mid.bin") <(head -c 65536 f2/mid.bin) ||
        fail "format 2: the first chunk of a content damaged further on does not read"
    cmp -s "$M/docs/b.txt" src/docs/b.txt || fail "format 2: another file of a damaged archive"
    "$TESSOR" umount "$M" || fail "format 2 damaged: umount"
    ends_clean "format 2 damaged"
    grep -q "the content of 'mid.bin' in 'f2bad.tzr' is damaged" mount.err ||
        fail "format 2: the damage is not told: $(cat mount.err)"
else
    fail "mount of a damaged format-2 archive: $(cat mount.err)"
fi

# ---- The archive changes underneath ----
A=aes128.tzr
head -c $((4 << 20)) /dev/urandom >old.bin
head -c $((4 << 20)) /dev/urandom >new.bin
mkdir -p v1 v2
cp old.bin v1/swap.bin
cp new.bin v2/swap.bin
printf 'added later\n' >later.txt
"$TESSOR" add "${P[@]}" "$A" v1/swap.bin >/dev/null || fail "add swap.bin"
if mount_bg "$A"; then
    # Open files keep the version they were opened on: one is half read before the change.
    exec 3<"$M/swap.bin" 4<"$M/big.bin"
    # What the kernel keeps of a file that goes.
    stat "$M/docs/b.txt" >/dev/null || fail "docs/b.txt is not seen"
    dd bs=1M count=2 <&3 >swap.part1 2>/dev/null
    # A large file half read as well, so that what the mount deciphered ahead of its reader
    # belongs to the old version.
    dd bs=1M count=3 <&4 >big.part1 2>/dev/null
    # A folder opened before and listed after: the listing is the old version's, but what it
    # names gives the kernel nothing of that version to keep.
    mkfifo listed.go
    perl -e 'opendir(my $d, $ARGV[0]) or die; open(my $go, "<", $ARGV[1]) or die; <$go>;
        print "$_\n" for readdir($d)' "$M/docs" listed.go >listed.out &
    lister=$!
    "$TESSOR" rm "${P[@]}" "$A" docs/deep >/dev/null || fail "rm of docs/deep during the mount"
    echo >listed.go
    wait "$lister" || fail "listing a folder opened before the change"
    grep -qx deep listed.out || fail "a listing opened before the change lacks its old folder"
    [ -e "$M/docs/deep" ] && fail "a folder gone is seen after a listing of the old version"
    "$TESSOR" add "${P[@]}" "$A" later.txt >/dev/null || fail "add during the mount"
    "$TESSOR" rm "${P[@]}" "$A" swap.bin >/dev/null || fail "rm during the mount"
    "$TESSOR" add "${P[@]}" "$A" v2/swap.bin >/dev/null || fail "add again during the mount"
    "$TESSOR" rm "${P[@]}" "$A" docs/b.txt >/dev/null || fail "rm of docs/b.txt during the mount"
    # Seen at once: the new file, the new content, a removed file gone.
    cmp -s "$M/later.txt" later.txt || fail "the file added during the mount is not seen"
    cmp -s "$M/swap.bin" new.bin || fail "a file opened after the change reads other than its new content"
    cat "$M/docs/b.txt" 2>cat.err && fail "a removed file can still be read"
    grep -q "No such file" cat.err || fail "a removed file gives: $(cat cat.err)"
    # The kernel's copy of its attributes is dropped by the mount as soon as it reads the new
    # version (and lives a second at most).
    gone "$M/docs/b.txt" || fail "a removed file is still seen"
    ls "$M" | grep -q later.txt || fail "the listing lacks the file added"
    # The file opened before: its old bytes, none of the new ones.
    cat swap.part1 - <&3 >swap.read
    cmp -s swap.read old.bin || fail "a file opened before the change mixed two versions"
    cat big.part1 - <&4 | cmp -s - src/big.bin || fail "a file opened before the change reads other bytes"
    exec 3<&- 4<&-
    # A new archive file in the path's place, with no backup (another program's copy).
    cp "$A" copy.tzr
    "$TESSOR" rm "${P[@]}" copy.tzr later.txt >/dev/null
    mv copy.tzr "$A"
    cat "$M/later.txt" 2>/dev/null && fail "a file of the old version opens after a copy moved into place"
    gone "$M/later.txt" || fail "an archive moved into place is not noticed"
    # The archive gone: an empty folder, then the tree again once it is back.
    mv "$A" away.tzr
    for _ in $(seq 40); do [ -z "$(ls "$M")" ] && break; sleep 0.05; done
    [ -z "$(ls "$M")" ] || fail "a mount of a missing archive shows entries"
    mv away.tzr "$A"
    [ -e "$M/swap.bin" ] || fail "the archive back in place is not seen"
    kill -TERM "$MOUNT_PID"
    ends_clean "SIGTERM"
else
    fail "mount for the change checks: $(cat mount.err)"
fi

# ---- Ending it ----
# A shell without job control starts this test with SIGINT ignored, and the mount keeps a stop
# signal ignored as every command does (nohup): there Ctrl-C cannot be tried.
if [ $((0x$(awk '/^SigIgn/ { print $2 }' /proc/$$/status) & 2)) -ne 0 ]; then
    echo "note: SIGINT is ignored in this test's environment; the Ctrl-C check is left out"
elif mount_bg "$A"; then
    kill -INT "$MOUNT_PID"
    ends_clean "SIGINT (Ctrl-C)"
else
    fail "mount for SIGINT: $(cat mount.err)"
fi
if mount_bg "$A"; then
    fusermount3 -u "$M" || fail "fusermount3 -u"
    ends_clean "fusermount3 -u"
else
    fail "mount for fusermount3: $(cat mount.err)"
fi
# Stopped while programs read: it ends all the same, and their reads that follow fail.
if mount_bg "$A"; then
    exec 3<"$M/big.bin" 4<"$M/docs/s40015"
    dd bs=1M count=1 <&3 >/dev/null 2>&1 || fail "reading before SIGTERM"
    kill -TERM "$MOUNT_PID"
    ends_clean "SIGTERM while files are open"
    cat <&3 >/dev/null 2>&1 && fail "a read after the end succeeded"
    exec 3<&- 4<&-
else
    fail "mount for SIGTERM while reading: $(cat mount.err)"
fi
# A file held open by a reader: the unmount waits (busy) and the mount keeps serving it.
if mount_bg "$A"; then
    exec 3<"$M/swap.bin"
    "$TESSOR" umount "$M" 2>umount.err && fail "umount of a busy mount succeeded"
    is_mounted || fail "a refused umount left nothing mounted"
    exec 3<&-
    "$TESSOR" umount "$M" || fail "umount once idle"
    ends_clean "umount once idle"
else
    fail "mount for the busy umount: $(cat mount.err)"
fi
# --background: the command returns once mounted, the server runs on.
"$TESSOR" mount --background "${P[@]}" "$A" "$M" 2>mount.err </dev/null
rc=$?
[ "$rc" -eq 0 ] || fail "mount --background exited $rc: $(cat mount.err)"
is_mounted || fail "mount --background returned before mounting"
cmp -s "$M/big.bin" src/big.bin || fail "reading a background mount"
"$TESSOR" umount "$M" || fail "umount of a background mount"
for _ in $(seq 100); do pgrep -f "mount --background.*$M" >/dev/null || break; sleep 0.05; done
pgrep -f "mount --background.*$M" >/dev/null && fail "the background server did not end"
is_mounted && fail "a background mount stays mounted"

# ---- Names that extraction would refuse ----
# A frozen archive whose five names would leave a folder, and one made here with a name twice:
# those entries are left out, each told once, however often the folder is listed.
printf 'frozen-pass\n' >frozen.pw
cp "$DATA/hostile-names.tzr" hostile.tzr
printf 'one\n' >x1
printf 'two\n' >x2
cp -p x2 x3
touch -d @1000000000 x1 x2 x3
"$TESSOR" create --cipher scramble "${P[@]}" twice.tzr x1 x2 >/dev/null
"$TESSOR" create --cipher scramble "${P[@]}" other.tzr x1 x3 >/dev/null
# The one byte that differs is the last of the name "x2" (the scramble keys bytes by position
# only): turned into "x1", the archive holds that name twice.
at=$(cmp -l twice.tzr other.tzr | awk 'NR == 1 { print $1 - 1 }')
byte=$(od -An -tu1 -j "$at" -N1 twice.tzr | tr -d ' ')
printf "\\$(printf %03o $((byte ^ 3)))" | dd of=twice.tzr bs=1 seek="$at" conv=notrunc 2>/dev/null
"$TESSOR" list "${P[@]}" twice.tzr >list.out
[ "$(grep -c '^x1 ' list.out)" = 2 ] || fail "the archive with a name twice was not made: $(cat list.out)"
for case in "hostile.tzr frozen.pw 5" "twice.tzr pw 1"; do
    read -r arc pwfile count <<<"$case"
    P=(--password-file "$pwfile")
    if mount_bg "$arc"; then
        ls -A "$M" >ls1.out
        ls -A "$M" >/dev/null
        cat "$M/x1" >x1.out 2>/dev/null
        "$TESSOR" umount "$M" || fail "$arc: umount"
        ends_clean "$arc"
        told=$(grep -c "leaving out" mount.err)
        [ "$told" = "$count" ] || fail "$arc: $told names told, not $count: $(cat mount.err)"
        if [ "$arc" = twice.tzr ]; then
            [ "$(cat ls1.out)" = x1 ] || fail "$arc: listed $(cat ls1.out)"
            cmp -s x1.out x1 || fail "$arc: the first of two entries of one name is not the one shown"
        else
            [ ! -s ls1.out ] || fail "$arc: unsafe names listed: $(cat ls1.out)"
        fi
    else
        fail "mount of $arc: $(cat mount.err)"
    fi
done
P=(--password-file pw)

# ---- Refusals ----
"$TESSOR" mount --password-file badpw "$A" "$M" 2>err.out </dev/null
rc=$?
[ "$rc" -eq 1 ] || fail "a wrong password exited $rc"
grep -q "wrong password\|password" err.out || fail "a wrong password says: $(cat err.out)"
is_mounted && fail "a wrong password mounted something"
"$TESSOR" mount "${P[@]}" "$A" "$T/nothere" 2>err.out </dev/null && fail "mount on a missing folder"
"$TESSOR" mount "${P[@]}" missing.tzr "$M" 2>err.out </dev/null && fail "mount of a missing archive"
is_mounted && fail "a refused mount mounted something"
"$TESSOR" umount "$T" 2>err.out && fail "umount of a folder that is no mount"
grep -q "nothing is mounted" err.out || fail "umount of a folder that is no mount says: $(cat err.out)"

finish "mount checks"
