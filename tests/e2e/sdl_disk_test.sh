#!/usr/bin/env bash
# Plays a native program for a few seconds through SDL's own disk audio driver
# and checks the file it wrote against `tunetool render` of the same program.
#   sdl_disk_test.sh PROGRAM_BINARY CHECKER TUNETOOL SECONDS
set -euo pipefail

program=$1
checker=$2
tunetool=$3
seconds=$4
name=$(basename "$program")

work=$(mktemp -d)
pid=
cleanup() {
    if [[ -n $pid ]] && kill -0 "$pid" 2>/dev/null; then
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT

# One attempt: play, stop by process id, check. Real-time playback on a busy
# machine can run dry (the device then plays silence in between), which is
# no fault of the samples: such a run is repeated, up to three times; wrong
# samples fail every attempt.
attempt() {
    rm -f "$work/$name.f32"
    SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE="$work/$name.f32" nice -n -10 "$program" 2>"$work/stderr" &
    pid=$!
    sleep "$seconds"
    if ! kill -0 "$pid" 2>/dev/null; then
        echo "$name ended by itself; it must play until it is stopped" >&2
        cat "$work/stderr" >&2
        exit 1
    fi
    kill "$pid"
    wait "$pid" 2>/dev/null || true
    pid=
    "$checker" "$name" "$work/$name.f32" --reference "$work/reference.f32" --min-seconds "$(( seconds - 1 ))"
}

"$tunetool" render "$name" --frames $(( (seconds + 2) * 44100 )) --raw "$work/reference.f32"

for try in 1 2 3; do
    if attempt; then exit 0; fi
    echo "attempt $try of 3 failed" >&2
done
exit 1
