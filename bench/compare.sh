#!/usr/bin/env bash
# Tessor beside like-for-like yardsticks on the jobs of a working session: 7-Zip (store mode,
# AES, encrypted headers; only when 7zz or 7z is installed), cp / cp -r and tar, each writing
# command followed by a sync. Jobs: creating from one large file (MiB, and 2 GiB), from many
# small files; extracting both; adding a 5 KB file to the large archive and to archives of FILES
# and of MANY entries and deleting it again; listing a whole archive; a new password for the
# large archive of format 2. Each round runs the
# commands of a job in turn with a sync before each, in reverse order every other round; a first
# warm-up round is not counted. Prints each command's median over the rounds, and for each of
# Tessor's commands the ratio to each yardstick of its job taken round by round (min / median /
# max) and the peak resident memory. Format 2's jobs give each ratio a second time without the
# password step: its time in the same round, measured alone (opening an empty archive of the
# same cost; creating an empty archive, which measures the cost first), taken off Tessor's.
#
#   bench/compare.sh [MiB [FILES [ROUNDS]]]        defaults: 512 20000 5
#
# FILES small files (100 B to 8 KiB) are spread over FILES / 100 folders. Environment: TESSOR
# picks the tool to time (default build/release/cli/tessor, where the README's build puts it),
# BENCH_DIR the folder to work in (default a new folder below $TMPDIR or /tmp, removed at the
# end), MANY the entries of the large-count archive (default 300000, 0 leaves its jobs out; its
# files hold 0 to 1000 bytes), HUGE_MIB the size of the second create (default 2040, just under the format's limit of 2 GiB; 0 leaves
# it out), JOBS a pattern (grep -E) that picks the jobs to run by name.
#
# Adding a job: write one function per command, each calling `timed COMMAND...` (or
# `timed_change` for a Tessor command that leaves an old backup to free), and name them in a
# `job` line in round(). A command whose label begins with "tessor" is measured against every
# other command of its job.
set -euo pipefail

mib=${1:-512}
files=${2:-20000}
rounds=${3:-5}
many=${MANY:-300000}
huge=${HUGE_MIB:-2040}
pick=${JOBS:-.}
case "$mib$files$rounds$many$huge" in
*[!0-9]*) echo "usage: $0 [MiB [FILES [ROUNDS]]]" >&2 && exit 2 ;;
esac
[ "$mib" -gt 0 ] && [ "$files" -ge 100 ] && [ "$rounds" -gt 0 ] || {
    echo "usage: $0 [MiB > 0 [FILES >= 100 [ROUNDS > 0]]]" >&2
    exit 2
}

here=$(cd "$(dirname "$0")/.." && pwd)
tessor=${TESSOR:-$here/build/release/cli/tessor}
[ -x "$tessor" ] || {
    echo "$0: no tool at $tessor (build it first: ./scripts/test.sh)" >&2
    exit 1
}
sevenzip=$(command -v 7zz || command -v 7z || true)
[ -x /usr/bin/time ] && timer=/usr/bin/time || timer=

if [ -n "${BENCH_DIR:-}" ]; then
    work=$BENCH_DIR
    mkdir -p "$work"
else
    work=$(mktemp -d "${TMPDIR:-/tmp}/tessor-compare-XXXXXX")
    trap 'unmount_all; rm -rf "$work"' EXIT
fi
[ -z "${BENCH_DIR:-}" ] || trap unmount_all EXIT
# The mounts of the mount jobs, ended before the folder goes.
mounted=()
unmount_all() {
    local m
    for m in "${mounted[@]}"; do fusermount3 -u "$m" 2>/dev/null; done
    mounted=()
}
cd "$work"

pass=bench-pass-1
printf '%s\n' "$pass" >pw
chmod 600 pw

# ---- Inputs ----
# tree FOLDER COUNT MIN SPAN: COUNT files of MIN to MIN + SPAN - 1 random bytes, 100 a folder.
tree() {
    perl -e '
        my ($top, $files, $min, $span) = @ARGV;
        open(my $r, "<", "/dev/urandom") or die; read($r, my $pool, 1 << 20); close $r;
        my $x = 12345;
        mkdir $top or die;
        for my $d (0 .. $files / 100 - 1) {
            my $dir = sprintf("%s/d%04d", $top, $d);
            mkdir $dir or die;
            for my $f (0 .. 99) {
                $x = ($x * 1103515245 + 12345) % 2147483648;
                my $n = $min + $x % $span;
                open(my $o, ">", sprintf("%s/f%03d.dat", $dir, $f)) or die;
                print $o substr($pool, ($x >> 4) % ((1 << 20) - $n), $n); close $o;
            }
        }' "$@"
}

echo "preparing in $work: one file of $mib MiB, $files small files in $((files / 100)) folders" \
    "$([ "$many" -gt 0 ] && echo ", $many tiny files")$([ "$huge" -gt 0 ] && echo ", one file of $huge MiB")"
rm -rf big huge small many one5k
head -c $((mib << 20)) /dev/urandom >big
[ "$huge" = 0 ] || head -c $((huge << 20)) /dev/urandom >huge
head -c 5000 /dev/urandom >one5k
tree small "$files" 100 8092
files=$(((files / 100) * 100))
if [ "$many" -gt 0 ]; then
    tree many "$many" 0 1001
    many=$(((many / 100) * 100))
fi
sync

# ---- Timing ----
declare -A times mem
rows=()       # every row, in the order first run
declare -A jobof # row -> its job
jobs_seen=()
declare -A jobrows # job -> its rows, space-separated indices into rows

current= # the row that timed() records into

# timed COMMAND...: the command's wall time (ms) goes to the current row; for Tessor's own
# commands the peak resident memory (KiB) as well. The command's output is discarded.
timed() {
    sync
    local t0 t1 peak=
    t0=$(date +%s%N)
    if [ -n "$timer" ] && [ "${1:-}" = "$tessor" ]; then
        "$timer" -f %M -o mem.out "$@" >/dev/null 2>run.err || fail
        peak=$(tail -n 1 mem.out)
    else
        "$@" >/dev/null 2>run.err || fail
    fi
    t1=$(date +%s%N)
    record "$current" $(((t1 - t0) / 1000000)) "$peak"
}

# timed_change COMMAND...: a change, timed until the old backup it leaves is freed (the tool
# leaves that to a process of its own that runs after it has ended). The freeing alone goes to a
# row of its own below the change's, marked as a part of it.
timed_change() {
    sync
    local t0 t1 t2 peak=
    t0=$(date +%s%N)
    if [ -n "$timer" ]; then
        "$timer" -f %M -o mem.out "$@" >/dev/null 2>run.err || fail
        peak=$(tail -n 1 mem.out)
    else
        "$@" >/dev/null 2>run.err || fail
    fi
    t1=$(date +%s%N)
    while compgen -G "*.old" >/dev/null; do sleep 0.005; done
    t2=$(date +%s%N)
    local change=$current
    record "$change" $(((t2 - t0) / 1000000)) "$peak"
    current="${change%%:*}: (of it, freeing the old backup)"
    record "$current" $(((t2 - t1) / 1000000)) ""
    current=$change
}

fail() {
    cat run.err >&2
    echo "$0: $current failed" >&2
    exit 1
}

record() { # row ms peak
    [ "$counting" = 1 ] || return 0
    local row=$1 job=${1%%:*}
    if [ -z "${times[$row]+x}" ]; then
        rows+=("$row")
        jobof[$row]=$job
        [ -n "${jobrows[$job]+x}" ] || jobs_seen+=("$job")
        jobrows[$job]+="$((${#rows[@]} - 1)) "
    fi
    times[$row]+="$2 "
    if [ -n "$3" ] && [ "$3" -gt "${mem[$row]:-0}" ]; then
        mem[$row]=$3
    fi
}

# job NAME LABEL FUNCTION [LABEL FUNCTION]...: runs the commands of one job in turn, in reverse
# order every other round, so that no command always comes first after what the job before it
# left to the disk. Each function times one command with timed or timed_change.
job() {
    local name=$1 i
    shift
    grep -qE -- "$pick" <<<"$name" || return 0
    local labels=() funcs=()
    while [ $# -ge 2 ]; do
        labels+=("$1")
        funcs+=("$2")
        shift 2
    done
    local n=${#funcs[@]} idx
    for ((i = 0; i < n; i++)); do
        if [ $((round_no % 2)) = 0 ]; then idx=$((n - 1 - i)); else idx=$i; fi
        current="$name: ${labels[$idx]}"
        "${funcs[$idx]}"
    done
}

sz() { "$sevenzip" "$@" -p"$pass" -bso0 -bsp0; }
szsync() { sz "$@" && sync; }
copysync() { cp "$1" "$2" && sync; }
copytreesync() { cp -r "$1" "$2" && sync; }
tarsync() { tar cf "$1" "$2" && sync; }
untar() { tar xf "$1" -C "$2"; }

# Archives that the read and change jobs use, made once beforehand.
echo "making the archives the read and change jobs use"
"$tessor" create --format 1 --force --password-file pw big.tzr big >/dev/null
"$tessor" create --format 1 --force --password-file pw small.tzr small >/dev/null
[ "$many" = 0 ] || "$tessor" create --format 1 --force --password-file pw many.tzr many >/dev/null
# Format 2 (authenticated) beside them, with the password step measured on this machine; the
# empty archive whose opening times the password step alone at the same cost.
"$tessor" create --format 2 --force --password-file pw big2.tzr big >/dev/null
read -r kdf_mib kdf_passes <<<"$("$tessor" info --password-file pw big2.tzr |
    sed -n 's/.*Argon2id, \([0-9]*\) MiB, \([0-9]*\) passes.*/\1 \2/p')"
"$tessor" create --format 2 --force --password-file pw --kdf-memory "$kdf_mib" \
    --kdf-time "$kdf_passes" empty2.tzr >/dev/null
echo "format 2's password step: Argon2id, $kdf_mib MiB, $kdf_passes passes"
tar cf small.tar small
if [ -n "$sevenzip" ]; then
    rm -f big.7z small.7z many.7z
    sz a -t7z -mx0 -mhe=on big.7z big
    sz a -t7z -mx0 -mhe=on small.7z small
    [ "$many" = 0 ] || sz a -t7z -mx0 -mhe=on many.7z many
fi
have7z() { [ -n "$sevenzip" ]; }

# tessor mount, where FUSE can mount: a read through the mount beside tessor cat, and a walk of
# 100,000 files with find beside tessor list. The mount's peak resident memory is its row's.
mount_at() { # ARCHIVE FOLDER: serves ARCHIVE at FOLDER; its process in mount_pid
    mkdir -p "$2"
    "$tessor" mount --password-file pw "$1" "$2" 2>>mount.err </dev/null &
    mount_pid=$!
    local i
    for ((i = 0; i < 200; i++)); do
        if grep -q " $2 fuse.tessor " /proc/self/mounts; then
            mounted+=("$2")
            return 0
        fi
        kill -0 "$mount_pid" 2>/dev/null || return 1
        sleep 0.05
    done
    return 1
}
unmount_at() { # FOLDER
    fusermount3 -u "$1"
    wait "$mount_pid" 2>/dev/null || true
    local keep=() m
    for m in "${mounted[@]}"; do [ "$m" = "$1" ] || keep+=("$m"); done
    mounted=("${keep[@]}")
}
can_mount=0
if grep -qE -- "$pick" <<<"cat $mib MiB through a mount
find on 100000 files" && [ -c /dev/fuse ] && command -v fusermount3 >/dev/null; then
    echo "making the archive of 100000 files that the mount's find walks"
    rm -rf hundred
    tree hundred 100000 0 1001
    # Format 1, so that the yardsticks' times are those of reading and not of a password step.
    "$tessor" create --force --cipher aes128 --password-file pw hundred.tzr hundred >/dev/null
    "$tessor" create --force --cipher aes128 --password-file pw bigmount.tzr big >/dev/null
    "$tessor" create --force --cipher scramble --password-file pw bigscramble.tzr big >/dev/null
    # One mount of each cipher; big2.tzr is the format-2 archive of the other jobs.
    declare -A mount_pid_of
    can_mount=1
    for kind in aes128:bigmount scramble:bigscramble format2:big2; do
        if mount_at "${kind#*:}.tzr" "$work/mnt-${kind%%:*}"; then
            mount_pid_of[${kind%%:*}]=$mount_pid
            # The peak resident memory counts from here: what the password step took (format
            # 2's 128 MiB) is freed before the mount serves.
            echo 5 >"/proc/$mount_pid/clear_refs" 2>/dev/null || true
        else
            can_mount=0
            echo "(tessor mount cannot mount here: its rows are left out; $(tail -n 1 mount.err))"
            break
        fi
    done
fi
# cat_mount KIND: cat of the big file through the mount of KIND; its row's peak memory is the
# mount process's.
cat_mount() {
    timed cat "$work/mnt-$1/big"
    local k
    k=$(awk '/^VmHWM/ { print $2 }' "/proc/${mount_pid_of[$1]}/status")
    if [ "$counting" = 1 ] && [ "$k" -gt "${mem[$current]:-0}" ]; then mem[$current]=$k; fi
}
cat_mount_aes128() { cat_mount aes128; }
cat_mount_scramble() { cat_mount scramble; }
cat_mount_format2() { cat_mount format2; }
cat_tessor_aes128() { timed "$tessor" cat --password-file pw bigmount.tzr big; }
cat_tessor_scramble() { timed "$tessor" cat --password-file pw bigscramble.tzr big; }
cat_tessor_format2() { timed "$tessor" cat --password-file pw big2.tzr big; }
# Each walk on a mount just made, whose kernel caches hold nothing yet.
find_mount() {
    mount_at hundred.tzr "$work/mnt-hundred" || fail
    timed sh -c "find '$work/mnt-hundred' | wc -l"
    unmount_at "$work/mnt-hundred"
}
list_hundred() { timed "$tessor" list --password-file pw hundred.tzr; }
list_json_hundred() { timed "$tessor" list --json --password-file pw hundred.tzr; }

# The commands of the jobs. Each leaves nothing behind that the next round would trip over.
create_big_tessor() { rm -f c.tzr && timed "$tessor" create --cipher aes128 --password-file pw c.tzr big && rm -f c.tzr; }
create_big_7z() { rm -f c.7z && timed szsync a -t7z -mx0 -mhe=on c.7z big && rm -f c.7z; }
create_big_cp() { rm -f c.copy && timed copysync big c.copy && rm -f c.copy; }
create_huge_tessor() { rm -f c.tzr && timed "$tessor" create --cipher aes128 --password-file pw c.tzr huge && rm -f c.tzr; }
create_huge_cp() { rm -f c.copy && timed copysync huge c.copy && rm -f c.copy; }
create_small_tessor() { rm -f m.tzr && timed "$tessor" create --format 1 --password-file pw m.tzr small && rm -f m.tzr; }
create_big2_tessor() { rm -f c2.tzr && timed "$tessor" create --format 2 --password-file pw c2.tzr big && rm -f c2.tzr; }
extract_big2_tessor() { fresh && timed "$tessor" extract --password-file pw big2.tzr x && rm -rf x; }
add2_tessor() { timed_change "$tessor" add --password-file pw big2.tzr one5k; }
delete2_tessor() { timed_change "$tessor" rm --password-file pw big2.tzr one5k; }
copy_arc2() { timed copysync big2.tzr a.copy && rm -f a.copy; }
# A new password (the same one: a new salt all the same) for the large archive of format 2: two
# password steps (opening; the new slot, while the ciphertext is copied) and the copy. Beside it
# the password step of that archive alone (tessor info of it: opening, and its index read), which
# the report takes off passwd's time for its second ratio.
passwd2_tessor() { timed_change "$tessor" passwd --password-file pw --new-password-file pw big2.tzr; }
step2_tessor() { timed "$tessor" info --password-file pw big2.tzr >/dev/null; }
# The password step alone: opening an archive of format 2 that holds nothing (one derivation),
# and creating one (the cost measured on this machine, then one derivation).
kdf2_tessor() { timed "$tessor" info --password-file pw empty2.tzr >/dev/null; }
kdf2_create_tessor() { rm -f e2.tzr && timed "$tessor" create --format 2 --password-file pw e2.tzr && rm -f e2.tzr; }
create_small_7z() { rm -f m.7z && timed szsync a -t7z -mx0 -mhe=on m.7z small && rm -f m.7z; }
create_small_cp() { rm -rf m.copy && timed copytreesync small m.copy && rm -rf m.copy; }
create_small_tar() { rm -f m.tar && timed tarsync m.tar small && rm -f m.tar; }
fresh() { rm -rf x && mkdir x; }
extract_big_tessor() { fresh && timed "$tessor" extract --password-file pw big.tzr x && rm -rf x; }
extract_big_7z() { fresh && timed sz x -ox -y big.7z && rm -rf x; }
extract_big_cp() { fresh && timed cp big x/big && rm -rf x; }
extract_small_tessor() { fresh && timed "$tessor" extract --password-file pw small.tzr x && rm -rf x; }
extract_small_7z() { fresh && timed sz x -ox -y small.7z && rm -rf x; }
extract_small_cp() { fresh && timed cp -r small x/small && rm -rf x; }
extract_small_tar() { fresh && timed untar small.tar x && rm -rf x; }
# A change of archive A (a name without .tzr) beside a copy of that archive with a sync.
add_tessor() { timed_change "$tessor" add --password-file pw "$arc.tzr" one5k; }
add_7z() { timed szsync u "$arc.7z" one5k; }
delete_tessor() { timed_change "$tessor" rm --password-file pw "$arc.tzr" one5k; }
delete_7z() { timed szsync d "$arc.7z" one5k; }
copy_arc() { timed copysync "$arc.tzr" a.copy && rm -f a.copy; }
list_tessor() { timed "$tessor" list --json --password-file pw "$arc.tzr"; }
list_7z() { timed sz l "$arc.7z"; }

# change_jobs A ENTRIES: adding to and deleting from archive A, which holds ENTRIES.
change_jobs() {
    arc=$1
    local s7=()
    ! have7z || s7=("7-Zip + sync" add_7z)
    job "add 5 KB to $2" tessor add_tessor "${s7[@]}" "cp + sync of the archive" copy_arc
    ! have7z || s7=("7-Zip + sync" delete_7z)
    job "delete 5 KB from $2" tessor delete_tessor "${s7[@]}" "cp + sync of the archive" copy_arc
}

round() {
    local s7=()
    ! have7z || s7=("7-Zip + sync" create_big_7z)
    job "create $mib MiB" tessor create_big_tessor "${s7[@]}" "cp + sync" create_big_cp
    [ "$huge" = 0 ] || job "create $huge MiB" tessor create_huge_tessor "cp + sync" create_huge_cp
    ! have7z || s7=("7-Zip + sync" create_small_7z)
    job "create $files files" tessor create_small_tessor "${s7[@]}" "tar cf + sync" create_small_tar \
        "cp -r + sync" create_small_cp
    ! have7z || s7=("7-Zip" extract_big_7z)
    job "extract $mib MiB" tessor extract_big_tessor "${s7[@]}" cp extract_big_cp
    ! have7z || s7=("7-Zip" extract_small_7z)
    job "extract $files files" tessor extract_small_tessor "${s7[@]}" "tar xf" extract_small_tar \
        "cp -r" extract_small_cp

    change_jobs big "$mib MiB"
    change_jobs small "$files entries"
    [ "$many" = 0 ] || change_jobs many "$many entries"

    # The whole tree, as 7-Zip's listing shows it.
    arc=small
    ! have7z || s7=("7-Zip" list_7z)
    job "list $files entries" "tessor list --json" list_tessor "${s7[@]}"
    if [ "$many" != 0 ]; then
        arc=many
        ! have7z || s7=("7-Zip" list_7z)
        job "list $many entries" "tessor list --json" list_tessor "${s7[@]}"
    fi

    # Format 2: the same jobs on an authenticated archive; each command's time holds one
    # password step, whose time the two jobs after them give apart (and the report takes off
    # in a second ratio, round by round).
    job "create $mib MiB, format 2" tessor create_big2_tessor "cp + sync" create_big_cp
    ! have7z || s7=("7-Zip" extract_big_7z)
    job "extract $mib MiB, format 2" tessor extract_big2_tessor "${s7[@]}" cp extract_big_cp
    job "add 5 KB to $mib MiB, format 2" tessor add2_tessor "cp + sync of the archive" copy_arc2
    job "delete 5 KB from $mib MiB, format 2" tessor delete2_tessor "cp + sync of the archive" \
        copy_arc2
    job "format 2's password step" "tessor info of an empty archive" kdf2_tessor
    job "format 2's password step at create" "tessor create of an empty archive" \
        kdf2_create_tessor
    job "passwd of $mib MiB, format 2" "tessor passwd" passwd2_tessor \
        "(its password step: tessor info of it)" step2_tessor "cp + sync of the archive" copy_arc2

    if [ "$can_mount" = 1 ]; then
        job "cat $mib MiB through a mount" "tessor mount, cat" cat_mount_aes128 "by tessor cat" \
            cat_tessor_aes128
        job "cat $mib MiB through a mount, scramble" "tessor mount, cat" cat_mount_scramble \
            "by tessor cat" cat_tessor_scramble
        # tessor cat's time holds format 2's password step (its own job above, taken off in the
        # second ratio); the mount's was taken when it mounted.
        job "cat $mib MiB through a mount, format 2" "tessor mount, cat" cat_mount_format2 \
            "by tessor cat" cat_tessor_format2
        job "find on 100000 files" "tessor mount, find | wc -l" find_mount "by tessor list" \
            list_hundred "by tessor list --json" list_json_hundred
    fi
}

# The row of the password step that each format-2 job's Tessor command holds. (Creating runs
# its step beside the writing of the contents: taking it off would tell nothing, and its row
# stands alone.)
declare -A stepof=(
    ["extract $mib MiB, format 2"]="format 2's password step: tessor info of an empty archive"
    ["add 5 KB to $mib MiB, format 2"]="format 2's password step: tessor info of an empty archive"
    ["delete 5 KB from $mib MiB, format 2"]="format 2's password step: tessor info of an empty archive"
    # passwd takes two steps, opening and the new slot; the second runs while it copies.
    ["passwd of $mib MiB, format 2"]="passwd of $mib MiB, format 2: (its password step: tessor info of it)"
)
# The same for jobs whose yardstick holds the step (the mount took it before the rounds).
declare -A yardstepof=(
    ["cat $mib MiB through a mount, format 2"]="format 2's password step: tessor info of an empty archive"
)

counting=0
round_no=0
echo "warm-up round"
round
counting=1
for ((round_no = 1; round_no <= rounds; round_no++)); do
    echo "round $round_no of $rounds"
    round
done

# ---- Report ----
stats() { # values (space-separated) -> "min median max"
    tr ' ' '\n' <<<"$1" | grep . | sort -g | awk '{a[NR]=$1} END {
        m = (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2
        print a[1], m, a[NR] }'
}
ratios() { # times of A, times of B (space-separated, round by round) -> A/B of each round
    awk -v a="$1" -v b="$2" 'BEGIN { n = split(a, x, " "); split(b, y, " ")
        for (i = 1; i <= n; i++) if (y[i] > 0) printf "%.4f ", x[i] / y[i] }'
}
minus() { # times of A, times of B, round by round -> A - B of each round
    awk -v a="$1" -v b="$2" 'BEGIN { n = split(a, x, " "); split(b, y, " ")
        for (i = 1; i <= n; i++) printf "%d ", x[i] - y[i] }'
}

echo
echo "medians of $rounds rounds after a warm-up; $("$tessor" --version 2>/dev/null | head -n 1)"
echo "ratios: Tessor's time over the yardstick's, round by round: min / median / max"
[ -n "$sevenzip" ] || echo "(no 7-Zip installed: its rows are left out; cp stands in for it at extracting)"
for jobname in "${jobs_seen[@]}"; do
    echo
    echo "$jobname"
    subjects=()
    for i in ${jobrows[$jobname]}; do
        row=${rows[$i]}
        label=${row#*: }
        read -r _ m _ <<<"$(stats "${times[$row]}")"
        line=$(awk -v m="$m" -v n="$label" 'BEGIN { printf "  %-46s %8.3f s", n, m / 1000 }')
        [ -z "${mem[$row]:-}" ] || line+=$(awk -v k="${mem[$row]}" 'BEGIN { printf "   peak %6.1f MiB", k / 1024 }')
        echo "$line"
        case "$label" in tessor*) subjects+=("$row") ;; esac
    done
    for subject in "${subjects[@]}"; do
        for i in ${jobrows[$jobname]}; do
            row=${rows[$i]}
            label=${row#*: }
            case "$label" in tessor* | "("*) continue ;; esac
            read -r lo m hi <<<"$(stats "$(ratios "${times[$subject]}" "${times[$row]}")")"
            awk -v s="${subject#*: }" -v o="$label" -v lo="$lo" -v m="$m" -v hi="$hi" \
                'BEGIN { printf "  ratio %s / %s: %.2f / %.2f / %.2f\n", s, o, lo, m, hi }'
            # The same without the password step, where its row was timed in the same rounds.
            step=${yardstepof[$jobname]:-}
            if [ -n "$step" ] && [ -n "${times[$step]+x}" ]; then
                read -r lo m hi <<<"$(stats "$(ratios "${times[$subject]}" "$(minus "${times[$row]}" "${times[$step]}")")")"
                awk -v s="${subject#*: }" -v o="$label" -v lo="$lo" -v m="$m" -v hi="$hi" \
                    'BEGIN { printf "  ratio %s / %s without its password step: %.2f / %.2f / %.2f\n", s, o, lo, m, hi }'
            fi
            step=${stepof[$jobname]:-}
            [ -n "$step" ] && [ -n "${times[$step]+x}" ] || continue
            read -r lo m hi <<<"$(stats "$(ratios "$(minus "${times[$subject]}" "${times[$step]}")" "${times[$row]}")")"
            awk -v s="${subject#*: }" -v o="$label" -v lo="$lo" -v m="$m" -v hi="$hi" \
                'BEGIN { printf "  ratio %s without its password step / %s: %.2f / %.2f / %.2f\n", s, o, lo, m, hi }'
        done
    done
done
