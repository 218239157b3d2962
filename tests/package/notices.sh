#!/usr/bin/env bash
# Checks that the third-party notices name every library the programs link: each library in
# the programs' dynamic section (readelf -d) must have a notice, a "## " heading that names it
# (for Qt, its module inside "## Qt 6 (...)"). A library this script does not know fails too,
# so that a new dependency cannot come in without its notice.
# Usage: notices.sh NOTICES_FILE PROGRAM...
set -uo pipefail
notices=$1
shift
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

# The word a notice's heading holds for a library, by the library's file name; "-" for the
# system's C and C++ runtime, which every program links and which needs no notice, and for
# the compiler's sanitizer runtimes, which only a sanitized build links.
notice_word() {
    case $1 in
    libc.so.* | libm.so.* | libstdc++.so.* | libgcc_s.so.* | ld-linux*.so.*) echo - ;;
    libasan.so.* | libubsan.so.*) echo - ;;
    libQt6*.so.*) sed -E 's/^libQt6([A-Za-z]+)\.so.*/\1/' <<<"$1" ;;
    libsqlite3.so.*) echo SQLite ;;
    libzip.so.*) echo libzip ;;
    libexpat.so.*) echo Expat ;;
    libgsf-1.so.*) echo libgsf ;;
    libglib-2.0.so.*) echo GLib ;;
    libgobject-2.0.so.*) echo GObject ;;
    libxlsxwriter.so.*) echo libxlsxwriter ;;
    libxml2.so.*) echo libxml2 ;;
    libicu*.so.*) echo ICU ;;
    libpq.so.*) echo libpq ;;
    libz.so.*) echo zlib ;;
    libGLX.so.* | libOpenGL.so.*) echo libglvnd ;;
    *) echo ;;
    esac
}

[ -f "$notices" ] || { echo "FAIL: no notices file $notices"; exit 1; }
headings=$(grep '^## ' "$notices")
for program in "$@"; do
    libraries=$(readelf -d "$program" 2>/dev/null | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
    [ -n "$libraries" ] || { fail "readelf -d $program lists no library"; continue; }
    for library in $libraries; do
        word=$(notice_word "$library")
        case $library in
        libQt6*) pattern="^## Qt 6 \(.*\b$word\b" ;;
        *) pattern="^## .*\b$word\b" ;;
        esac
        if [ -z "$word" ]; then
            fail "$(basename "$program") links $library, which no notice is known for"
        elif [ "$word" != - ] && ! grep -Eq "$pattern" <<<"$headings"; then
            fail "the third-party notices lack $word, which $(basename "$program") links ($library)"
        fi
    done
done
[ $failures -eq 0 ]
