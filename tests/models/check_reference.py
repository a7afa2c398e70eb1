#!/usr/bin/env python3
# Renders random images of one engine build with tunetool and compares every
# frame's bits with the exact model of that build. On the first mismatch it
# prints the image seed, the frame and both left/right bits and exits 1.
# --wide-phase N adds N crafted compact images whose oscillator phases reach
# 2^31 and more (random_images.wide_phase_image); the check fails if one of
# them no longer does.
#
#   check_reference.py --tunetool T --oracle LIB --engine compact-rev1-reference
#                      [--images N] [--frames N] [--seed S] [--wide-phase N]
import argparse
import os
import random
import struct
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import random_images
from x87_oracle import Oracle

BUILDS = {
    'compact-rev1': ('compact', 'rev1', random_images.COMPACT_REV1),
    'compact-rev1-tune6': ('compact', 'rev1_tune6', random_images.COMPACT_REV1),
    'compact-rev2': ('compact', 'rev2', random_images.COMPACT_REV2),
    'extended': ('extended', None, random_images.EXTENDED),
}


def render(tunetool, engine, image, frames, options, workdir):
    path = os.path.join(workdir, 'image.bin')
    out = os.path.join(workdir, 'out.f32')
    with open(path, 'wb') as f:
        f.write(image)
    cmd = [tunetool, 'render', path, '--engine', engine, '--frames', str(frames), '--raw', out] + options
    run = subprocess.run(cmd, capture_output=True, text=True)
    if run.returncode != 0:
        sys.exit('tunetool failed (%d): %s\n%s' % (run.returncode, ' '.join(cmd), run.stderr.strip()))
    with open(out, 'rb') as f:
        data = f.read()
    return list(struct.iter_unpack('<2I', data))


def extended_options(rng):
    """The run's render options: block size, start fade or none, a stop."""
    block = rng.choice((2048, 2048, 1024, 777, 4096, 1000, 333))
    options = ['--block', str(block)]
    fade = rng.random() < 0.7
    if not fade:
        options.append('--no-fade')
    stop = rng.randrange(1, 6) if rng.random() < 0.4 else None
    if stop is not None:
        options += ['--stop-after', str(stop)]
    return block, fade, stop, options


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument('--tunetool', required=True)
    ap.add_argument('--oracle', required=True)
    ap.add_argument('--engine', required=True, help='an engine name of tunetool render, plain or -reference')
    ap.add_argument('--images', type=int, default=4)
    ap.add_argument('--frames', type=int, default=6000)
    ap.add_argument('--seed', type=int, default=1)
    ap.add_argument('--wide-phase', type=int, default=0, help='crafted compact images with phases of 2^31 and more')
    args = ap.parse_args()

    build_name = args.engine[:-len('-reference')] if args.engine.endswith('-reference') else args.engine
    if build_name not in BUILDS:
        sys.exit('unknown engine %s' % args.engine)
    model_kind, build, fmt = BUILDS[build_name]
    if args.wide_phase and model_kind != 'compact':
        sys.exit('--wide-phase makes compact images only')
    oracle = Oracle(args.oracle)
    if model_kind == 'compact':
        from compact_model import CompactModel
    else:
        from extended_model import ExtendedModel, EngineStall

    start = time.time()
    total = 0
    skipped = 0
    with tempfile.TemporaryDirectory() as workdir:
        runs = [(False, i) for i in range(args.images)] + [(True, i) for i in range(args.wide_phase)]
        for wide, i in runs:
            seed = args.seed * 1000 + i
            image = (random_images.wide_phase_image if wide else random_images.make_image)(fmt, seed)
            rng = random.Random(seed ^ 0x5EED)
            if model_kind == 'compact':
                options = []
                got = render(args.tunetool, args.engine, image, args.frames, options, workdir)
                model = CompactModel(build, image, oracle)
                want = model.render(args.frames)
                if wide and model.widePhases == 0:
                    print('wide-phase image seed %d: no phase sum reached 2^31' % seed)
                    return 1
            else:
                block, fade, stop, options = extended_options(rng)
                try:
                    want = ExtendedModel(image, oracle).render(args.frames, block, fade, stop)
                except EngineStall as stall:
                    print('image seed %d skipped: %s' % (seed, stall))
                    skipped += 1
                    continue
                got = render(args.tunetool, args.engine, image, args.frames, options, workdir)
            if len(got) != len(want):
                print('image seed %d (%s): tunetool gave %d frames, the model %d'
                      % (seed, ' '.join(options), len(got), len(want)))
                return 1
            for frame, (g, w) in enumerate(zip(got, want)):
                if g != w:
                    print('%simage seed %d (%s): frame %d differs: engine L=0x%08X R=0x%08X, model L=0x%08X R=0x%08X'
                          % ('wide-phase ' if wide else '', seed, ' '.join(options), frame, g[0], g[1], w[0], w[1]))
                    return 1
            total += len(got)
    if skipped * 2 > args.images:
        print('%d of %d images skipped' % (skipped, args.images))
        return 1
    print('%s: %d images (%d skipped, %d wide-phase), %d frames, every bit as the exact model (%.1f s)'
          % (args.engine, len(runs) - skipped, skipped, args.wide_phase, total, time.time() - start))
    return 0


if __name__ == '__main__':
    sys.exit(main())
