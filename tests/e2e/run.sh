#!/usr/bin/env bash
# The player's end-to-end tests from a clean clone, as root on Debian 12:
# installs what is missing, builds the native tree (with the PulseAudio test
# registered) and both Windows trees, and runs every test labelled e2e.
#   tests/e2e/run.sh [BUILD_DIR]        (default: build)
set -euo pipefail
src=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$src/build}

bash "$src/tests/e2e/setup.sh"
cmake -S "$src" -B "$build" -DTUNES_E2E_PULSE=ON \
    -DTUNES_WINDOWS_BUILD_DIR="$src/build-win" -DTUNES_WINDOWS64_BUILD_DIR="$src/build-win64" >/dev/null
cmake --build "$build" -j2
bash "$src/tests/e2e/build_windows.sh" "$src"
ctest --test-dir "$build" -L e2e --output-on-failure
