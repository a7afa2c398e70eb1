#!/usr/bin/env python3
"""Two builds of a render benchmark, compared song by song (docs/performance.md).

    scripts/paired-bench.py [--cpu N] ROUNDS BEFORE AFTER SONG...

BEFORE and AFTER are two benchmark programs (copies of program_bench or
program_bench_x87 from two versions). Each round runs every song once with
each program, back to back, the order turned round from one round to the
next, every run on the one processor N (0 by default). At times one of the
development machine's two processors renders a third slower than the other,
and which one changes within minutes: a pair on one processor mostly sees
one speed, where runs that the scheduler places or moves freely mix the
two. Prints each pair, then per
song the median of the ratios after / before and the range of each
program's figures (x real time).
"""
import json
import os
import statistics
import subprocess
import sys


def fail(message):
    print(f"paired-bench.py: {message}", file=sys.stderr)
    sys.exit(1)


def speed(program, song, cpu):
    run = subprocess.run([program, f"--benchmark_filter=^{song}$", "--benchmark_min_time=0.3",
                          "--benchmark_format=json"], capture_output=True, text=True,
                         preexec_fn=lambda: os.sched_setaffinity(0, {cpu}))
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
    args = sys.argv[1:]
    cpu = 0
    if args[:1] == ["--cpu"]:
        if len(args) < 2 or not args[1].isdigit():
            fail("--cpu needs a processor number")
        cpu, args = int(args[1]), args[2:]
    if len(args) < 4 or not args[0].isdigit() or int(args[0]) < 1:
        fail("usage: paired-bench.py [--cpu N] ROUNDS BEFORE AFTER SONG...")
    if cpu not in os.sched_getaffinity(0):
        fail(f"processor {cpu}: not available to this process")
    rounds, before, after, songs = int(args[0]), args[1], args[2], args[3:]
    for program in (before, after):
        if not os.access(program, os.X_OK):
            fail(f"{program}: not an executable program")
    pairs = {song: [] for song in songs}
    for r in range(rounds):
        for song in songs:
            if r % 2 == 0:
                a = speed(before, song, cpu)
                b = speed(after, song, cpu)
            else:
                b = speed(after, song, cpu)
                a = speed(before, song, cpu)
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
