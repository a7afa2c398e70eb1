#!/usr/bin/env bash
# Installs what the programs and their end-to-end tests need on Debian 12, as
# root; packages already there are left alone. SDL2 for the native programs,
# MinGW-w64 for the Windows programs (i686, and x86_64 for kernels without
# 32-bit support), PulseAudio with its tools, and Wine with its 32-bit part.
set -euo pipefail

packages=(libsdl2-dev g++-mingw-w64-i686 g++-mingw-w64-x86-64 pulseaudio pulseaudio-utils wine wine64 wine32:i386)

if ! dpkg --print-foreign-architectures | grep -qx i386; then
    dpkg --add-architecture i386
fi

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done
if ((${#missing[@]} == 0)); then
    echo "setup: everything is installed"
    exit 0
fi
echo "setup: installing ${missing[*]}"
apt-get update -q
DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
