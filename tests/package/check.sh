#!/usr/bin/env bash
# Unpacks the Debian package made by build.sh and checks what a user would get from it: the
# declared dependencies, the files, the desktop entry, and that the programs start.
# Usage: check.sh OUT_DIR VERSION PROGRAM...
set -uo pipefail
out=$1 version=$2
shift 2
programs=("$@")
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

debs=("$out"/*.deb)
if [ ${#debs[@]} -ne 1 ] || [ ! -f "${debs[0]}" ]; then
    echo "FAIL: expected one .deb in $out, found: ${debs[*]}"
    exit 1
fi
deb=${debs[0]}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
root=$scratch/root
dpkg-deb -x "$deb" "$root" || { echo "FAIL: dpkg-deb -x $deb"; exit 1; }

# Control fields.
[ "$(dpkg-deb -f "$deb" Package)" = velmora ] || fail "Package is not velmora"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "Version is not $version"
[ "$(dpkg-deb -f "$deb" Architecture)" = "$(dpkg --print-architecture)" ] \
    || fail "Architecture is not $(dpkg --print-architecture)"
for field in Maintainer Section Description; do
    [ -n "$(dpkg-deb -f "$deb" "$field")" ] || fail "no $field"
done

# Depends, as dpkg-shlibdeps declared them from the linked libraries; t64 names are the same
# libraries after Debian's 64-bit time transition.
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
names=$(echo "$depends" | tr ',|' '\n\n' | awk '{print $1}')
for lib in libqt6widgets6 libqt6svg6 libsqlite3-0 'libzip[0-9]+' libexpat1 'libgsf-1-[0-9]+' \
    'libxlsxwriter[0-9]+' libpq5; do
    echo "$names" | grep -Eqx "${lib}(t64)?" || fail "Depends lacks $lib"
done

# Files: everything under /usr, the programs stripped, the desktop entry naming them and the icon.
outside=$(cd "$root" && find . -mindepth 1 -maxdepth 1 ! -name usr)
[ -z "$outside" ] || fail "files outside /usr: $outside"
for program in "${programs[@]}"; do
    bin=$root/usr/bin/$program
    if [ ! -x "$bin" ]; then
        fail "usr/bin/$program missing or not executable"
    elif file "$bin" | grep -q 'not stripped'; then
        fail "usr/bin/$program is not stripped"
    fi
done
desktop=$root/usr/share/applications/velmora.desktop
icon=$root/usr/share/icons/hicolor/scalable/apps/velmora.svg
if [ ! -f "$desktop" ]; then
    fail "usr/share/applications/velmora.desktop missing"
else
    if command -v desktop-file-validate >/dev/null; then
        desktop-file-validate --no-hints "$desktop" || fail "desktop-file-validate rejects the entry"
    else
        echo "note: desktop-file-validate not installed, entry not validated"
    fi
    key() { sed -n "s/^$1=//p" "$desktop"; }
    exec_program=$(key Exec | awk '{print $1}')
    [ -x "$root/usr/bin/$exec_program" ] || fail "Exec=$exec_program is not a program of the package"
    [ "$(key Icon)" = velmora ] || fail "Icon is not velmora"
    [ "$(key Terminal)" = false ] || fail "Terminal is not false"
    for localised in 'Name\[ar\]' 'Comment\[ar\]'; do
        key "$localised" | LC_ALL=C.UTF-8 grep -qP '[\x{0621}-\x{064A}]' || fail "$localised has no Arabic text"
    done
fi
if [ ! -f "$icon" ]; then
    fail "usr/share/icons/hicolor/scalable/apps/velmora.svg missing"
else
    file "$icon" | grep -q 'SVG' || fail "the icon is not an SVG image"
fi

# The programs start from a home that has never seen them. The session's runtime folder is
# made as a desktop session would have it.
home=$scratch/home
mkdir -p "$home" "$scratch/runtime"
chmod 700 "$scratch/runtime"
run_env=(env HOME="$home" APPDATA="$home" XDG_RUNTIME_DIR="$scratch/runtime" QT_QPA_PLATFORM=offscreen)

if [ -x "$root/usr/bin/velmora-cli" ]; then
    help=$("${run_env[@]}" "$root/usr/bin/velmora-cli" --help 2>&1)
    rc=$?
    [ $rc -eq 0 ] || fail "velmora-cli --help exited with $rc: $help"
    [ -n "$help" ] || fail "velmora-cli --help printed nothing"
fi

if [ -x "$root/usr/bin/velmora" ]; then
    # The window has no way to quit from the command line: let it run, then end it by SIGTERM.
    # timeout answers 124 only when it had to send the signal, so any earlier end (a crash,
    # an abort for want of a platform plugin, an early exit) is a failure.
    log=$(cd "$home" && timeout -s TERM 3 "${run_env[@]}" "$root/usr/bin/velmora" 2>&1)
    rc=$?
    [ $rc -eq 124 ] || fail "velmora ended by itself with $rc before being stopped"
    # The offscreen platform cannot pass size hints to a window manager and says so.
    warnings=$(echo "$log" | grep -v 'This plugin does not support propagateSizeHints()' | grep -v '^$')
    [ -z "$warnings" ] || fail "velmora printed: $warnings"
fi

[ $failures -eq 0 ] && echo "package $deb: all checks passed"
[ $failures -eq 0 ]
