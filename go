#!/usr/bin/env bash
# ./go        installs what is missing, builds, and renders tune1 to out/tune1.wav
# ./go test   installs what is missing, builds, runs every test, fuzzes each
#             input path for a minute, and soaks two songs for two hours of audio
set -euo pipefail
cd "$(dirname "$0")"

jobs=$(nproc 2>/dev/null || echo 2)
build() {
    cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
    cmake --build build -j "$jobs"
}

case "${1:-}" in
"")
    scripts/install-deps.sh
    build
    mkdir -p out
    build/tools/tunetool/tunetool render tune1 --passes 1 -o out/tune1.wav
    echo "tune1 rendered to $(pwd)/out/tune1.wav"
    ;;
test)
    scripts/install-deps.sh --tests
    # The programs' end-to-end tests: MinGW-w64, Wine, PulseAudio.
    if [[ $(id -u) -eq 0 ]]; then tests/e2e/setup.sh; else sudo tests/e2e/setup.sh; fi
    build
    ctest --test-dir build --output-on-failure -j "$jobs" -LE soak
    scripts/fuzz.sh 60
    ctest --test-dir build --output-on-failure -j "$jobs" -L soak
    ;;
*)
    echo "usage: ./go [test]" >&2
    exit 2
    ;;
esac
