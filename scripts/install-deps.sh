#!/usr/bin/env bash
# Installs, from Debian's packages, whatever the build (and, with --tests,
# the test suite) needs and this machine lacks. Runs apt-get only when a
# package is missing; uses sudo when not root.
set -euo pipefail

packages=(cmake make g++ pkg-config libgtest-dev libbenchmark-dev libsndfile1-dev libebur128-dev libsdl2-dev sox)
if [[ "${1:-}" == "--tests" ]]; then
    packages+=(python3 clang libclang-rt-14-dev)
fi

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
    sudo=""
    [[ $(id -u) -eq 0 ]] || sudo="sudo"
    echo "installing: ${missing[*]}"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
