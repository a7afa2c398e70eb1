#!/usr/bin/env bash
# Renders each song as its program plays it and draws its spectrogram, so the
# structure described in docs/songs.md can be seen: one WAV and one PNG per
# song in OUT (default build-songs/spectrograms, which git ignores).
#
#   scripts/spectrograms.sh [--tunetool PATH] [--out DIR] [--passes N] [SONG...]
#
# SONG is tune1 to tune5 (default: all five); N passes are rendered (default
# 1; tune3's first pass includes its one-beat pickup). Needs sox
# (scripts/install-deps.sh installs it) and a built tunetool.
set -euo pipefail
cd "$(dirname "$0")/.."

tunetool=""
out="build-songs/spectrograms"
passes=1
songs=()
while (($#)); do
    case "$1" in
        --tunetool) tunetool="$2"; shift 2 ;;
        --out) out="$2"; shift 2 ;;
        --passes) passes="$2"; shift 2 ;;
        -h|--help) sed -n '2,11p' "$0"; exit 0 ;;
        tune[1-5]) songs+=("$1"); shift ;;
        *) echo "spectrograms.sh: unknown argument $1" >&2; exit 2 ;;
    esac
done
((${#songs[@]})) || songs=(tune1 tune2 tune3 tune4 tune5)

if [[ -z "$tunetool" ]]; then
    for candidate in build-songs/tools/tunetool/tunetool build/tools/tunetool/tunetool; do
        [[ -x "$candidate" ]] && { tunetool="$candidate"; break; }
    done
fi
[[ -x "$tunetool" ]] || { echo "spectrograms.sh: no tunetool; build it or pass --tunetool" >&2; exit 1; }
command -v sox >/dev/null || { echo "spectrograms.sh: sox is missing (apt-get install sox)" >&2; exit 1; }

mkdir -p "$out"
for song in "${songs[@]}"; do
    case "$song" in
        tune1|tune2) format=extended; engine=extended ;;
        tune3) format=compact1; engine=compact-rev1 ;;
        tune4|tune5) format=compact2; engine=compact-rev2 ;;
    esac
    image="$out/$song.img"
    "$tunetool" build "trackfile/songs/$song.song" -o "$image"
    "$tunetool" render "$image" --engine "$engine" --passes "$passes" -o "$out/$song.wav" 2>/dev/null
    seconds=$(sox --info -D "$out/$song.wav" 2>/dev/null)
    # about 18 pixels a second, at least 900 wide
    width=$(awk -v s="$seconds" 'BEGIN { w = int(s * 18); print (w < 900 ? 900 : w) }')
    sox "$out/$song.wav" -n remix 1,2 spectrogram -x "$width" -y 513 -z 80 \
        -t "$song ($format), $passes pass(es)" -c "rendered by tunetool, $engine engine" \
        -o "$out/$song.png" 2>/dev/null
    echo "$out/$song.png"
done
