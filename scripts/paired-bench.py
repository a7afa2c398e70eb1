#!/usr/bin/env python3
"""Two builds of a render benchmark, compared song by song (docs/performance.md).

    scripts/paired-bench.py ROUNDS BEFORE AFTER SONG...

BEFORE and AFTER are two benchmark programs (copies of program_bench or
program_bench_x87 from two versions). Each round runs every song once with
each program, back to back, the order turned round from one round to the
next, so that both see the machine in the same state; the machine's speed
moves by a third within minutes, and a ratio of two runs taken side by side
holds where single figures do not. Prints each pair, then per song the
median of the ratios after / before and the range of each program's
figures (x real time).
"""
import json
import os
import statistics
import subprocess
import sys


def fail(message):
    print(f"paired-bench.py: {message}", file=sys.stderr)
    sys.exit(1)


def speed(program, song):
    run = subprocess.run([program, f"--benchmark_filter=^{song}$", "--benchmark_min_time=0.3",
                          "--benchmark_format=json"], capture_output=True, text=True)
    if run.returncode != 0:
        fail(f"{program}: exit status {run.returncode} on {song}")
    try:
        runs = [b for b in json.loads(run.stdout)["benchmarks"] if "x_realtime" in b]
    except (ValueError, KeyError):
        runs = []
    if not runs:
        fail(f"{program}: no benchmark named {song}")
    return runs[0]["x_realtime"]


def main():
    if len(sys.argv) < 5 or not sys.argv[1].isdigit() or int(sys.argv[1]) < 1:
        fail("usage: paired-bench.py ROUNDS BEFORE AFTER SONG...")
    rounds, before, after, songs = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4:]
    for program in (before, after):
        if not os.access(program, os.X_OK):
            fail(f"{program}: not an executable program")
    pairs = {song: [] for song in songs}
    for r in range(rounds):
        for song in songs:
            if r % 2 == 0:
                a = speed(before, song)
                b = speed(after, song)
            else:
                b = speed(after, song)
                a = speed(before, song)
            pairs[song].append((a, b))
            print(f"{song} {a:.1f} {b:.1f} {b / a:.3f}", flush=True)
    for song in songs:
        a = [p[0] for p in pairs[song]]
        b = [p[1] for p in pairs[song]]
        ratio = statistics.median(y / x for x, y in pairs[song])
        print(f"{song}: after / before {ratio:.3f} over {len(a)} pairs; "
              f"before {min(a):.1f} to {max(a):.1f}, after {min(b):.1f} to {max(b):.1f}")


if __name__ == "__main__":
    main()
