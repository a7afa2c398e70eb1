#!/usr/bin/env bash
# tunetool play SONG --watch, on SDL's own "disk" audio driver: a save that
# does not build shows its FILE:LINE:COLUMN error and changes nothing on the
# device; a save that builds takes over within a block of the tick the old
# song had reached, after which the device gets exactly what a render of the
# new text gives; Ctrl-C still stops it cleanly.
#   tunetool_watch_test.sh TUNETOOL
set -euo pipefail
tool=$1
work=$(mktemp -d /tmp/tunetool-watch-XXXXXX)
pid=
cleanup() { [[ -n "$pid" ]] && kill "$pid" 2>/dev/null; [[ -n "${KEEP:-}" ]] || rm -rf "$work"; }
trap cleanup EXIT

save() {  # TEXT_FILE: what an editor does, a new file renamed over the song
    cp "$1" "$work/song.tmp"
    mv "$work/song.tmp" "$work/song.song"
}

check() {  # PROGRAM FRAMES_PER_BUFFER ENGINE
    local program=$1 block=$2 engine=$3
    "$tool" dump "$program" -o "$work/old.song"
    # The same song with other channel levels: it sounds different from tick 0.
    sed -E 's/^(  mixLevel) [0-9.]+$/\1 0.5/' "$work/old.song" >"$work/new.song"
    # A mistake on line 3: an event no format has.
    awk 'NR == 3 { print "  EV_NO_SUCH 1" } { print }' "$work/old.song" >"$work/broken.song"
    cmp -s "$work/old.song" "$work/new.song" && { echo "the edit changed nothing" >&2; exit 1; }
    cp "$work/old.song" "$work/song.song"
    rm -f "$work/device.raw" "$work/stderr"

    SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE="$work/device.raw" "$tool" play "$work/song.song" --watch \
        2>"$work/stderr" &
    pid=$!
    sleep 2
    save "$work/broken.song"
    sleep 1.5
    kill -0 "$pid" || { echo "play ended on a text that does not build" >&2; exit 1; }
    grep -q "song.song:3:[0-9]*: " "$work/stderr" || { echo "no FILE:LINE:COLUMN error:" >&2; cat "$work/stderr" >&2; exit 1; }
    save "$work/new.song"
    sleep 2.5
    kill -INT "$pid"
    wait "$pid" || { echo "play --watch did not exit cleanly" >&2; cat "$work/stderr" >&2; exit 1; }
    pid=

    "$tool" build "$work/new.song" -o "$work/new.img"
    "$tool" render "$program" --frames 400000 --raw "$work/old.raw" 2>/dev/null
    "$tool" render "$work/new.img" --engine "$engine" --frames 400000 --raw "$work/new.raw" 2>/dev/null
    python3 - "$work/device.raw" "$work/old.raw" "$work/new.raw" "$block" "$program" <<'PY'
import sys
device, old, new = (open(p, 'rb').read() for p in sys.argv[1:4])
block, program = int(sys.argv[4]), sys.argv[5]
frame = lambda data, k: data[k * 8:(k + 1) * 8]
silence = bytes(8)
frames = len(device) // 8
while frames > 0 and frame(device, frames - 1) == silence:
    frames -= 1
end = frames - block  # the last buffer fades out


def follow(render, i, j):
    """Device frames from i equal render frames from j, but for device silence
    (the player starved of time); returns where they part."""
    while i < end and (frame(device, i) == frame(render, j) or frame(device, i) == silence):
        if frame(device, i) == frame(render, j):
            j += 1
        i += 1
    return i, j


i, j = follow(old, 0, 0)
if j < 3 * 44100:
    sys.exit(f"{program}: the old song gave way after {j} frames, before the good save")
# One block crosses from the old song to the new one; after it, the new song
# from a block boundary near the old song's place (same tempo, same ticks).
probe = device[(i + block) * 8:(i + block + 64) * 8]
k = new.find(probe)
while k >= 0 and k % 8:
    k = new.find(probe, k + 1)
if k < 0:
    sys.exit(f"{program}: after the cross-fade at device frame {i}, the device is not the new song")
k //= 8
if k % block or abs(k - (j + block)) > 2 * block:
    sys.exit(f"{program}: the new song came in at its frame {k}, the old one was at {j}")
i2, j2 = follow(new, i + block, k)
if i2 < end or j2 - k < 44100:
    sys.exit(f"{program}: device frame {i2} is not new-song frame {j2}")
print(f"{program}: old song {j} frames, then the new one from its frame {k} for {j2 - k} frames")
PY
}

check tune3 4096 compact-rev1
check tune1 2048 extended
