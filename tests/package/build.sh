#!/usr/bin/env bash
# Builds the programs the package carries and their data (icons, manual pages, changelog),
# then the Debian package itself, into OUT.
# Usage: build.sh BUILD_DIR OUT_DIR PROGRAM...
set -euo pipefail
build=$1 out=$2
shift 2
cmake --build "$build" --target "$@" velmora_data
rm -rf "$out"
mkdir -p "$out"
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$out"
