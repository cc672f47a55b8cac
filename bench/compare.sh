#!/usr/bin/env bash
# Tessor beside 7-Zip (store mode, AES, encrypted headers; only when 7zz or 7z is installed) and
# beside cp / cp -r with sync, on the jobs of a working session: creating from one large file and
# from many small ones, extracting both, adding and deleting a small file in the large archive,
# and listing the many-file archive. Each round runs the commands of a job in turn with a sync
# before each, in reverse order every other round; a first warm-up round is not counted. Prints
# the median of each command, the ratios and the peak resident memory of each Tessor job.
#
#   bench/compare.sh [MiB [FILES [ROUNDS]]]        defaults: 512 20000 5
#
# FILES small files (100 B to 8 KiB) are spread over FILES / 100 folders. Environment: TESSOR
# picks the tool to time (default build/release/cli/tessor), BENCH_DIR the folder to work in
# (default a new folder below $TMPDIR or /tmp, removed at the end).
set -euo pipefail

mib=${1:-512}
files=${2:-20000}
rounds=${3:-5}
case "$mib$files$rounds" in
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
    trap 'rm -rf "$work"' EXIT
fi
cd "$work"

pass=bench-pass-1
printf '%s\n' "$pass" >pw
chmod 600 pw

# ---- Inputs ----
echo "preparing: one file of $mib MiB, $files small files in $((files / 100)) folders, in $work"
rm -rf big small one5k
head -c $((mib << 20)) /dev/urandom >big
head -c 5000 /dev/urandom >one5k
perl -e '
    my ($files) = @ARGV;
    open(my $r, "<", "/dev/urandom") or die; read($r, my $pool, 1 << 20); close $r;
    my $x = 12345;
    mkdir "small" or die;
    for my $d (0 .. $files / 100 - 1) {
        my $dir = sprintf("small/d%03d", $d);
        mkdir $dir or die;
        for my $f (0 .. 99) {
            $x = ($x * 1103515245 + 12345) % 2147483648;
            my $n = 100 + $x % 8092;
            open(my $o, ">", sprintf("%s/f%03d.dat", $dir, $f)) or die;
            print $o substr($pool, ($x >> 4) % ((1 << 20) - $n), $n); close $o;
        }
    }' "$files"
files=$(((files / 100) * 100))
sync

# ---- Timing ----
declare -A times mem
order=()

# run NAME COMMAND...: the command's wall time (s) appended to times[NAME]; for Tessor's own
# commands the peak resident memory (KiB) is kept as well. The command's output is discarded.
run() {
    local name=$1
    shift
    sync
    local t0 t1 peak=
    t0=$(date +%s%N)
    if [ -n "$timer" ] && [ "${1:-}" = "$tessor" ]; then
        "$timer" -f %M -o mem.out "$@" >/dev/null 2>run.err || {
            cat run.err >&2
            echo "$0: $name failed" >&2
            exit 1
        }
        peak=$(tail -n 1 mem.out)
    else
        "$@" >/dev/null 2>run.err || {
            cat run.err >&2
            echo "$0: $name failed" >&2
            exit 1
        }
    fi
    t1=$(date +%s%N)
    if [ "$counting" = 1 ]; then
        [ -n "${times[$name]+x}" ] || order+=("$name")
        times[$name]+="$(((t1 - t0) / 1000000)) "
        if [ -n "$peak" ] && [ "$peak" -gt "${mem[$name]:-0}" ]; then
            mem[$name]=$peak
        fi
    fi
}

median() { # milliseconds, space-separated
    tr ' ' '\n' <<<"$1" | grep . | sort -n | awk '{a[NR]=$1} END {
        if (NR % 2) print a[(NR + 1) / 2]; else print (a[NR / 2] + a[NR / 2 + 1]) / 2 }'
}

sz() { "$sevenzip" "$@" -p"$pass" -bso0 -bsp0; }
szsync() { sz "$@" && sync; }
copysync() { cp "$1" "$2" && sync; }
copytreesync() { cp -r "$1" "$2" && sync; }

# Archives that the read jobs use, made once beforehand.
"$tessor" create --force --password-file pw big.tzr big >/dev/null
"$tessor" create --force --password-file pw small.tzr small >/dev/null
if [ -n "$sevenzip" ]; then
    rm -f big.7z small.7z
    sz a -t7z -mx0 -mhe=on big.7z big
    sz a -t7z -mx0 -mhe=on small.7z small
fi

# ordered FUNCTION...: runs the commands of one job in turn, in reverse order every other round,
# so that no command always comes first after what the job before it left to the disk.
ordered() {
    local i
    if [ $((round_no % 2)) = 0 ]; then
        for ((i = $#; i >= 1; i--)); do "${!i}"; done
    else
        for ((i = 1; i <= $#; i++)); do "${!i}"; done
    fi
}

# A change leaves freeing the old backup to a process of its own that runs after the tool has
# ended; the next command waits until it is done, so that it does not share the disk with it.
settle() { while compgen -G "*.old" >/dev/null; do sleep 0.02; done; }

round() {
    # create from one large file
    cb1() { run "create $mib MiB: tessor" "$tessor" create --cipher aes128 --password-file pw c.tzr big; }
    cb2() { [ -z "$sevenzip" ] || run "create $mib MiB: 7-Zip + sync" szsync a -t7z -mx0 -mhe=on c.7z big; }
    cb3() { run "create $mib MiB: cp + sync" copysync big c.copy; }
    rm -f c.tzr c.7z c.copy
    ordered cb1 cb2 cb3
    rm -f c.tzr c.7z c.copy

    # create from many small files
    cm1() { run "create $files files: tessor" "$tessor" create --password-file pw m.tzr small; }
    cm2() { [ -z "$sevenzip" ] || run "create $files files: 7-Zip + sync" szsync a -t7z -mx0 -mhe=on m.7z small; }
    cm3() { run "create $files files: cp -r + sync" copytreesync small m.copy; }
    rm -rf m.tzr m.7z m.copy
    ordered cm1 cm2 cm3
    rm -rf m.tzr m.7z m.copy

    # extract the large archive
    xb1() { rm -rf x && mkdir x && run "extract $mib MiB: tessor" "$tessor" extract --password-file pw big.tzr x; }
    xb2() { [ -z "$sevenzip" ] || { rm -rf x && mkdir x && run "extract $mib MiB: 7-Zip" sz x -ox -y big.7z; }; }
    xb3() { rm -rf x && mkdir x && run "extract $mib MiB: cp" cp big x/big; }
    ordered xb1 xb2 xb3
    rm -rf x

    # extract the many-file archive
    xm1() { rm -rf x && mkdir x && run "extract $files files: tessor" "$tessor" extract --password-file pw small.tzr x; }
    xm2() { [ -z "$sevenzip" ] || { rm -rf x && mkdir x && run "extract $files files: 7-Zip" sz x -ox -y small.7z; }; }
    xm3() { rm -rf x && mkdir x && run "extract $files files: cp -r" cp -r small x/small; }
    ordered xm1 xm2 xm3
    rm -rf x

    # add a small file to the large archive and delete it again
    ad1() { run "add 5 KB to $mib MiB: tessor" "$tessor" add --password-file pw big.tzr one5k && settle; }
    ad2() { run "add 5 KB to $mib MiB: cp + sync" copysync big.tzr a.copy && rm -f a.copy; }
    ordered ad1 ad2
    de1() { run "delete 5 KB from $mib MiB: tessor" "$tessor" rm --password-file pw big.tzr one5k && settle; }
    de2() { run "delete 5 KB from $mib MiB: cp + sync" copysync big.tzr a.copy && rm -f a.copy; }
    ordered de1 de2

    # list the many-file archive
    run "list $files files: tessor" "$tessor" list --password-file pw small.tzr
    run "list --json $files files: tessor" "$tessor" list --json --password-file pw small.tzr
    if [ -n "$sevenzip" ]; then
        run "list $files files: 7-Zip" sz l small.7z
    fi
}

counting=0
round_no=0
round
counting=1
for ((round_no = 1; round_no <= rounds; round_no++)); do
    echo "round $round_no of $rounds"
    round
done

# ---- Report ----
declare -A med
for name in "${order[@]}"; do
    med[$name]=$(median "${times[$name]}")
done
ratio() { # tessor-name other-name
    [ -n "${med[$2]+x}" ] || return 0
    awk -v a="${med[$1]}" -v b="${med[$2]}" -v n="$2" \
        'BEGIN { if (b > 0) printf "  %-48s ratio %5.2f\n", "against " n, a / b }'
}

echo
echo "medians of $rounds rounds after a warm-up; $("$tessor" --version 2>/dev/null | head -n 1)"
[ -n "$sevenzip" ] || echo "(no 7-Zip installed: its rows are left out)"
for name in "${order[@]}"; do
    line=$(awk -v m="${med[$name]}" -v n="$name" 'BEGIN { printf "%-50s %8.3f s", n, m / 1000 }')
    if [ -n "${mem[$name]:-}" ]; then
        line+=$(awk -v k="${mem[$name]}" 'BEGIN { printf "   peak %6.1f MiB", k / 1024 }')
    fi
    echo "$line"
    case "$name" in
    *": tessor")
        job=${name%: tessor}
        case "$job" in
        "list --json"*) base="list${job#list --json}" ;;
        *) base=$job ;;
        esac
        for other in "$base: 7-Zip + sync" "$base: 7-Zip" "$base: cp + sync" "$base: cp -r + sync" \
            "$base: cp" "$base: cp -r"; do
            ratio "$name" "$other"
        done
        ;;
    esac
done
