#!/usr/bin/env bash
# How soon the native programs are heard: each one is started RUNS times
# (default 5) through a private PulseAudio daemon with a null sink, while
# parec records the sink's monitor from before the start, and the time from
# the exec to the first non-zero sample reaching the recorder is reported,
# every run and the median per program.
#
#   scripts/start-latency.sh [--runs N] [--seconds S] [--check BUILD_DIR] [--limit MS] PROGRAM_DIR [PROGRAM...]
#   scripts/start-latency.sh [--runs N] --pacat FILE.f32
#
# PROGRAM_DIR holds the built programs (build/player); PROGRAM is tune1 to
# tune6 (default: all six). Each run plays S seconds (default 2). With
# --check, every recording must also equal the program's song bit for bit
# from its first sound on, so a start that runs dry fails: BUILD_DIR holds
# tunetool and player_capture_check. With --limit, a program whose median
# is above MS fails. --pacat times `pacat` playing a raw float32 stereo file
# the same way, as the sound path's own floor.
#
# The time is taken when the recorder's block holding the sample arrives,
# less the frames behind the sample in that block; the monitor's own latency
# (a few ms, see --pacat) is included. Needs pulseaudio, pactl, parec and
# python3. The daemon is the script's own, ended by its process id.
set -euo pipefail
source "$(dirname "$0")/../tests/e2e/private_pulse.sh"

runs=5
seconds=2
check=""
limit=""
pacat_file=""
while (($#)); do
    case "$1" in
        --runs) runs="$2"; shift 2 ;;
        --seconds) seconds="$2"; shift 2 ;;
        --check) check="$2"; shift 2 ;;
        --pacat) pacat_file="$2"; shift 2 ;;
        --limit) limit="$2"; shift 2 ;;
        -h|--help) sed -n '2,22p' "$0"; exit 0 ;;
        *) break ;;
    esac
done
commands=()
names=()
if [[ -n "$pacat_file" ]]; then
    commands=("pacat --format=float32le --rate=44100 --channels=2 --raw $pacat_file")
    names=(pacat)
else
    if (($# < 1)); then
        echo "start-latency.sh: missing PROGRAM_DIR (see --help)" >&2
        exit 2
    fi
    dir=$1
    shift
    native_programs start-latency.sh "$dir" "$@"
    for program in "${programs[@]}"; do
        commands+=("$dir/$program")
        names+=("$program")
    done
fi
if [[ -n "$check" ]]; then
    for built in tools/tunetool/tunetool tests/player_capture_check; do
        if [[ ! -x "$check/$built" ]]; then
            echo "start-latency.sh: $check/$built: not built" >&2
            exit 2
        fi
    done
fi
for tool in pulseaudio pactl parec python3; do
    if ! command -v "$tool" >/dev/null; then
        echo "start-latency.sh: $tool is not installed (tests/e2e/setup.sh installs it)" >&2
        exit 2
    fi
done

work=$(mktemp -d)
pulse_daemon=""
cleanup() {
    if [[ -n "$pulse_daemon" ]] && kill -0 "$pulse_daemon" 2>/dev/null; then
        kill "$pulse_daemon" 2>/dev/null || true
        wait "$pulse_daemon" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT

start_private_pulse "$work" || exit 1

# first_sound CAPTURE SECONDS COMMAND: prints the ms from the exec of COMMAND
# to its first non-zero sample on the monitor, with the recording in CAPTURE.
# The recorder and the program run at nice -10, as in the end-to-end tests.
first_sound() {
    python3 - "$@" <<'EOF'
import array, os, shlex, signal, subprocess, sys, time

capture, seconds, command = sys.argv[1], float(sys.argv[2]), shlex.split(sys.argv[3])
FRAME = 8  # float32 left, right
recorder = subprocess.Popen(
    ["nice", "-n", "-10", "parec", "-d", "tunes.monitor", "--format=float32le", "--rate=44100",
     "--channels=2", "--raw", "--latency-msec=5"], stdout=subprocess.PIPE, bufsize=0)
out = open(capture, "wb")
player = None
try:
    pipe = recorder.stdout
    pending = b""
    def blocks(until):
        global pending
        while time.monotonic() < until:
            data = pipe.read(65536)
            if not data:
                raise SystemExit("parec ended")
            arrived = time.monotonic()
            out.write(data)
            data = pending + data
            whole = len(data) - len(data) % FRAME
            pending = data[whole:]
            yield arrived, data[:whole]
    # The monitor streams before the program starts: its silence is the floor.
    for _ in blocks(time.monotonic() + 0.5):
        pass
    start = time.monotonic()
    player = subprocess.Popen(["nice", "-n", "-10"] + command,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    heard = None
    for arrived, block in blocks(start + seconds):
        if heard is None:
            samples = array.array("f")
            samples.frombytes(block)
            first = next((i for i, v in enumerate(samples) if v != 0.0), None)
            if first is not None:
                behind = len(samples) // 2 - first // 2
                heard = arrived - behind / 44100.0 - start
    if player.poll() is not None:
        raise SystemExit("the program ended by itself")
    if heard is None:
        raise SystemExit("no sound within %g s" % seconds)
    print("%.1f" % (heard * 1000))
finally:
    if player is not None and player.poll() is None:
        player.send_signal(signal.SIGTERM)
        player.wait()
    recorder.send_signal(signal.SIGTERM)
    recorder.wait()
    out.close()
EOF
}

failures=0
for k in "${!commands[@]}"; do
    name=${names[$k]}
    if [[ -n "$check" ]]; then
        "$check/tools/tunetool/tunetool" render "$name" --frames $(((${seconds%.*} + 2) * 44100)) \
            --raw "$work/reference.f32" >/dev/null 2>&1
    fi
    times=()
    for ((run = 0; run < runs; run++)); do
        ms=$(first_sound "$work/capture.f32" "$seconds" "${commands[$k]}") || { failures=$((failures + 1)); continue; }
        times+=("$ms")
        if [[ -n "$check" ]] && ! "$check/tests/player_capture_check" "$name" "$work/capture.f32" \
                --reference "$work/reference.f32" --min-seconds "$(awk -v s="$seconds" 'BEGIN { print s / 2 }')" \
                >/dev/null; then
            echo "start-latency.sh: $name, run $((run + 1)): the recording is not the song from its first sound on" >&2
            failures=$((failures + 1))
        fi
        # What the server still holds of this run plays out first.
        sleep 0.5
    done
    median=$(printf '%s\n' "${times[@]}" | sort -n | awk '{ v[NR] = $1 } END { if (NR) print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }')
    echo "$name: first sound ${median:-?} ms after exec (median of ${#times[@]}; runs: ${times[*]})"
    if [[ -n "$limit" && -n "$median" ]] && awk -v m="$median" -v l="$limit" 'BEGIN { exit !(m > l) }'; then
        echo "start-latency.sh: $name is first heard later than $limit ms after its start" >&2
        failures=$((failures + 1))
    fi
done
if ((failures > 0)); then
    echo "start-latency.sh: $failures checks failed" >&2
    exit 1
fi
