#!/usr/bin/env bash
# The playing cost of the native programs: each one plays through a private
# PulseAudio daemon with a null sink for SECONDS (default 60), and its CPU time
# (user and system, every thread) is read from /proc at the end, as a share of
# one core, whole process and thread by thread: each thread's ticks, split into
# user and system time, its time on a processor as the scheduler counts it
# (schedstat, in ms; summed over the threads alive at the end for the second
# share) and its wakes (voluntary context switches).
#
#   scripts/play-cost.sh [--seconds N] [--check BUILD_DIR] PROGRAM_DIR [PROGRAM...]
#
# PROGRAM_DIR holds the built programs (build/player); PROGRAM is tune1 to
# tune6 (default: all six, one after the other). With --check, the sink's
# monitor is recorded meanwhile and must equal the program's song bit for bit
# (after the device's leading silence): BUILD_DIR holds tunetool and
# player_capture_check. Needs pulseaudio and pactl, and parec for --check
# (tests/e2e/setup.sh installs them). The daemon is the script's own: its own
# runtime directory and socket, ended by its process id when the script ends.
set -euo pipefail

seconds=60
check=""
while (($#)); do
    case "$1" in
        --seconds) seconds="$2"; shift 2 ;;
        --check) check="$2"; shift 2 ;;
        -h|--help) sed -n '2,14p' "$0"; exit 0 ;;
        *) break ;;
    esac
done
if (($# < 1)); then
    echo "play-cost.sh: missing PROGRAM_DIR (see --help)" >&2
    exit 2
fi
dir=$1
shift
source "$(dirname "$0")/../tests/e2e/private_pulse.sh"
native_programs play-cost.sh "$dir" "$@"
tools=(pulseaudio pactl)
if [[ -n "$check" ]]; then
    tools+=(parec)
    for built in tools/tunetool/tunetool tests/player_capture_check; do
        if [[ ! -x "$check/$built" ]]; then
            echo "play-cost.sh: $check/$built: not built" >&2
            exit 2
        fi
    done
fi
for tool in "${tools[@]}"; do
    if ! command -v "$tool" >/dev/null; then
        echo "play-cost.sh: $tool is not installed (tests/e2e/setup.sh installs it)" >&2
        exit 2
    fi
done

work=$(mktemp -d)
pulse_daemon=""
player=""
recorder=""
stop_pid() {
    local p=$1
    [[ -n "$p" ]] || return 0
    if kill -0 "$p" 2>/dev/null; then
        kill "$p" 2>/dev/null || true
        for _ in $(seq 50); do kill -0 "$p" 2>/dev/null || break; sleep 0.1; done
        kill -9 "$p" 2>/dev/null || true
    fi
    wait "$p" 2>/dev/null || true
}
cleanup() {
    stop_pid "$player"
    stop_pid "$recorder"
    stop_pid "$pulse_daemon"
    rm -rf "$work"
}
trap cleanup EXIT

start_private_pulse "$work" || exit 1

ticks=$(getconf CLK_TCK)
# cpu_ticks STAT_FILE: utime + stime (fields 14 and 15; the name in field 2
# is in parentheses and may hold spaces, so count from its end); with --split,
# "TOTAL (USER user, SYSTEM system)".
cpu_ticks() {
    local stat
    stat=$(<"$1")
    stat=${stat##*) }
    read -r -a f <<<"$stat"
    if [[ "${2:-}" == --split ]]; then
        echo "$((f[11] + f[12])) (${f[11]} user, ${f[12]} system)"
    else
        echo $((f[11] + f[12]))
    fi
}
# ms_on_cpu SCHEDSTAT_FILE: the task's time on a processor as the scheduler
# counts it (nanoseconds, first field), in milliseconds: exact, where the
# ticks are samples of what the processor was doing at each timer tick.
ms_on_cpu() { awk '{ printf "%d", $1 / 1e6 }' "$1"; }
# wakes STATUS_FILE: the task's voluntary context switches.
wakes() { awk '/^voluntary_ctxt_switches:/ { print $2 }' "$1"; }
# percent COUNT SECONDS [PER_SECOND]: COUNT units of 1/PER_SECOND s (ticks by
# default) as a share of SECONDS.
percent() { awk -v t="$1" -v hz="${3:-$ticks}" -v s="$2" 'BEGIN { printf "%.2f", 100 * t / hz / s }'; }

echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
failures=0
for program in "${programs[@]}"; do
    if [[ -n "$check" ]]; then
        nice -n -10 parec -d tunes.monitor --format=float32le --rate=44100 --channels=2 --raw "$work/capture.f32" &
        recorder=$!
        sleep 2
    fi
    nice -n -10 "$dir/$program" >/dev/null 2>&1 &
    player=$!
    start=$(date +%s.%N)
    sleep "$seconds"
    if ! kill -0 "$player" 2>/dev/null; then
        echo "play-cost.sh: $program ended by itself" >&2
        exit 1
    fi
    # Every thread's time, then the whole process's over the wall time so far.
    threads=""
    on_cpu=0
    for task in /proc/"$player"/task/*; do
        ms=$(ms_on_cpu "$task/schedstat")
        on_cpu=$((on_cpu + ms))
        threads+=" $(<"$task/comm")=$(cpu_ticks "$task/stat" --split) ${ms} ms $(wakes "$task/status") wakes;"
    done
    total=$(cpu_ticks /proc/"$player"/stat)
    wall=$(awk -v a="$start" -v b="$(date +%s.%N)" 'BEGIN { print b - a }')
    stop_pid "$player"
    player=""
    echo "$program $(percent "$total" "$wall") % of a core over ${wall%.*} s" \
        "($(percent "$on_cpu" "$wall" 1000) % by the scheduler's count); ticks of $ticks/s:${threads%;}"
    if [[ -n "$check" ]]; then
        sleep 0.5
        stop_pid "$recorder"
        recorder=""
        "$check/tools/tunetool/tunetool" render "$program" --frames $(((${seconds%.*} + 2) * 44100)) \
            --raw "$work/reference.f32" >/dev/null
        "$check/tests/player_capture_check" "$program" "$work/capture.f32" --reference "$work/reference.f32" \
            --min-seconds $((${seconds%.*} * 8 / 10)) || failures=$((failures + 1))
        rm -f "$work/capture.f32" "$work/reference.f32"
        # What the server still holds of this program plays out first.
        sleep 1
    fi
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
if ((failures > 0)); then
    echo "play-cost.sh: $failures of ${#programs[@]} programs did not play their song exactly" >&2
    exit 1
fi
