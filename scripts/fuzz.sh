#!/usr/bin/env bash
# Builds the libFuzzer harnesses with clang (AddressSanitizer and
# UndefinedBehaviorSanitizer), replays the inputs of earlier findings, then
# fuzzes each harness for a bounded time from a seed corpus made of the
# shipped songs. Any finding fails the run; its input is left in the
# artifact directory printed at the end, to be added under tests/fuzz/regressions/.
#   scripts/fuzz.sh [SECONDS_PER_HARNESS]   (default 60)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
jobs=$(nproc 2>/dev/null || echo 2)

CC=clang CXX=clang++ cmake -S . -B build-fuzz -DTUNES_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build-fuzz -j "$jobs" --target fuzz_info fuzz_render fuzz_build fuzz_dump tunetool

work=$(mktemp -d /tmp/tunes-fuzz-XXXXXX)
tool=build-fuzz/tools/tunetool/tunetool
mkdir -p "$work"/{info,render,build,dump,artifacts}
# Seeds: each program's image, its song text, and the engine or format byte
# the render and dump harnesses read first.
for n in 1 2 3 4 5 6; do
    case $n in 1|2) format=2 engine=3 ;; 3) format=0 engine=0 ;; 6) format=0 engine=1 ;; 4|5) format=1 engine=2 ;; esac
    "$tool" dump "tune$n" -o "$work/build/tune$n.song"
    "$tool" build "$work/build/tune$n.song" -o "$work/info/tune$n.img"
    { printf "\\x$(printf %02x $format)"; cat "$work/info/tune$n.img"; } >"$work/dump/tune$n"
    { printf "\\x$(printf %02x $engine)"; cat "$work/info/tune$n.img"; } >"$work/render/tune$n"
done
for f in docs/song-format.md; do sed -n '/^```$/,/^```$/p' "$f" | sed '1d;$d' >"$work/build/documented.song"; done

status=0
for h in info render build dump; do
    if [[ -d tests/fuzz/regressions/$h ]]; then
        echo "== fuzz_$h: replaying earlier findings"
        build-fuzz/tests/fuzz/fuzz_$h tests/fuzz/regressions/$h/* || status=1
    fi
    echo "== fuzz_$h: ${seconds}s"
    build-fuzz/tests/fuzz/fuzz_$h -max_total_time="$seconds" -timeout=30 -rss_limit_mb=4096 \
        -artifact_prefix="$work/artifacts/$h-" -print_final_stats=0 "$work/$h" 2>"$work/$h.log" ||
        { status=1; tail -30 "$work/$h.log"; }
    grep -E '^Done|^#[0-9]+.*DONE' "$work/$h.log" | tail -1 || true
done
if ((status)); then
    echo "fuzzing found trouble; inputs in $work/artifacts" >&2
    exit 1
fi
rm -rf "$work"
echo "fuzzing: no findings"
