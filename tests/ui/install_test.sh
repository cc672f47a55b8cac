#!/usr/bin/env bash
# Installs a build into a temporary prefix and checks what the desktop program brings: the
# program, its desktop entry, the MIME type of archives and the icons, and that the MIME
# database built from them maps "*.tzr" to that type.
# Usage: install_test.sh BUILD_DIR
set -euo pipefail
build=$1
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null

fail() {
    echo "install_test: $*" >&2
    exit 1
}

for f in bin/tessor-gui \
    share/applications/tessor.desktop \
    share/mime/packages/tessor.xml \
    share/icons/hicolor/scalable/apps/tessor.svg \
    share/icons/hicolor/scalable/mimetypes/application-x-tessor-archive.svg; do
    [ -f "$prefix/$f" ] || fail "missing $f"
done

entry="$prefix/share/applications/tessor.desktop"
grep -qx 'Exec=tessor-gui %f' "$entry" || fail "the desktop entry does not pass the file"
grep -qx 'MimeType=application/x-tessor-archive;' "$entry" || fail "the entry names no MIME type"
grep -qx 'Icon=tessor' "$entry" || fail "the entry names no icon"

if command -v update-mime-database >/dev/null; then
    update-mime-database "$prefix/share/mime"
    grep -q '^[0-9]*:application/x-tessor-archive:\*\.tzr' "$prefix/share/mime/globs2" ||
        fail "the MIME database does not map *.tzr"
fi
if command -v desktop-file-validate >/dev/null; then
    desktop-file-validate "$entry" || fail "the desktop entry is not valid"
fi
echo "install_test: all well"
