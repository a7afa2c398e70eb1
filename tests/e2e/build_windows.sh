#!/usr/bin/env bash
# Cross-builds the six Windows programs: build-win with the 32-bit toolchain
# (the programs as shipped) and build-win64 with the 64-bit one (what the
# end-to-end test runs under Wine where the kernel has no 32-bit support).
#   build_windows.sh [SOURCE_DIR]
set -euo pipefail
src=$(cd "${1:-$(dirname "$0")/../..}" && pwd)
for arch in i686:build-win x86_64:build-win64; do
    toolchain=${arch%%:*}
    dir=$src/${arch##*:}
    cmake -S "$src" -B "$dir" -DCMAKE_TOOLCHAIN_FILE="$src/cmake/toolchain-mingw-$toolchain.cmake" >/dev/null
    cmake --build "$dir" -j2
done
