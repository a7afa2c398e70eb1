#!/usr/bin/env bash
# A regression guard, not a proof: digests.txt holds what our own engines
# rendered from the fixture songs here when it was last written, so a
# difference says that the sound changed, not which side is right (the
# exact models and the renderer-against-reference tests say that).
#   check_golden.sh TUNETOOL DEFAULT_DIGEST X87_DIGEST WORK [--update]
# Every fixture is rendered by each of its builds in both forms (renderer and
# reference) from the default libraries, and by the reference from the
# x87-only libraries, and each output must equal the recorded one line for
# line. --update writes digests.txt anew from the default reference.
set -euo pipefail
tunetool=$1 default=$2 x87=$3 work=$4 update=${5:-}
here=$(cd "$(dirname "$0")" && pwd)
recorded=$here/digests.txt
frames=60000  # two passes and more of every fixture
cases=("compact1 compact-rev1" "compact1 compact-rev1-tune6" "compact2 compact-rev2" "extended extended")

mkdir -p "$work"
for fixture in compact1 compact2 extended; do
    "$tunetool" build "$here/$fixture.song" -o "$work/$fixture.img"
done

if [[ $update == --update ]]; then
    {
        echo "# Written by tests/golden/check_golden.sh --update from our own engines: a regression guard only."
        for c in "${cases[@]}"; do
            read -r fixture build <<<"$c"
            echo "== $fixture $build"
            "$default" "$build-reference" "$work/$fixture.img" "$frames"
        done
    } >"$recorded"
    echo "wrote $recorded"
    exit 0
fi

failures=0
for c in "${cases[@]}"; do
    read -r fixture build <<<"$c"
    awk -v want="== $fixture $build" '$0 == want { on = 1; next } /^==/ { on = 0 } on' "$recorded" >"$work/want.txt"
    [[ -s $work/want.txt ]] || { echo "FAIL: $recorded has no digests of $fixture on $build" >&2; exit 1; }
    for run in "$default $build" "$default $build-reference" "$x87 $build-reference"; do
        read -r binary engine <<<"$run"
        "$binary" "$engine" "$work/$fixture.img" "$frames" >"$work/got.txt"
        if ! cmp -s "$work/want.txt" "$work/got.txt"; then
            echo "FAIL: $fixture on $engine ($(basename "$binary")) renders differently from the record:" >&2
            diff "$work/want.txt" "$work/got.txt" | head -6 >&2 || true
            failures=$((failures + 1))
        fi
    done
done
((failures == 0)) || exit 1
echo "${#cases[@]} fixtures-on-builds, each in 3 forms, as recorded"
