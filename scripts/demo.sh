#!/usr/bin/env bash
# The main job: builds the command-line tool and runs a short session with it: an archive made
# from a sample folder, listed, checked, extracted and compared with the original.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/release -j "$(nproc)" --target tessor
tessor=$(realpath build/release/cli/tessor)

work=$(mktemp -d "${TMPDIR:-/tmp}/tessor-demo-XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

# A sample folder: text, a subfolder, an empty file and some binary data.
mkdir -p notes/2024 notes/empty-folder
printf 'Buy milk.\nCall the plumber.\n' >notes/todo.txt
printf 'Met the team; agreed on the plan.\n' >notes/2024/meeting.txt
: >notes/2024/placeholder
head -c 100000 /dev/urandom >notes/photo.bin

# The password goes in a file only its owner can read; it never appears on a command line.
(umask 077 && printf 'demo-password\n' >password)
chmod 600 password

run() {
    echo "\$ tessor $*"
    "$tessor" "$@"
    echo
}
run --version
run create --cipher aes128 --password-file password notes.tzr notes
run info --password-file password notes.tzr
run list --password-file password notes.tzr
run list --password-file password notes.tzr notes/2024
run list --json --password-file password notes.tzr notes/2024
run cat --password-file password notes.tzr notes/todo.txt
run test --password-file password notes.tzr
mkdir restored
run extract --password-file password notes.tzr restored
echo "\$ diff -r notes restored/notes"
diff -r notes restored/notes
echo "The extracted folder matches the sample folder."
