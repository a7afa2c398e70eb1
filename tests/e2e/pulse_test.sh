#!/usr/bin/env bash
# End to end through a real sound server. Starts its own PulseAudio daemon
# with a null sink (float32le, 2 channels, 44,100 Hz), records the sink's
# monitor with parec while each program plays for a few seconds, stops the
# program by its process id and checks the recording against `tunetool render`
# of the same program bit for bit. Native tune1 and tune4 play through our SDL2
# layer; all six Windows programs, tune1.exe to tune6.exe, play through Wine's
# wave-out, one after the other (each needs a fresh Wine server, see record).
# Last, tune4.exe is ended the Windows way, by taskkill.
#
#   pulse_test.sh --native DIR --windows DIR [--windows64 DIR] --checker FILE --tunetool FILE [--seconds N]
#
# --windows holds the 32-bit programs (cmake/toolchain-mingw-i686.cmake).
# Where the kernel cannot run 32-bit code, Wine cannot start them; the
# programs of --windows64 (cmake/toolchain-mingw-x86_64.cmake) then run under
# 64-bit Wine instead, and the script says so.
#
# Everything it starts (daemon, recorders, programs, Wine's server) is stopped
# by process id when it ends, also when a check fails.
set -uo pipefail

native= windows= windows64= checker= tunetool= seconds=6
# Wine takes a few seconds to bring a program's sound up.
wine_seconds=10
while (($#)); do
    case $1 in
    --native) native=$2; shift 2 ;;
    --windows) windows=$2; shift 2 ;;
    --windows64) windows64=$2; shift 2 ;;
    --checker) checker=$2; shift 2 ;;
    --tunetool) tunetool=$2; shift 2 ;;
    --seconds) seconds=$2; shift 2 ;;
    *) echo "unknown argument $1" >&2; exit 2 ;;
    esac
done

for tool in pulseaudio parec pactl wine; do
    if ! command -v "$tool" >/dev/null; then
        echo "$tool is missing: run tests/e2e/setup.sh" >&2
        exit 1
    fi
done

work=$(mktemp -d /tmp/tunes-e2e.XXXXXX)
stop_pid() {
    local p=$1
    if kill -0 "$p" 2>/dev/null; then
        kill "$p" 2>/dev/null
        for _ in $(seq 50); do kill -0 "$p" 2>/dev/null || break; sleep 0.1; done
        kill -9 "$p" 2>/dev/null
    fi
    wait "$p" 2>/dev/null
    return 0
}
# Everything this script starts runs with this mark in its environment, and
# so does whatever that starts in turn (Wine's server, services and device
# drivers): the processes are found by the mark and stopped by process id.
# (Started as `env "$mark" COMMAND &`: env becomes the command, so $! is its
# process id.)
mark="TUNES_E2E_RUN=$work"
stop_marked_with() {
    local environ p
    for environ in /proc/[0-9]*/environ; do
        p=${environ#/proc/}
        p=${p%/environ}
        if { tr '\0' '\n' <"$environ"; } 2>/dev/null | grep -qxF "$1"; then
            stop_pid "$p"
        fi
    done
}
stop_marked() { stop_marked_with "$mark"; }
# Wine's processes carry a second mark, so they can be stopped between programs.
wine_mark="TUNES_E2E_WINE=$work"
stop_wine() { stop_marked_with "$wine_mark"; }

cleanup() {
    stop_marked
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM
# Should this script itself be killed outright, a watcher does the same.
script_pid=$$
(
    trap - EXIT INT TERM
    while kill -0 "$script_pid" 2>/dev/null; do sleep 1; done
    stop_marked
    rm -rf "$work"
) </dev/null >/dev/null 2>&1 &

# A private daemon, marked so that cleanup stops it.
source "$(dirname "$0")/private_pulse.sh"
start_private_pulse "$work" env "$mark" || exit 1

windows_programs=(tune1 tune2 tune3 tune4 tune5 tune6)
# References: the first seconds of each program and, for Wine's skips, 20 s more.
for program in "${windows_programs[@]}"; do
    "$tunetool" render "$program" --frames $(( (wine_seconds + 22) * 44100 )) --raw "$work/$program.reference.f32" \
        >/dev/null || exit 1
done

failures=0

# record NAME SECONDS CHECK_OPTIONS -- COMMAND...: records the monitor while COMMAND
# plays for SECONDS seconds (the server, recorder and player at a raised
# priority, so other work on the machine does not starve them), then checks the recording; three attempts, as a
# real-time path on a busy machine may run dry.
record() {
    local name=$1 play=$2 options=$3
    shift 4
    local try
    for try in 1 2 3; do
        local capture=$work/$name-$try.f32
        env "$mark" nice -n -10 parec -d tunes.monitor --format=float32le --rate=44100 --channels=2 --raw "$capture" &
        local recorder=$!
        sleep 0.5
        env "$mark" nice -n -10 "$@" >"$work/$name.out" 2>&1 &
        local player=$!
        sleep "$play"
        if ! kill -0 "$player" 2>/dev/null; then
            echo "$name ended by itself:" >&2
            cat "$work/$name.out" >&2
            stop_pid "$recorder"
            failures=$((failures + 1))
            return
        fi
        stop_pid "$player"
        sleep 0.5
        stop_pid "$recorder"
        # A Wine program killed while it plays leaves its server unable to
        # give the next one a sound stream: each starts with a fresh server.
        stop_wine
        # What the server still holds of this program plays out before the
        # next recording starts.
        sleep 1
        # shellcheck disable=SC2086
        local program
        program=$(basename "$name" .exe)
        if "$checker" "$program" "$capture" --reference "$work/$program.reference.f32" --min-seconds 2 $options; then
            return
        fi
        echo "$name: attempt $try of 3 failed" >&2
    done
    failures=$((failures + 1))
}

for program in tune1 tune4; do
    record "$program" "$seconds" "" -- "$native/$program"
done

# Wine: 32-bit programs need a kernel that runs 32-bit code.
if /usr/lib/wine/wine --version >/dev/null 2>&1; then
    wine_loader=wine
    exe_dir=$windows
    echo "Wine: the 32-bit programs from $exe_dir"
else
    wine_loader=/usr/lib/wine/wine64
    exe_dir=$windows64
    echo "Wine: this kernel cannot run 32-bit code, so 32-bit Wine cannot start the 32-bit programs;" \
         "playing the same programs built for 64-bit Windows from $exe_dir instead"
fi
for program in "${windows_programs[@]}"; do
    if [[ ! -f $exe_dir/$program.exe ]]; then
        echo "$exe_dir/$program.exe is missing: build the Windows programs first (tests/e2e/build_windows.sh)" >&2
        exit 1
    fi
done

export WINEPREFIX=$work/wine WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINEARCH=win64
[[ $wine_loader == wine ]] && export WINEARCH=win32
# Build the prefix before any recording, so no program competes with it.
env "$mark" "$wine_mark" timeout 300 "$wine_loader" wineboot --init >"$work/wineboot.log" 2>&1
stop_wine
for program in "${windows_programs[@]}"; do
    # Wine's start-up drops or repeats a few ms of audio on its own; every
    # stretch it does play must still equal the reference bit for bit.
    record "$program.exe" "$wine_seconds" "--allow-device-gaps" -- env "$wine_mark" "$wine_loader" "$exe_dir/$program.exe"
done

# A Windows program has no window and no console: it prints nothing, and the
# way to end it from outside is a forced taskkill (a plain one only asks its
# windows to close, and it has none).
env "$mark" "$wine_mark" "$wine_loader" "$exe_dir/tune4.exe" >"$work/tune4.exe.stdout" 2>/dev/null &
player=$!
sleep 3
if ! kill -0 "$player" 2>/dev/null; then
    echo "tune4.exe ended by itself" >&2
    failures=$((failures + 1))
else
    env "$mark" "$wine_mark" timeout 60 "$wine_loader" taskkill /F /IM tune4.exe >"$work/taskkill.log" 2>&1
    for _ in $(seq 100); do kill -0 "$player" 2>/dev/null || break; sleep 0.1; done
    if kill -0 "$player" 2>/dev/null; then
        echo "tune4.exe did not end on taskkill /F /IM tune4.exe:" >&2
        cat "$work/taskkill.log" >&2
        failures=$((failures + 1))
    fi
fi
if [[ -s $work/tune4.exe.stdout ]]; then
    echo "tune4.exe printed:" >&2
    cat "$work/tune4.exe.stdout" >&2
    failures=$((failures + 1))
fi
stop_pid "$player"
stop_wine

recordings=$((2 + ${#windows_programs[@]}))
if ((failures)); then
    echo "$failures of $((recordings + 1)) checks failed" >&2
    exit 1
fi
echo "all $recordings recordings equal the reference renders; tune4.exe ends on taskkill /F"
