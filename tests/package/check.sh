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
for lib in libqt6widgets6 libqt6svg6 libsqlite3-0 'libicu[0-9]+' 'libzip[0-9]+' libexpat1 \
    'libgsf-1-[0-9]+' 'libxlsxwriter[0-9]+' libpq5; do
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

# PNG icons beside the SVG, each of its size.
for size in 16 22 24 32 48 64 128 256 512; do
    png=$root/usr/share/icons/hicolor/${size}x${size}/apps/velmora.png
    if [ ! -f "$png" ]; then
        fail "no ${size}x${size} PNG icon"
    else
        file "$png" | grep -q "PNG image data, $size x $size" || fail "the ${size}x${size} icon is: $(file -b "$png")"
    fi
done

# The licences, with the notices of the libraries and of Font Awesome's icons (CC BY 4.0).
doc=$root/usr/share/doc/velmora
grep -q '^MIT License' "$doc/LICENSE" 2>/dev/null || fail "usr/share/doc/velmora/LICENSE is not the MIT licence"
for notice in 'Font Awesome Free' 'CC BY 4.0'; do
    grep -q "$notice" "$doc/THIRD-PARTY-NOTICES.md" 2>/dev/null || fail "the third-party notices lack $notice"
done
binaries=()
for program in "${programs[@]}"; do
    [ -x "$root/usr/bin/$program" ] && binaries+=("$root/usr/bin/$program")
done
bash "$(dirname "$0")/notices.sh" "$doc/THIRD-PARTY-NOTICES.md" "${binaries[@]}" || failures=$((failures + 1))
grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' "$doc/copyright" 2>/dev/null \
    || fail "usr/share/doc/velmora/copyright is missing or not machine-readable"

# The AppStream metainfo validates, names the desktop entry and shows the README's pictures.
metainfo=$(ls "$root"/usr/share/metainfo/*.metainfo.xml 2>/dev/null | head -n 1)
if [ -z "$metainfo" ]; then
    fail "no AppStream metainfo under usr/share/metainfo"
else
    if command -v appstreamcli >/dev/null; then
        appstreamcli validate --no-net "$metainfo" >"$scratch/appstream" 2>&1 \
            || fail "appstreamcli rejects the metainfo: $(cat "$scratch/appstream")"
    else
        echo "note: appstreamcli not installed, metainfo not validated"
    fi
    grep -q '<launchable type="desktop-id">velmora.desktop</launchable>' "$metainfo" \
        || fail "the metainfo does not launch velmora.desktop"
    for picture in dashboard-light inventory-light dashboard-dark; do
        grep -q "<image>.*/$picture.png</image>" "$metainfo" || fail "the metainfo lacks $picture.png"
    done
fi

# The changelog of a native package, its latest entry of this version.
changelog=$doc/changelog.gz
if [ ! -f "$changelog" ]; then
    fail "usr/share/doc/velmora/changelog.gz missing"
else
    zcat "$changelog" | head -n 1 | grep -q "^velmora ($version) " || fail "the changelog's latest entry is not of version $version"
fi

# The manual pages, compressed, of the package's version and without roff warnings. Each
# tells what its program's --help tells: velmora(1) every option, velmora-cli(1) every
# command's synopsis and paragraph.
help_env=(env HOME="$scratch" APPDATA="$scratch" QT_QPA_PLATFORM=offscreen)
rendered() { zcat "$1" | groff -man -Tascii -P-cbou -rLL=2000n 2>/dev/null | tr -s ' '; }
for program in "${programs[@]}"; do
    man=$root/usr/share/man/man1/$program.1.gz
    title=$(echo "$program" | tr a-z A-Z)
    if [ ! -f "$man" ]; then
        fail "usr/share/man/man1/$program.1.gz missing"
        continue
    fi
    zcat "$man" | grep -q "^\.TH $title 1 .*Velmora $version" || fail "$program(1) has no title of version $version"
    warnings=$(zcat "$man" | groff -man -ww -z 2>&1)
    [ -z "$warnings" ] || fail "$program(1): groff warns: $warnings"
    page=$(rendered "$man")
    help=$("${help_env[@]}" "$root/usr/bin/$program" --help 2>&1)
    if [ "$program" = velmora-cli ]; then
        # "  SYNOPSIS" lines, each followed by "      PARAGRAPH".
        entries=$(echo "$help" | awk '/^  [a-z]/ && !/^  velmora-cli/ { s = substr($0, 3); getline; sub(/^ +/, ""); print s; print }')
        [ -n "$entries" ] || fail "velmora-cli --help lists no command"
        while IFS= read -r line; do
            line=$(echo "$line" | tr -s ' ')
            grep -qF -- "$line" <<<"$page" || fail "velmora-cli(1) lacks what --help says: $line"
        done <<<"$entries"
    else
        for option in $(echo "$help" | grep -oE '(^| )--?[a-z]+' | sort -u); do
            grep -qE -- "(^| )$option\b" <<<"$page" || fail "$program(1) lacks $option"
        done
    fi
done

# Lintian, where it is installed, finds neither errors nor warnings.
if command -v lintian >/dev/null; then
    lintian --fail-on error,warning "$deb" >"$scratch/lintian" 2>&1 \
        || fail "lintian: $(grep -v 'running with root privileges' "$scratch/lintian")"
else
    echo "note: lintian not installed, package not checked by it"
fi

# The maintainer: a name and an address, and not a made-up one once published.
maintainer=$(dpkg-deb -f "$deb" Maintainer)
echo "$maintainer" | grep -Eq '^[^<>]+ <[^@<> ]+@[^@<> ]+\.[a-z]+>$' || fail "Maintainer is not Name <address>: $maintainer"
if echo "$maintainer" | grep -Eq '@([^>]*\.)?(example(\.(org|com|net))?|invalid|test|localhost)>'; then
    echo "note: the maintainer's address is a placeholder ($maintainer): set VELMORA_MAINTAINER"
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

# Both programs print the package's version, and their help, and end at once.
for program in "${programs[@]}"; do
    shown=$("${run_env[@]}" "$root/usr/bin/$program" --version 2>&1)
    rc=$?
    [ $rc -eq 0 ] || fail "$program --version exited with $rc"
    [ "$shown" = "$program $version" ] || fail "$program --version printed '$shown'"
    for flag in --help -h; do
        "${run_env[@]}" "$root/usr/bin/$program" $flag >"$scratch/help" 2>&1 \
            || fail "$program $flag did not exit 0"
        [ -s "$scratch/help" ] && [ "$(tail -c 1 "$scratch/help" | od -An -c | tr -d ' ')" = '\n' ] \
            || fail "$program $flag does not end with a line break"
    done
done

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
