#!/usr/bin/env bash
# End-to-end tests of the built command-line tool, in a temporary folder.
# Usage: cli_test.sh PATH_TO_TESSOR
set -u
TESSOR=$(realpath "$1")
. "$(dirname "$(realpath "$0")")/testlib.sh"
DATA=$(dirname "$(realpath "$0")")/../data
T=$(mktemp -d "${TMPDIR:-/tmp}/tessor-cli-test-XXXXXX")
trap 'rm -rf "$T"' EXIT
cd "$T"
export TZ=UTC
unset VISUAL EDITOR
# Check-out copies go to a temporary folder of the test's own, to be looked at afterwards.
export TMPDIR="$T/tmp"
mkdir "$TMPDIR"

same_file() { cmp -s "$1" "$2" || fail "$3: $1 and $2 differ"; }

umask 077
printf 'secret-1\n' >pw
printf 'wrong-pw\n' >badpw
P=(--password-file pw)
# A new archive of format 2 (the default) with the cheapest password step the tool allows, so
# that each opening takes a few dozen milliseconds.
K=(--kdf-memory 64 --kdf-time 1)

# Fixture: a folder tree with a subfolder, an empty file, a binary file of more than two
# content chunks, and a name with a blank; every time fixed.
mkdir -p sample/docs/deep
printf 'deep\n' >sample/docs/deep/d.txt
printf 'bee\n' >sample/docs/b.txt
printf 'alpha\n' >sample/a.txt
: >sample/empty
head -c 20000 /dev/urandom >sample/rand.bin
printf 'spaced\n' >"sample/with blank.txt"
printf 'top\n' >top.txt
find sample -exec touch -d @1000000000 {} +

# ---- Usage, help and version ----
expect 0 "--version" --version
# The project's version, which the build passes in.
[ "$(cat out)" = "tessor ${TESSOR_EXPECTED_VERSION:?}" ] || fail "--version prints '$(cat out)'"
for cmd in create add list extract cat rm edit info test passwd convert; do
    expect 0 "$cmd --help" "$cmd" --help
    grep -q "$cmd" out || fail "$cmd --help shows no usage"
done
expect 2 "no command"
expect 2 "unknown command" frobnicate a.tzr
expect 2 "missing archive" list
expect 2 "unknown option" list --bogus a.tzr
expect 2 "unknown cipher" create --cipher aes256 "${P[@]}" x.tzr
expect 2 "two password sources" list --password-stdin --password-file pw a.tzr
expect 2 "add without disk path" add "${P[@]}" a.tzr
[ ! -e x.tzr ] || fail "a usage error created a file"

# ---- New archives and the password rules ----
expect 0 "create empty" create "${K[@]}" "${P[@]}" empty.tzr
# Format 2's archive of nothing: the header, and the index of two counts with its tag.
[ "$(stat -c %s empty.tzr)" -eq 472 ] || fail "an empty archive is $(stat -c %s empty.tzr) bytes, not 472"
expect 0 "test empty" test "${P[@]}" empty.tzr
expect 0 "list empty" list "${P[@]}" empty.tzr
[ ! -s out ] || fail "an empty archive lists rows"
cp empty.tzr empty.copy
expect 1 "create over an existing file" create "${K[@]}" "${P[@]}" empty.tzr top.txt
err_has "--force" "create over an existing file"
same_file empty.tzr empty.copy "refused create"
expect 0 "create --force" create --force "${K[@]}" "${P[@]}" empty.tzr top.txt
expect 0 "cat after --force" cat "${P[@]}" empty.tzr top.txt
same_file out top.txt "replaced archive"
# A create that fails leaves no half-made archive, and the file --force was to replace stays
# when nothing new could be written. (A sparse file passes format 1's 2 GiB limit at no cost.)
F1=(--cipher aes128)
truncate -s 2147483648 huge.bin
cp empty.tzr empty.copy
expect 1 "create --force with a failing add" create --force "${F1[@]}" "${P[@]}" empty.tzr huge.bin
same_file empty.tzr empty.copy "a failed create --force"
expect 1 "create with a failing second add" create "${F1[@]}" "${P[@]}" half.tzr top.txt huge.bin
[ ! -e half.tzr ] && [ ! -e half.tzr.bak ] || fail "a failed create left a half-made archive"
# Paths are checked before anything is written, and an add that fails only once it runs (two
# folders that pass 2 GiB together) leaves the old archive too, and no file of its own.
expect 1 "create --force with a file past 2 GiB after others" \
    create --force "${F1[@]}" "${P[@]}" empty.tzr top.txt sample huge.bin
err_has "2 GiB" "create --force with a file past 2 GiB after others"
same_file empty.tzr empty.copy "create --force refused at a later path"
mkdir -p big/one big/two
truncate -s 1200000000 big/one/x big/two/y
expect 1 "create --force whose adds pass 2 GiB together" \
    create --force "${F1[@]}" "${P[@]}" empty.tzr top.txt big/one big/two
same_file empty.tzr empty.copy "create --force that failed at its last add"
[ "$(ls empty.tzr*)" = "empty.tzr" ] || fail "a failed create left $(ls empty.tzr*)"
rm -rf big
# With several paths the new archive takes the old one's place only when it is complete.
chmod 0640 empty.tzr
expect 0 "create --force with several paths" create --force "${K[@]}" "${P[@]}" empty.tzr top.txt sample
[ "$(stat -c %a empty.tzr)" = 640 ] || fail "create --force made the mode $(stat -c %a empty.tzr)"
[ "$(ls empty.tzr*)" = "empty.tzr" ] || fail "create --force left $(ls empty.tzr*)"
expect 0 "test the archive made by create --force" test "${P[@]}" empty.tzr
expect 0 "cat from the archive made by create --force" cat "${P[@]}" empty.tzr sample/a.txt
same_file out sample/a.txt "create --force with several paths"
expect 0 "create --force with no path" create --force "${K[@]}" "${P[@]}" empty.tzr
[ "$(stat -c %s empty.tzr)" -eq 472 ] || fail "create --force with no path left $(stat -c %s empty.tzr) bytes"
cp empty.tzr empty.copy

# ---- An archive reached through a symbolic link ----
mkdir -p real linked
expect 0 "create through a folder link" create "${K[@]}" "${P[@]}" real/r.tzr top.txt
ln -s ../real/r.tzr linked/l.tzr
expect 0 "add through a link" add "${P[@]}" linked/l.tzr sample
[ -L linked/l.tzr ] || fail "a rewrite replaced the link with a file"
[ -f real/r.tzr.bak ] && [ ! -e linked/l.tzr.bak ] || fail "the backup is not beside the real archive"
expect 0 "rm through a link" rm "${P[@]}" linked/l.tzr top.txt
[ -L linked/l.tzr ] || fail "rm replaced the link with a file"
expect 0 "list the real archive" list "${P[@]}" real/r.tzr
grep -q '^top.txt ' out && fail "rm through a link did not change the real archive"

# ---- Two writers at once ----
# Each add that loses the race to the other process reads the archive again and adds once more:
# every add is in, and every content reads back whole.
mkdir race
for i in 1 2 3 4 5 6 7 8 9 10 11 12; do
    head -c $((i * 3000)) /dev/urandom >race/a$i
    head -c $((i * 2000)) /dev/urandom >race/b$i
done
expect 0 "create for two writers" create "${K[@]}" "${P[@]}" race.tzr top.txt
writer() {
    for i in 1 2 3 4 5 6 7 8 9 10 11 12; do
        "$TESSOR" add --password-file pw race.tzr "race/$1$i" 2>>"race.err.$1" || echo "$1$i" >>race.lost
    done
}
writer a &
writer b &
wait
[ ! -e race.lost ] || fail "adds failed in a race: $(cat race.lost) ($(cat race.err.*))"
expect 0 "test after two writers" test "${P[@]}" race.tzr
mkdir race.out
expect 0 "extract after two writers" extract "${P[@]}" race.tzr race.out
for f in race/*; do same_file "$f" "race.out/${f#race/}" "content after two writers"; done

# ---- Many writers and readers at once ----
# Eight writers add 12 files each while four readers read: cat of a file that is always there,
# extract of the whole archive, list. Every add is in at the end, every content reads back
# whole, every read gave whole contents of one version, and nothing is left beside the archive.
# Bounded by the work, not by time: the readers stop when the writers are done.
mkdir many
head -c 70000 /dev/urandom >many/base
for w in 1 2 3 4 5 6 7 8; do
    for k in $(seq 12); do head -c $(((w * 13 + k) * 900)) /dev/urandom >"many/w$w-$k"; done
done
# Format 1: a reader that finds the archive changed reads it once more; among eight writers of
# format 2, whose each change takes a password step longer, that second read too can meet a
# change (see the notes of the format-2 work).
expect 0 "create for many writers" create --format 1 "${P[@]}" many.tzr many/base
many_writer() {
    for k in $(seq 12); do
        "$TESSOR" add --password-file pw many.tzr "many/w$1-$k" 2>>"many.err.w$1" ||
            echo "w$1-$k" >>many.lost
    done
}
many_reader() {
    local n=0
    while [ ! -e many.done ] || [ "$n" -eq 0 ]; do
        n=$((n + 1))
        "$TESSOR" cat --password-file pw many.tzr base >"many.cat.$1" 2>>"many.err.r$1" &&
            cmp -s "many.cat.$1" many/base || echo "r$1 cat $n" >>many.bad
        rm -rf "many.x.$1" && mkdir "many.x.$1"
        if "$TESSOR" extract --password-file pw many.tzr "many.x.$1" 2>>"many.err.r$1"; then
            for f in "many.x.$1"/*; do
                cmp -s "$f" "many/${f##*/}" || echo "r$1 extract $n ${f##*/}" >>many.bad
            done
        else
            echo "r$1 extract $n failed" >>many.bad
        fi
        "$TESSOR" list --password-file pw many.tzr >/dev/null 2>>"many.err.r$1" ||
            echo "r$1 list $n failed" >>many.bad
    done
}
readers=()
for r in 1 2 3 4; do many_reader $r & readers+=($!); done
writers=()
for w in 1 2 3 4 5 6 7 8; do many_writer $w & writers+=($!); done
wait "${writers[@]}"
touch many.done
wait "${readers[@]}"
[ ! -e many.lost ] || fail "adds failed among many writers: $(cat many.lost) ($(cat many.err.w*))"
[ ! -e many.bad ] || fail "reads failed among many writers: $(head many.bad) ($(cat many.err.r*))"
mkdir many.out
expect 0 "extract after many writers" extract "${P[@]}" many.tzr many.out
[ "$(ls many.out | wc -l)" -eq 97 ] || fail "many writers: $(ls many.out | wc -l) files of 97"
for f in many/*; do same_file "$f" "many.out/${f#many/}" "content after many writers"; done
expect 0 "test after many writers" test "${P[@]}" many.tzr
[ -z "$(find . -maxdepth 1 -name 'many.tzr.*' ! -name many.tzr.bak)" ] ||
    fail "many writers left $(find . -maxdepth 1 -name 'many.tzr.*' ! -name many.tzr.bak)"

# Length in bytes, exit code: 6 to 16 bytes pass in format 1, 6 to 1023 in format 2; a
# multibyte character counts its bytes.
while read -r format password code; do
    printf '%s\n' "$password" >newpw
    rm -f rule.tzr
    expect "$code" "create (format $format) with a ${#password}-character password '$password'" \
        create --format "$format" $([ "$format" = 2 ] && echo "${K[@]}") --password-file newpw \
        rule.tzr
    if [ "$code" -eq 0 ]; then [ -e rule.tzr ] || fail "no archive for '$password'"
    else [ ! -e rule.tzr ] || fail "a refused password still created the archive"; fi
done <<'CASES'
1 abcde 1
1 abcdef 0
1 abcdefghijklmnop 0
1 abcdefghijklmnopq 1
1 ééé 0
1 ééééééééé 1
2 abcde 1
2 abcdef 0
2 abcdefghijklmnopq 0
2 ééééééééé 0
CASES
: >emptypw
expect 1 "create with an empty password" create "${K[@]}" --password-file emptypw rule.tzr
expect 2 "no terminal and no password option" list empty.tzr
err_has "--password-stdin" "no terminal"
# Stdin and a CR LF line end, which is not part of the password.
"$TESSOR" list --password-stdin empty.tzr <<<"secret-1" >out 2>err ||
    fail "--password-stdin: exit $?"
printf 'secret-1\r\n' >crlfpw
expect 0 "password file with CR LF" list --password-file crlfpw empty.tzr

# ---- A session with each cipher: create, list, extract, cat, test ----
for cipher in scramble aes128; do
    A=$cipher.tzr
    expect 0 "$cipher: create" create --cipher "$cipher" "${P[@]}" "$A" sample top.txt
    expect 0 "$cipher: info" info "${P[@]}" "$A"
    grep -q "^cipher: *$cipher$" out || fail "$cipher: info says $(grep cipher out)"
    grep -q "^folders: *3$" out || fail "$cipher: info counts $(grep folders out)"
    grep -q "^files: *7$" out || fail "$cipher: info counts $(grep files out)"
    grep -q "^length: *$(stat -c %s "$A") bytes$" out || fail "$cipher: info length"
    expect 0 "$cipher: test" test "${P[@]}" "$A"
    rm -rf x && mkdir x
    expect 0 "$cipher: extract" extract "${P[@]}" "$A" x
    diff -r sample x/sample >/dev/null || fail "$cipher: extracted tree differs from sample"
    same_file x/top.txt top.txt "$cipher: extracted top.txt"
    expect 0 "$cipher: cat" cat "${P[@]}" "$A" sample/rand.bin
    same_file out sample/rand.bin "$cipher: cat rand.bin"
    expect 0 "$cipher: cat of a name with a blank" cat "${P[@]}" "$A" "/sample/with blank.txt"
    same_file out "sample/with blank.txt" "$cipher: cat with blank"
    expect 1 "$cipher: wrong password" list --password-file badpw "$A"
    err_has "wrong password" "$cipher: wrong password"
done
A=aes128.tzr

# ---- Listing ----
expect 0 "list root" list "${P[@]}" "$A"
cat >want <<'ROWS'
top.txt      4  FILE  -
sample   20022  DIR   -
ROWS
diff want out >/dev/null || { fail "list root rows"; diff want out >&2; }
expect 0 "list folder" list "${P[@]}" "$A" sample/
cat >want <<'ROWS'
a.txt               6  FILE  2001-09-09 01:46:40
empty               0  FILE  2001-09-09 01:46:40
rand.bin        20000  FILE  2001-09-09 01:46:40
with blank.txt      7  FILE  2001-09-09 01:46:40
docs                9  DIR   2001-09-09 01:46:40
ROWS
diff want out >/dev/null || { fail "list folder rows"; diff want out >&2; }
expect 0 "list --json" list --json "${P[@]}" "$A" sample/docs
cat >want <<'JSON'
{
  "name": "docs",
  "type": "DIR",
  "size": 9,
  "time": 1000000000,
  "attrib": 16,
  "children": [
    {
      "name": "deep",
      "type": "DIR",
      "size": 5,
      "time": 1000000000,
      "attrib": 16,
      "children": [
        {
          "name": "d.txt",
          "type": "FILE",
          "size": 5,
          "time": 1000000000,
          "attrib": 32
        }
      ]
    },
    {
      "name": "b.txt",
      "type": "FILE",
      "size": 4,
      "time": 1000000000,
      "attrib": 32
    }
  ]
}
JSON
diff want out >/dev/null || { fail "list --json"; diff want out >&2; }
# Names from an archive cannot forge lines or move the cursor on the terminal.
mkdir odd && printf 'x' >"odd/$(printf 'two\nlines\033[2J')"
expect 0 "create with a control character in a name" create "${K[@]}" "${P[@]}" odd.tzr odd
expect 0 "list a name with control characters" list "${P[@]}" odd.tzr odd
grep -qF 'two\x0alines\x1b[2J  1  FILE' out || fail "control characters listed as $(cat -A out)"
# Nor reorder the text after them, or pass a C1 control to the terminal.
mkdir odd2 && printf 'x' >"odd2/$(printf 'evil\342\200\256txt.exe \302\233')"
expect 0 "create with a bidirectional control in a name" create "${K[@]}" "${P[@]}" odd2.tzr odd2
expect 0 "list a name with a bidirectional control" list "${P[@]}" odd2.tzr odd2
grep -qF 'evil\u202etxt.exe \u009b  1  FILE' out || fail "bidirectional control listed as $(cat -A out)"
expect 1 "cat a missing file named with a control" cat "${P[@]}" odd2.tzr "$(printf 'odd2/\342\200\256')"
err_has "no file 'odd2/\u202e'" "a bidirectional control in a message"
expect 1 "list a missing folder" list "${P[@]}" "$A" nothere
err_has "no folder 'nothere'" "list a missing folder"
expect 1 "list a file as a folder" list "${P[@]}" "$A" top.txt

# ---- Reading single files and extracting folders: errors ----
expect 1 "cat a folder" cat "${P[@]}" "$A" sample
err_has "is a folder" "cat a folder"
expect 1 "cat a missing file" cat "${P[@]}" "$A" sample/none.txt
err_has "no file 'sample/none.txt'" "cat a missing file"
expect 1 "extract into a missing folder" extract "${P[@]}" "$A" nowhere
rm -rf x && mkdir x
expect 0 "extract --from" extract --from sample/docs "${P[@]}" "$A" x
diff -r sample/docs x/docs >/dev/null || fail "extract --from: tree differs"
[ ! -e x/sample ] && [ ! -e x/top.txt ] || fail "extract --from wrote more than the folder"

# Links already below the target folder are replaced, never followed; the file a link points
# to keeps its content and mode, and the extracted file is private.
mkdir -p lt/sample outside
printf 'secret\n' >victim && chmod 644 victim && cp victim victim.copy
ln -s "$T/outside" lt/sample/docs
ln -s "$T/victim" lt/sample/a.txt
expect 1 "extract over links" extract "${P[@]}" "$A" lt
err_has "cannot extract 'lt/sample/docs'" "extract over links"
[ -z "$(ls -A outside)" ] || fail "extract wrote through a link to a folder: $(ls -A outside)"
same_file victim victim.copy "extract over a link to a file"
[ "$(stat -c %a victim)" = 644 ] || fail "the linked file's mode changed"
[ -f lt/sample/a.txt ] && [ ! -L lt/sample/a.txt ] || fail "the link to a file was not replaced"
[ "$(stat -c %a lt/sample/a.txt)" = 600 ] || fail "an extracted file is not private"
same_file lt/sample/a.txt sample/a.txt "extracted over a link"
# A pipe where a file goes is replaced, never opened; a pipe given as the archive is refused.
mkdir -p pt/sample && mkfifo pt/sample/a.txt
timeout 20 "$TESSOR" extract "${P[@]}" "$A" pt >out 2>err </dev/null
rc=$?
[ $rc -eq 0 ] || { fail "extract over a pipe: exit $rc"; sed 's/^/    /' err >&2; }
if [ -f pt/sample/a.txt ] && [ ! -p pt/sample/a.txt ]; then
    same_file pt/sample/a.txt sample/a.txt "extracted over a pipe"
else
    fail "extract left the pipe in place"
fi
mkfifo pipe.tzr
timeout 20 "$TESSOR" list "${P[@]}" pipe.tzr >out 2>err </dev/null
rc=$?
[ $rc -eq 1 ] || fail "list of a pipe: exit $rc, expected 1 at once"
err_has "not a regular file" "list of a pipe"

# An entry named like the archive, extracted beside it, leaves the archive whole.
mkdir self && printf 'inner\n' >self/self.tzr
expect 0 "create an archive holding its own name" create "${K[@]}" "${P[@]}" self.tzr self/self.tzr
cp self.tzr self.copy
expect 1 "extract onto the archive" extract "${P[@]}" self.tzr .
err_has "archive itself" "extract onto the archive"
same_file self.tzr self.copy "extract onto the archive"
expect 0 "test after extracting onto the archive" test "${P[@]}" self.tzr

# An archive made by hand whose five entries share one content and carry names that extraction
# refuses: test reports each kind with a count and the first few, and reads the content once;
# extraction writes nothing.
cp "$DATA/hostile-names.tzr" hostile.tzr
printf 'frozen-pass\n' >frozenpw
expect 1 "test of shared contents and hostile names" test --password-file frozenpw hostile.tzr
err_has "names that no extraction accepts: 5 in all, 2 more than shown above" "test of hostile names"
err_has "contents that overlap others: 4 in all" "test of shared contents"
err_has "failed the test: 15 problems" "test of shared contents"
[ "$(wc -l <err)" -le 16 ] || fail "test of hostile names: $(wc -l <err) lines of report"
mkdir hostile.out
expect 1 "extract shared contents" extract --password-file frozenpw hostile.tzr hostile.out
err_has "5 entries of 'hostile.tzr' could not be extracted" "extract shared contents"
[ -z "$(ls -A hostile.out)" ] || fail "extract shared contents: wrote $(ls -A hostile.out)"

# A slot's cost as info tells it: memory below a MiB in KiB, one pass and one lane in the singular.
expect 0 "info of the cheapest format-2 slot" info --password-file frozenpw "$DATA/../fuzz/corpus/example-v2"
grep -qx "slot 0:   password; Argon2id, 64 KiB, 1 pass, 1 lane (opened it)" out ||
    fail "info of a 64 KiB slot: $(cat out)"

# A name holding a backslash could never be extracted again: the add is refused.
mkdir -p bs/in && printf 'x' >'bs/in/a\b'
cp "$A" before.tzr
expect 1 "add a name with a backslash" add "${P[@]}" "$A" bs
err_has "bs/in/a\b' holds a backslash" "add a name with a backslash"
same_file "$A" before.tzr "a refused add changed the archive"

# ---- Adding ----
mkdir -p more/inner && printf 'one\n' >more/inner/one.txt && printf 'two\n' >two.txt
printf 'other bee\n' >more/b.txt
cp "$A" before.tzr
expect 1 "add a missing disk path" add "${P[@]}" "$A" top.txt nothing-here
same_file "$A" before.tzr "add with a missing path changed the archive"
expect 1 "add a name already present" add "${P[@]}" "$A" top.txt
err_has "already exists" "add a name already present"
expect 1 "add two paths of one name" add "${P[@]}" "$A" two.txt sample/docs/b.txt more/b.txt
err_has "another path given brings the name 'b.txt'" "add two paths of one name"
expect 1 "add the archive's own folder" add "${P[@]}" "$A" .
err_has "holds the archive" "add the archive's own folder"
expect 1 "add into a missing folder" add --to nothere "${P[@]}" "$A" top.txt
expect 1 "add past the 2 GiB limit" add "${P[@]}" "$A" huge.bin
err_has "2 GiB format limit" "add past the 2 GiB limit"
rm -f huge.bin
same_file "$A" before.tzr "refused adds changed the archive"
expect 0 "add --to with a relative path" add --to sample/docs "${P[@]}" "$A" ./more/ two.txt
expect 0 "cat an added file" cat "${P[@]}" "$A" sample/docs/more/inner/one.txt
same_file out more/inner/one.txt "added folder content"
expect 0 "cat the other added file" cat "${P[@]}" "$A" sample/docs/two.txt
same_file out two.txt "added file content"
expect 0 "test after add" test "${P[@]}" "$A"

# Folders that another user cannot list (mode 000) or cannot look into (mode 444) would go in
# short: each is reported and the create fails, leaving nothing.
if [ "$(id -u)" -eq 0 ] && command -v setpriv >/dev/null; then
    chmod 711 "$T"
    mkdir -p nob/src/noread nob/src/nosearch
    printf 'x\n' >nob/src/noread/f
    printf 'y\n' >nob/src/nosearch/g
    printf 'z\n' >nob/src/ok
    cp pw nob/pw
    chmod -R a+rX nob && chmod 777 nob && chmod 000 nob/src/noread && chmod 444 nob/src/nosearch
    (cd nob && setpriv --reuid=65534 --regid=65534 --clear-groups \
        "$TESSOR" create "${K[@]}" --password-file pw n.tzr src >../out 2>../err)
    rc=$?
    [ "$rc" -eq 1 ] || fail "create of unlistable folders as another user: exit $rc"
    err_has "src/noread' cannot be listed" "create of unlistable folders"
    [ ! -e nob/n.tzr ] || fail "create of unlistable folders made an archive"
    chmod 700 "$T"
fi

# ---- Removing ----
cp "$A" before.tzr
expect 1 "rm with one missing path" rm "${P[@]}" "$A" top.txt sample/missing
same_file "$A" before.tzr "a failed rm deleted something"
expect 1 "rm the root" rm "${P[@]}" "$A" /
expect 1 "rm a file as a folder" rm "${P[@]}" "$A" top.txt/
expect 0 "rm a file, a folder and a file inside it" \
    rm "${P[@]}" "$A" top.txt sample/docs sample/docs/two.txt sample/empty
expect 0 "list after rm" list "${P[@]}" "$A" sample
grep -q docs out && fail "rm left the folder docs"
grep -q '^empty ' out && fail "rm left the file empty"
grep -q '^a.txt ' out || fail "rm removed a.txt"
expect 0 "list root after rm" list "${P[@]}" "$A"
grep -q top.txt out && fail "rm left top.txt"
expect 0 "test after rm" test "${P[@]}" "$A"
expect 0 "cat after rm" cat "${P[@]}" "$A" sample/rand.bin
same_file out sample/rand.bin "content moved by rm"

# ---- Edit ----
cat >append.sh <<'SH'
#!/bin/sh
# Appends a line to the file named by the last argument.
for f; do :; done
printf 'edited\n' >>"$f"
SH
cat >noop.sh <<'SH'
#!/bin/sh
exit 0
SH
cat >broken.sh <<'SH'
#!/bin/sh
for f; do :; done
printf 'half\n' >>"$f"
exit 3
SH
chmod +x append.sh noop.sh broken.sh
no_copies() { [ -z "$(ls -A "$TMPDIR")" ] || fail "$1: left $(ls -A "$TMPDIR") in the temporary folder"; }

cp "$A" before.tzr
cp "$A.bak" before.bak
inode=$(stat -c %i "$A")
EDITOR="$T/noop.sh" expect 0 "edit without a change" edit "${P[@]}" "$A" sample/a.txt
# A rewrite of the same tree gives the same bytes: the backup and the inode tell it apart.
same_file "$A.bak" before.bak "an unchanged edit rewrote the archive"
[ "$(stat -c %i "$A")" = "$inode" ] || fail "an unchanged edit replaced the archive file"
no_copies "unchanged edit"

# VISUAL wins over EDITOR; blanks split the words, and nothing is run through a shell.
VISUAL="$T/append.sh ;touch $T/injected" EDITOR="$T/noop.sh" \
    expect 0 "edit with a change" edit "${P[@]}" "$A" sample/a.txt
[ ! -e injected ] || fail "the editor variable ran a shell command"
expect 0 "cat the edited file" cat "${P[@]}" "$A" sample/a.txt
printf 'alpha\nedited\n' >want
same_file out want "edited content"
same_file "$A.bak" before.tzr "check-in backup"
no_copies "edit with a change"
expect 0 "test after edit" test "${P[@]}" "$A"

cp "$A" before.tzr
EDITOR="$T/broken.sh" expect 1 "edit with a failing editor" edit "${P[@]}" "$A" sample/a.txt
same_file "$A" before.tzr "a failed edit changed the archive"
copy=$(sed -n "s/.*the copy is kept at '\(.*\)'.*/\1/p" err)
if [ -n "$copy" ] && [ -f "$copy" ]; then
    printf 'alpha\nedited\nhalf\n' >want
    same_file "$copy" want "kept copy"
else
    fail "a failed edit did not keep the copy (stderr: $(cat err))"
fi
rm -rf "${TMPDIR:?}"/*
# Another writer changes the archive while the editor runs. The edit goes into the archive as
# it is now when the edited file itself is unchanged there; both changes are kept.
cat >racing.sh <<'SH'
#!/bin/sh
for f; do :; done
printf 'mine\n' >>"$f"
"$TESSOR" add --password-file "$PW" "$ARC" "$NEW" || exit 9
SH
chmod +x racing.sh
printf 'other writer\n' >other.txt
ARC="$A" PW="$T/pw" NEW="$T/other.txt" TESSOR="$TESSOR" EDITOR="$T/racing.sh" \
    expect 0 "edit while another writer adds" edit "${P[@]}" "$A" sample/a.txt
expect 0 "cat the file edited during an add" cat "${P[@]}" "$A" sample/a.txt
printf 'alpha\nedited\nmine\n' >want
same_file out want "edit checked in after another writer's add"
expect 0 "cat the other writer's file" cat "${P[@]}" "$A" other.txt
same_file out other.txt "the other writer's add"
no_copies "edit while another writer adds"
expect 0 "test after the racing edit" test "${P[@]}" "$A"
# When the other writer changed the edited file itself, nothing is checked in over it.
cat >racing.sh <<'SH'
#!/bin/sh
for f; do :; done
printf 'mine\n' >>"$f"
"$TESSOR" rm --password-file "$PW" "$ARC" sample/a.txt || exit 9
"$TESSOR" add --to sample --password-file "$PW" "$ARC" "$NEW" || exit 9
SH
mkdir -p theirs && printf 'theirs\n' >theirs/a.txt
cp "$A" before.tzr
ARC="$A" PW="$T/pw" NEW="$T/theirs/a.txt" TESSOR="$TESSOR" EDITOR="$T/racing.sh" \
    expect 1 "edit of a file another writer replaced" edit "${P[@]}" "$A" sample/a.txt
err_has "changed while the editor ran" "edit of a file another writer replaced"
err_has "the copy is kept" "edit of a file another writer replaced"
expect 0 "cat the other writer's version" cat "${P[@]}" "$A" sample/a.txt
same_file out theirs/a.txt "an edit checked in over another writer's change"
# Another program moves the archive away while the editor runs: the tool says the archive is
# gone, keeps the copy, and guesses at no failed rename.
cat >moving.sh <<'SH'
#!/bin/sh
for f; do :; done
printf 'mine\n' >>"$f"
mv "$ARC" "$ARC.moved"
SH
chmod +x moving.sh
ARC="$A" EDITOR="$T/moving.sh" expect 1 "edit of an archive moved away" edit "${P[@]}" "$A" \
    sample/a.txt
err_has "does not exist" "edit of an archive moved away"
err_has "the copy is kept" "edit of an archive moved away"
! grep -q "renam" err || fail "edit of an archive moved away: a rename is blamed: $(cat err)"
mv "$A.moved" "$A"
rm -rf "${TMPDIR:?}"/*
EDITOR="$T/no-such-editor" expect 1 "edit with a missing editor" edit "${P[@]}" "$A" sample/a.txt
err_has "could not be started" "missing editor"
rm -rf "${TMPDIR:?}"/*
expect 1 "edit a folder" edit "${P[@]}" "$A" sample
no_copies "edit a folder"

# Another writer changes the archive between the edit's reading of it and the check-out (the
# check-out's open of the archive is held back two seconds by strace meanwhile): the check-out
# is tried again on the archive read anew, and both changes are in.
if command -v strace >/dev/null; then
    printf 'base\n' >e15.txt
    printf 'o\n' >e15.other
    expect 0 "create for an edit that meets a change" create "${P[@]}" e15.tzr e15.txt
    ( sleep 0.5 && "$TESSOR" add "${P[@]}" e15.tzr e15.other >/dev/null 2>&1 ) &
    # LeakSanitizer cannot run under a tracer: a sanitizer build skips it here.
    EDITOR="$T/append.sh" ASAN_OPTIONS="${ASAN_OPTIONS:-}:detect_leaks=0" strace -f -qq -o /dev/null -P e15.tzr -e trace=openat \
        -e inject=openat:delay_enter=2000000:when=2 \
        "$TESSOR" edit "${P[@]}" e15.tzr e15.txt >out 2>err </dev/null ||
        fail "edit after a change before the check-out: $(cat err)"
    wait
    "$TESSOR" cat "${P[@]}" e15.tzr e15.txt >e15.now 2>/dev/null
    [ "$(tail -n 1 e15.now)" = "edited" ] || fail "edit after a change: the edit is not in"
    "$TESSOR" cat "${P[@]}" e15.tzr e15.other >/dev/null 2>&1 || fail "edit after a change: the other add is lost"
fi

# A path named on the command line goes where the system resolves it: ".." after a link leads
# beside the link's target, not beside the link.
mkdir -p n11/d n11/other/x
ln -s ../other/x n11/d/lnk
printf 'beside the target\n' >n11/other/f
printf 'beside the link\n' >n11/d/f
expect 0 "create from a path through a link and .." create "${P[@]}" n11.tzr n11/d/lnk/../f
expect 0 "cat of a path through a link and .." cat "${P[@]}" n11.tzr f
same_file out n11/other/f "a path through a link and .."

# Hard links refused and the folder flush failing (strace injects both): the new version is at
# the archive's name all the same, and the message says so instead of "nothing was added".
if command -v strace >/dev/null; then
    printf 'old' >f9.tzr
    ASAN_OPTIONS="${ASAN_OPTIONS:-}:detect_leaks=0" \
        strace -f -qq -o /dev/null -e inject=link:error=EPERM -e inject=fsync:error=EIO:when=2 \
        "$TESSOR" create --force "${P[@]}" f9.tzr top.txt >out 2>err </dev/null
    [ $? -eq 1 ] || fail "create --force with a failing folder flush: not exit 1"
    err_has "cannot create 'f9.tzr'" "create --force with a failing folder flush"
    err_has "the change is in the archive all the same" "create --force with a failing folder flush"
    expect 0 "the archive that create --force left" cat "${P[@]}" f9.tzr top.txt
fi

# ---- One rewrite per command ----
# Many paths go in with one rewrite, so the backup is the archive as it was before the command.
mkdir many
for i in $(seq 1 200); do printf 'file %s\n' "$i" >"many/f$i"; done
cp "$A" before.tzr
expect 0 "add 200 paths" add --to sample "${P[@]}" "$A" many/*
same_file "$A.bak" before.tzr "backup after adding 200 paths"
expect 0 "cat one of 200 added files" cat "${P[@]}" "$A" sample/f117
printf 'file 117\n' >want
same_file out want "one of 200 added files"
cp "$A" before.tzr
expect 0 "rm several paths" rm "${P[@]}" "$A" sample/f1 sample/f2 sample/f200 sample/a.txt
same_file "$A.bak" before.tzr "backup after removing several paths"
expect 0 "list after rm of several paths" list "${P[@]}" "$A" sample
grep -qE '^(f1|f2|f200|a\.txt) ' out && fail "rm of several paths left one of them"
grep -q '^f3 ' out || fail "rm of several paths removed f3"
expect 0 "test after the batch commands" test "${P[@]}" "$A"

# ---- Signals and limits ----
# Lists what stands beside the archive besides itself and its backup: the temporary files of
# a rewrite that did not clean up.
leftovers() { find . -maxdepth 1 -name "$1.*" ! -name "$1.bak" | grep . ; }

# The old backup a change replaces is freed after the command: a small one before the tool
# ends, a large one by a process of its own that holds none of the caller's pipes (the command
# substitution below would wait for it).
head -c 20000000 /dev/urandom >large20.bin
expect 0 "create an archive to free backups of" create "${K[@]}" "${P[@]}" free.tzr top.txt
expect 0 "add a large file" add "${P[@]}" free.tzr large20.bin
expect 0 "a change that frees a small old backup" add "${P[@]}" free.tzr two.txt
[ -z "$(leftovers free.tzr)" ] || fail "a small old backup was left as $(leftovers free.tzr)"
cp free.tzr free.before
said=$("$TESSOR" rm "${P[@]}" free.tzr two.txt 2>&1 </dev/null) || fail "rm beside a large backup: $said"
for _ in $(seq 1 500); do [ -z "$(leftovers free.tzr)" ] && break; sleep 0.01; done
[ -z "$(leftovers free.tzr)" ] || fail "a large old backup was left as $(leftovers free.tzr)"
same_file free.tzr.bak free.before "the backup after freeing the old one"
expect 0 "test after freeing backups" test "${P[@]}" free.tzr
rm -f large20.bin free.tzr free.tzr.bak free.before
# A rewrite long enough to be stopped in the middle: a large file (sparse, so it costs no disk
# until it is written) added to an archive.
truncate -s 700M large.bin
expect 0 "create the archive to stop adds on" create "${K[@]}" "${P[@]}" stop.tzr top.txt two.txt
expect 0 "add a file to make a backup" add "${P[@]}" stop.tzr "sample/with blank.txt"
cp stop.tzr stop.before
cp stop.tzr.bak stop.bak.before
for sig in INT TERM HUP; do
    case $sig in INT) want=130 ;; TERM) want=143 ;; HUP) want=129 ;; esac
    # Job control gives the background job the default signal handling it has in a terminal.
    set -m
    "$TESSOR" add "${P[@]}" stop.tzr large.bin >out 2>err </dev/null &
    pid=$!
    set +m
    # Stop it once its temporary file has appeared: the rewrite has begun.
    for _ in $(seq 1 500); do leftovers stop.tzr >/dev/null && break; sleep 0.01; done
    kill -"$sig" "$pid"
    wait "$pid"
    got=$?
    [ "$got" -eq "$want" ] || { fail "add stopped by SIG$sig: exit $got, expected $want"; sed 's/^/    /' err >&2; }
    err_has "stopped by SIG$sig" "add stopped by SIG$sig"
    err_has "nothing was changed" "add stopped by SIG$sig"
    same_file stop.tzr stop.before "add stopped by SIG$sig: archive"
    same_file stop.tzr.bak stop.bak.before "add stopped by SIG$sig: backup"
    [ -z "$(leftovers stop.tzr)" ] || fail "add stopped by SIG$sig left $(leftovers stop.tzr)"
done
# A tree as deep as an archive may hold, under a small stack limit: test and add walk it whole.
deep="deep$(printf '/d%.0s' $(seq 1024))"
mkdir -p "$deep" && printf 'bottom\n' >"$deep/f"
expect 0 "create a tree 1024 folders deep" create "${K[@]}" "${P[@]}" deep.tzr deep/d
( ulimit -s 256 && "$TESSOR" test "${P[@]}" deep.tzr >out 2>err ) ||
    fail "test of a deep tree under ulimit -s 256: $(cat err)"
( ulimit -s 256 && "$TESSOR" add "${P[@]}" deep.tzr top.txt >out 2>err ) ||
    fail "add to a deep tree under ulimit -s 256: $(cat err)"

# A file size limit makes the write fail with a reason, instead of ending the tool.
(ulimit -f 2048 && "$TESSOR" add "${P[@]}" stop.tzr large.bin >out 2>err </dev/null)
got=$?
[ "$got" -eq 1 ] || fail "add past ulimit -f: exit $got, expected 1"
err_has "ulimit -f" "add past ulimit -f"
same_file stop.tzr stop.before "add past ulimit -f: archive"
[ -z "$(leftovers stop.tzr)" ] || fail "add past ulimit -f left $(leftovers stop.tzr)"
rm -f large.bin stop.tzr stop.tzr.bak stop.before stop.bak.before

# A signal while the editor runs: the tool says where the copy is kept and ends with 128 + the
# signal; the editor is left alone.
cat >waiting.sh <<'SH'
#!/bin/sh
for f; do :; done
printf 'unsaved\n' >>"$f"
echo $$ >"$WAITING"
exec sleep 60
SH
chmod +x waiting.sh
cp "$A" before.tzr
for sig in TERM HUP INT; do
    case $sig in INT) want=130 ;; TERM) want=143 ;; HUP) want=129 ;; esac
    rm -f waiting.pid
    set -m
    WAITING="$T/waiting.pid" EDITOR="$T/waiting.sh" "$TESSOR" edit "${P[@]}" "$A" sample/f3 \
        >out 2>err </dev/null &
    pid=$!
    set +m
    for _ in $(seq 1 500); do [ -s waiting.pid ] && break; sleep 0.01; done
    kill -"$sig" "$pid"
    wait "$pid"
    got=$?
    [ -s waiting.pid ] && kill "$(cat waiting.pid)" 2>/dev/null
    [ "$got" -eq "$want" ] || { fail "edit stopped by SIG$sig: exit $got, expected $want"; sed 's/^/    /' err >&2; }
    copy=$(sed -n "s/.*the copy is kept at '\(.*\)'.*/\1/p" err)
    if [ -n "$copy" ] && [ -f "$copy" ]; then
        tail -n 1 "$copy" | grep -qx unsaved || fail "edit stopped by SIG$sig: the kept copy lacks the edit"
    else
        fail "edit stopped by SIG$sig did not say where the copy is (stderr: $(cat err))"
    fi
    same_file "$A" before.tzr "edit stopped by SIG$sig changed the archive"
    rm -rf "${TMPDIR:?}"/*
done

# ---- Damage ----
# Bytes after the last content: the archive opens and reads, but test must fail.
cp "$A" long.tzr
printf 'trailing' >>long.tzr
expect 0 "list an archive with trailing bytes" list "${P[@]}" long.tzr
expect 1 "test an archive with trailing bytes" test "${P[@]}" long.tzr
err_has "bytes long" "test an archive with trailing bytes"
# A content cut short is refused when the archive is opened.
cp "$A" cut.tzr
truncate -s -100 cut.tzr
expect 1 "open a truncated archive" test "${P[@]}" cut.tzr
err_has "damaged archive" "open a truncated archive"
mkdir hollow && : >hollow/a && : >hollow/b
expect 0 "create an archive of empty files" create "${K[@]}" "${P[@]}" hollow.tzr hollow
expect 0 "test an archive of empty files" test "${P[@]}" hollow.tzr
printf 'not an archive at all, but long enough to hold a header' >junk.tzr
expect 1 "open a file that is no archive" info "${P[@]}" junk.tzr
err_has "is not a Tessor archive" "junk"
expect 1 "open a missing archive" info "${P[@]}" missing.tzr

# A Chinese password as the Windows program stores it (CP936 bytes) opens with the same text
# typed here (UTF-8), and the tool says so; the UTF-8 bytes of another text do not open it.
printf '\xe5\xaf\x86\xe7\xa0\x81\xe6\xb5\x8b\xe8\xaf\x95\n' >cnpw
printf '\xe5\xaf\x86\xe7\xa0\x81\xe6\xb5\x8b\xe8\xaf\x95x\n' >cnbad
expect 0 "create with a CP936 password" create --format 1 --password-file cnpw --password-encoding cp936 \
    cn.tzr top.txt
expect 0 "open a CP936 archive with the UTF-8 text" list --password-file cnpw cn.tzr
err_has "code page (CP936)" "open a CP936 archive with the UTF-8 text"
expect 1 "a wrong Chinese password" list --password-file cnbad cn.tzr
err_has "wrong password" "a wrong Chinese password"
expect 0 "a UTF-8 Chinese password needs no retry" create --format 1 --password-file cnpw cnu.tzr top.txt
expect 0 "open it" list --password-file cnpw cnu.tzr
grep -qF "CP936" err && fail "a UTF-8 archive opened with a note of CP936"
# A new password of such an archive is stored in CP936 too, so that Windows still opens it.
printf '\xe6\x96\xb0\xe5\xaf\x86\xe7\xa0\x81\n' >cnnew
expect 0 "passwd of a CP936 archive" passwd --password-file cnpw --new-password-file cnnew cn.tzr
grep -qF "CP936" out || fail "passwd of a CP936 archive does not say how it stored the password"
expect 0 "the new Chinese password opens it" list --password-file cnnew cn.tzr
err_has "code page (CP936)" "the new Chinese password, stored in CP936"

# ---- Going back a version ----
# restore exchanges the archive and its backup without a password; run again, it goes back.
printf 'first\n' >rs1.txt
printf 'second\n' >rs2.txt
expect 0 "create for restore" create "${P[@]}" rs.tzr rs1.txt
expect 0 "add for restore" add "${P[@]}" rs.tzr rs2.txt
cp rs.tzr rs.now && cp rs.tzr.bak rs.before
expect 0 "restore" restore rs.tzr
grep -qF "restored the backup of" out || fail "restore says nothing of what it did: $(cat out)"
grep -qE '[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}' out ||
    fail "restore does not name the backup's time: $(cat out)"
same_file rs.tzr rs.before "restore puts the backup at the archive"
same_file rs.tzr.bak rs.now "restore puts the archive at the backup"
expect 0 "list the restored archive" list "${P[@]}" rs.tzr
grep -qF rs2.txt out && fail "the restored archive still holds the later file"
expect 0 "restore again" restore rs.tzr
same_file rs.tzr rs.now "a second restore goes back"
same_file rs.tzr.bak rs.before "a second restore goes back (backup)"
[ "$(ls rs.tzr.* | grep -vx rs.tzr.bak)" = "" ] || fail "restore left names: $(ls rs.tzr.*)"
# Refusals change nothing.
expect 0 "create without backup" create "${P[@]}" rsnone.tzr rs1.txt
expect 1 "restore without backup" restore rsnone.tzr
err_has "does not exist: there is no version to go back to" "restore without backup"
mv rs.tzr.bak rs.saved && ln -s rs.saved rs.tzr.bak
expect 1 "restore with a link at the backup" restore rs.tzr
err_has "is a link, a folder or a special file" "restore with a link at the backup"
same_file rs.tzr rs.now "a refused restore leaves the archive"
rm rs.tzr.bak && printf 'not an archive, but long enough to hold a header......' >rs.tzr.bak
expect 1 "restore a backup that is no archive" restore rs.tzr
err_has "is not a Tessor archive" "restore a backup that is no archive"
same_file rs.tzr rs.now "a refused restore leaves the archive (no archive)"
mv rs.saved rs.tzr.bak
expect 2 "restore takes no password option" restore --password-file pw rs.tzr
# A second writer holding the lock makes restore wait, as it does a change, until it is done.
if command -v flock >/dev/null; then
    flock rs.tzr sh -c 'touch rs.locked; sleep 1; cp rs.tzr rs.inlock' &
    while [ ! -e rs.locked ]; do sleep 0.05; done
    expect 0 "restore while another writer holds the lock" restore rs.tzr
    wait
    same_file rs.inlock rs.now "restore went on while another writer held the lock"
    same_file rs.tzr rs.before "restore after the lock was released"
fi

# ---- New passwords, key slots and another format ----
printf 'another-2\n' >npw
printf 'short\n' >shortpw
printf 'a key file\n' >key
for fmt in 1 2; do
    if [ $fmt = 1 ]; then kind=(--format 1); else kind=("${K[@]}"); fi
    a=pw$fmt.tzr
    expect 0 "create format $fmt for passwd" create "${P[@]}" "${kind[@]}" $a sample
    cp $a $a.orig
    expect 1 "passwd $fmt to a short password" passwd "${P[@]}" --new-password-file shortpw $a
    err_has "must be 6 to" "passwd $fmt to a short password"
    same_file $a $a.orig "a refused passwd $fmt"
    # The same password again would only replace the backup.
    expect 1 "passwd $fmt to the same password" passwd "${P[@]}" --new-password-file pw $a
    err_has "is the one it has already" "passwd $fmt to the same password"
    same_file $a $a.orig "passwd $fmt to the same password"
    expect 0 "passwd $fmt" passwd "${P[@]}" --new-password-file npw $a
    grep -qF "backup '$a.bak' still opens with the old password" out ||
        fail "passwd $fmt does not tell of the backup: $(cat out)"
    same_file $a.bak $a.orig "passwd $fmt keeps the version before as the backup"
    expect 1 "the old password after passwd $fmt" list "${P[@]}" $a
    err_has "wrong password" "the old password after passwd $fmt"
    ! grep -qF "key file" err || fail "passwd $fmt: a key file is blamed where none is: $(cat err)"
    expect 0 "the backup opens with the old password ($fmt)" list "${P[@]}" $a.bak
    mkdir pwx$fmt
    expect 0 "extract after passwd $fmt" extract --password-file npw $a pwx$fmt
    diff -r sample pwx$fmt/sample >/dev/null || fail "passwd $fmt changed a content"
    expect 0 "passwd $fmt --remove-backup" passwd --password-file npw --new-password-file pw \
        --remove-backup $a
    [ ! -e $a.bak ] || fail "passwd $fmt --remove-backup left the backup"
done
# Both passwords from standard input: the current one first.
printf 'secret-1\nanother-2\n' | "$TESSOR" passwd --password-stdin --new-password-stdin pw2.tzr \
    >out 2>err || fail "passwd with both passwords on standard input: $(cat err)"
expect 0 "the password from the second line" list --password-file npw pw2.tzr

# Key-file slots: added, needed, removed; never the last.
expect 0 "add a key-file slot" passwd --password-file npw --new-password-file pw --add-key-file key \
    pw2.tzr
expect 0 "the password and the key file open it" list "${P[@]}" --key-file key pw2.tzr
expect 1 "another key file" list "${P[@]}" --key-file top.txt pw2.tzr
err_has "wrong password (or wrong key file)" "another key file"
expect 1 "a password that only a key-file slot takes" list "${P[@]}" pw2.tzr
err_has "wrong password (or wrong key file)" "the key file forgotten"
cp pw2.tzr pw2.slot
expect 1 "remove every slot" passwd --password-file npw --remove-slot 0 --remove-slot 1 pw2.tzr
err_has "would open no more" "remove every slot"
expect 1 "remove an empty slot" passwd --password-file npw --remove-slot 3 pw2.tzr
err_has "no such slot holds a key" "remove an empty slot"
same_file pw2.tzr pw2.slot "a refused slot change"
expect 0 "remove the password slot" passwd "${P[@]}" --key-file key --remove-slot 0 pw2.tzr
expect 1 "the password slot is gone" list --password-file npw pw2.tzr
expect 0 "info lists the slot left" info "${P[@]}" --key-file key pw2.tzr
grep -qx "slot 1:   password and key file;.*(opened it)" out || fail "info after removal: $(cat out)"
expect 1 "format 1 has no slots" passwd "${P[@]}" --new-password-file npw --add-key-file key pw1.tzr
err_has "format 1 has none" "format 1 has no slots"

# What a careless or hostile caller hands over: each refused with a reason, nothing written.
mkfifo keypipe
mkdir keydir
: >keyempty
# A second slot, of another password and the same key file (slot 0; the first one left is 1).
expect 0 "a second key-file slot" passwd "${P[@]}" --key-file key \
    --new-password-file npw --add-key-file key pw2.tzr
cp pw2.tzr pw2.slot
while IFS='|' read -r what args said; do
    # shellcheck disable=SC2086 # args holds several words
    expect 1 "$what" passwd --password-file pw --key-file key $args pw2.tzr
    err_has "$said" "$what"
    same_file pw2.tzr pw2.slot "$what"
done <<'CASES'
a pipe as a new key file|--new-password-file npw --add-key-file keypipe|the key file 'keypipe' is not a regular file
a folder as a new key file|--new-password-file npw --add-key-file keydir|'keydir' cannot be read: Is a directory
an empty new key file|--new-password-file npw --add-key-file keyempty|the key file 'keyempty' is empty
the archive as its own key file|--new-password-file npw --add-key-file pw2.tzr|the key file 'pw2.tzr' is the archive
its backup as the key file|--new-password-file npw --add-key-file pw2.tzr.bak|'pw2.tzr.bak' is the archive or its backup
a new password that --remove-slot alone would drop|--new-password-file npw --remove-slot 1|slot 1, which opened
a cost that --remove-slot alone would drop|--kdf-time 2 --remove-slot 1|slot 1, which opened
a memory size past 4 TiB|--new-password-file npw --kdf-memory 4194304|memory 64 MiB to
a cost under the floor|--new-password-file npw --kdf-memory 8|1 to 16 passes
CASES
expect 1 "open with a pipe as the key file" list "${P[@]}" --key-file keypipe pw2.tzr
err_has "the key file 'keypipe' is not a regular file" "open with a pipe as the key file"
expect 1 "create with an empty key file" create "${P[@]}" "${K[@]}" --key-file keyempty kf.tzr top.txt
err_has "the key file 'keyempty' is empty" "create with an empty key file"
[ ! -e kf.tzr ] || fail "create with an empty key file made an archive"
expect 1 "no terminal for the new password" passwd "${P[@]}" --key-file key pw2.tzr
err_has "--new-password-stdin or --new-password-file" "no terminal for the new password"
# A new password and a slot's removal in one go: the password goes into the slot that opened.
expect 0 "a new password and a slot removed" passwd --password-file npw --key-file key \
    --new-password-file pw --remove-slot 1 pw2.tzr
expect 0 "the new password after a slot removed" info "${P[@]}" --key-file key pw2.tzr
! grep -q "^slot 1:" out || fail "slot 1 stayed: $(cat out)"

# Conversion both ways; the backup keeps the format before.
expect 0 "convert 1 to 2" convert "${P[@]}" --format 2 "${K[@]}" pw1.tzr
expect 0 "info after convert to 2" info "${P[@]}" pw1.tzr
grep -qx "version:  2" out || fail "convert to 2 gave $(grep version out)"
expect 0 "info of the backup" info "${P[@]}" pw1.tzr.bak
grep -qx "version:  1" out || fail "the backup of convert is $(grep version out)"
expect 0 "convert 2 to 1" convert "${P[@]}" --format 1 --cipher scramble pw1.tzr
expect 0 "info after convert to 1" info "${P[@]}" pw1.tzr
grep -qx "cipher:   scramble" out || fail "convert to 1 gave $(grep cipher out)"
mkdir cvx
expect 0 "extract after two conversions" extract "${P[@]}" pw1.tzr cvx
diff -r sample cvx/sample >/dev/null || fail "a conversion changed a content"
expect 1 "convert into the format it has" convert "${P[@]}" --format 1 --cipher scramble pw1.tzr
err_has "already" "convert into the format it has"
# To format 2 with --key-file: the new slot needs it, as with create.
expect 0 "create format 1 to convert with a key file" create "${P[@]}" --format 1 kf1.tzr top.txt
expect 0 "convert to 2 with a key file" convert "${P[@]}" --key-file key --format 2 "${K[@]}" kf1.tzr
expect 1 "the password alone after convert with a key file" list "${P[@]}" kf1.tzr
expect 0 "the password and key file after convert" list "${P[@]}" --key-file key kf1.tzr
printf 'a password of twenty\n' >longpw
expect 0 "create with a long password" create --password-file longpw "${K[@]}" longpw.tzr top.txt
cp longpw.tzr long.orig
expect 1 "convert a long password to 1" convert --password-file longpw --format 1 longpw.tzr
err_has "format 1 takes 6 to 16" "convert a long password to 1"
same_file longpw.tzr long.orig "a refused conversion"

finish "command-line checks"
