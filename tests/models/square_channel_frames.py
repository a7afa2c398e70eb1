# Exact rational model of the extended engine for one heard square-wave
# channel: every extended operation rounded toward zero to 64 bits, every
# store to float32 toward zero. Prints the expected bits of
# ExtendedVoice.FramesMatchAnExactModel (left, right, lastOutput per frame).
from exact_rz import *
import struct

def f32n(dec):  # the nearest float32 of a decimal, as an image float
    return F(struct.unpack('<f', struct.pack('<f', float(dec)))[0])

TAPS1 = [8.11044e-06, 8.943665402, -36.83889529, 92.01697887, -154.337906, 181.6233289,
         -151.8651235, 89.09614114, -35.10298511, 8.388101016, -0.923313471]
C = [F(c) for c in TAPS1]

def frac(v):
    t = F(int(v))  # trunc toward zero
    return f32(X(v - t))

mix = f32n(0.75); amp0 = f32n(0.8); adecay = f32n(0.999); slide = f32n(1.0001)
attack = f32n(0.3); pan = 100; decay = f32n(-0.05); sustain = f32n(0.5)
cA = F(200, 256); cB = F(30, 256); rA = F(100, 256); rB = F(60, 256)
openA = X(1 - cA)
fbA = f32(X(X(rA + X(rA / openA)) + TINY))
fbB = f32(X(X(rB + X(rB / openA)) + TINY))
fb = f32(X(F(128) / 255))
selfmod = f32(X(F(200) / 255))
vel = f32(X(F(48) / 64))

phase = F(0); inc = f32(X(1 * A440)); amp = amp0; level = F(0); state = 1
A1 = A2 = B1 = B2 = F(0); last = F(0)
hist = [F(0)] * 10
ring = {}; readPos = 0
resL = resR = F(0)
out = []
for frame in range(8):
    pm = f32(X(X(last * selfmod) + 0))
    x = frac(f32(X(phase + pm)))
    y = f32(X(x - F(1, 2)))
    o = F(-1) if y < 0 else F(1)
    s = f32(X(X(o + 0) - 0))
    s = f32(X(X(X(X(s * amp) * vel) * level) + TINY))
    s = f32(X(1 * X(s * 1)))
    A1 = f32(X(X(X(X(X(s - A1) + X(X(A1 - A2) * fbA)) * cA) + A1) + TINY))
    A2 = f32(X(X(X(X(A1 - A2) * cA) + A2) + TINY))
    B1 = f32(X(X(X(X(X(A2 - B1) + X(X(B1 - B2) * fbB)) * cB) + B1) + TINY))
    B2 = f32(X(X(X(X(B1 - B2) * cB) + B2) + TINY))
    s = f32(X(A2 - B2))
    last = s
    acc = X(C[0] * s)
    for i in range(10):
        acc = X(acc + X(C[i + 1] * hist[i]))
    s = f32(X(acc + TINY))
    hist = [s] + hist[:9]
    s = f32(X(X(X(F(3) * F(1, 2)) + 1) * s))
    readPos = (readPos + 1) & 0x1FFFF
    writePos = (readPos + 1) & 0x1FFFF
    s = f32(X(X(ring.get(readPos, F(0)) * fb) + s))
    ring[writePos] = s
    # envelope (attack only in these frames)
    if state == 1:
        if level >= 1:
            level = F(1); state = 2
        else:
            level = f32(X(level + attack))
    elif state == 2:
        if level > sustain:
            level = f32(X(level + decay))
        else:
            level = sustain; state = 3
    level = f32(X(TINY + level))
    if level > 1: level = F(1)
    # stereo send
    m = f32(X(s * mix))
    p = f32(X(X(pan * ONE255) + TINY))
    l = f32(X(m * p)); r = f32(X(X(1 - p) * m))
    left = f32(X(0 + l)); right = f32(X(0 + r))
    # advance
    phase = frac(f32(X(phase + inc)))
    inc = f32(X(X(inc * slide) + TINY))
    amp = f32(X(X(amp * adecay) + TINY))
    left = f32(X(left + resL)); resL = f32(X(X(DECAY * resL) + TINY))
    right = f32(X(right + resR)); resR = f32(X(X(DECAY * resR) + TINY))
    out.append((f32(X(left * F(1, 8))), f32(X(right * F(1, 8))), last))
for l, r, lo in out:
    print('    {0x%08Xu, 0x%08Xu, 0x%08Xu},  // %s %s' % (bits32(l), bits32(r), bits32(lo), float(l), float(r)))
