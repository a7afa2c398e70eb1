#!/usr/bin/env bash
# ./go        installs what is missing, builds, and plays tune1 on the default
#             sound device until Ctrl+C
# ./go test   installs what is missing, builds, runs every test (the programs
#             end to end through a PulseAudio server, natively and under Wine,
#             among them), fuzzes each input path for a minute, and soaks two
#             songs for two hours of audio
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
    echo "Playing tune1 on the default sound device, for ever: press Ctrl+C to stop it."
    exec build/player/tune1
    ;;
test)
    scripts/install-deps.sh --tests
    # The programs' end-to-end tests: MinGW-w64, Wine, PulseAudio.
    if [[ $(id -u) -eq 0 ]]; then tests/e2e/setup.sh; else sudo tests/e2e/setup.sh; fi
    build
    ctest --test-dir build --output-on-failure -j "$jobs" -LE soak
    bash tests/e2e/run.sh "$(pwd)/build"
    scripts/fuzz.sh 60
    ctest --test-dir build --output-on-failure -j "$jobs" -L soak
    ;;
*)
    echo "usage: ./go [test]" >&2
    exit 2
    ;;
esac
