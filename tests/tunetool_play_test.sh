#!/usr/bin/env bash
# tunetool play through the programs' wave-out layer, on SDL's own "disk"
# audio driver: Ctrl-C stops it cleanly (exit 0, within a second), and what
# the device received is, after the device's leading silence, exactly what
# tunetool render gives, up to the last buffer, which fades out.
#   tunetool_play_test.sh TUNETOOL
set -euo pipefail
tool=$1
work=$(mktemp -d /tmp/tunetool-play-XXXXXX)
pid=
cleanup() { [[ -n "$pid" ]] && kill "$pid" 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT

check() {  # SOURCE FRAMES_PER_BUFFER [IMAGE ENGINE]: IMAGE and ENGINE render what SOURCE plays
    local source=$1 block=$2 image=${3:-$1} engine=${4:-}
    SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE="$work/device.raw" "$tool" play "$source" &
    pid=$!
    sleep 2
    kill -INT "$pid"
    local start=$SECONDS
    wait "$pid" || { echo "play $source did not exit cleanly" >&2; exit 1; }
    pid=
    ((SECONDS - start <= 2)) || { echo "play $source took too long to stop" >&2; exit 1; }
    "$tool" render "$image" ${engine:+--engine "$engine"} --frames 300000 --raw "$work/render.raw" 2>/dev/null
    python3 - "$work/device.raw" "$work/render.raw" "$block" "$source" <<'PY'
import struct, sys
device, render = open(sys.argv[1], 'rb').read(), open(sys.argv[2], 'rb').read()
block, source = int(sys.argv[3]), sys.argv[4]
frame = lambda data, k: data[k * 8:(k + 1) * 8]
silence = bytes(8)
frames = len(device) // 8
# The device plays silence before the first buffer, whenever the player,
# starved of processor time, fell behind, and after the last buffer until the
# program has ended; everything else must be the render, frame for frame, up
# to the last buffer, which fades out.
while frames > 0 and frame(device, frames - 1) == silence:
    frames -= 1
end = frames - block
i = j = gaps = 0
while i < end:
    if frame(device, i) == frame(render, j):
        i += 1
        j += 1
    elif frame(device, i) == silence:
        i += 1
        gaps += 1
    else:
        sys.exit(f"{source}: device frame {i} is not render frame {j}")
if j < 44100:
    sys.exit(f"{source}: only {j} frames played")
print(f"{source}: {j} frames equal the render, with {gaps} frames of device silence")
PY
}

check tune3 4096
check tune1 2048
# A song text plays on its format's engine.
"$tool" dump tune4 -o "$work/tune4.song"
"$tool" build "$work/tune4.song" -o "$work/tune4.img"
check "$work/tune4.song" 4096 "$work/tune4.img" compact-rev2
