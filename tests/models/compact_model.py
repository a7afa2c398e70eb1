# Exact model of the compact engine in its three builds (rev1, rev1_tune6,
# rev2), written from the engine's description alone: every extended result
# rounded toward zero to 64 bits (rx, mul, div), every float32 store to 24
# bits (r32), the transcendental steps from the x87 oracle. render() gives the
# bits of every output frame.
import struct
from exact_rz import (F, K, ONE, rx, r32, mul, div, fx, fx_nearest64, fx_nearest32,
                      from_f32_bits, to_f32_bits, store32_bits)

REV1, REV1_TUNE6, REV2 = 'rev1', 'rev1_tune6', 'rev2'

PI_EXT = fx(F(0xC90FDAA22168C235, 1 << 62))
HALF, TWO, FOUR, EIGHTH = fx(F(1, 2)), fx(2), fx(4), fx(F(1, 8))
ONE64TH = fx(F(1, 64))
CUTOFF_A_START = fx(F(255, 256))

ENV_OFF, ENV_ATTACK, ENV_DECAY, ENV_SUSTAIN, ENV_RELEASE = 0, 1, 2, 3, 4


def constants(build):
    """The build's constants: at working precision, or (tune6) as float32."""
    near = fx_nearest32 if build == REV1_TUNE6 else fx_nearest64
    pi = fx_nearest32(F(0xC90FDAA22168C234C4C6628B80DC1CD1, 1 << 126)) if build == REV1_TUNE6 else PI_EXT
    return dict(twelfth=near(F(1, 12)), a440=near(F(440, 44100)), bend=near(F(275, 441000)),
                pi=pi, one255=near(F(1, 255)), decay=near(F(9, 10)))


def frac(x):
    """x - trunc(x) of a float32 value: exact, kept in the float32 it came from."""
    return x - ((x >> K) << K if x >= 0 else -(((-x) >> K) << K))


class CompactModel:
    def __init__(self, build, image, oracle):
        self.build = build
        self.oracle = oracle
        self.k = constants(build)
        img = bytearray(image)
        header = 832 if build == REV2 else 836
        assert len(img) >= header
        self.img = img
        u8 = lambda off: list(img[off:off + 16])
        f32s = lambda off: [from_f32_bits(v) for v in struct.unpack_from('<16I', img, off)]
        i32s = lambda off: list(struct.unpack_from('<16i', img, off))
        self.waveform = u8(0)
        self.route = u8(16)
        self.busSend = f32s(32)
        self.mixLevel = f32s(96)
        self.noteAmplitude = f32s(160)
        self.amplitudeDecay = f32s(224)
        self.pitchSlide = f32s(288)
        self.pan = u8(352)
        self.deltaOffset = i32s(368)
        self.eventOffset = i32s(432)
        self.argumentOffset = i32s(496)
        self.attackStep = f32s(560)
        self.decayStep = f32s(624)
        self.sustainLevel = f32s(688)
        self.sustainHold = u8(752)
        self.releaseStep = f32s(768)
        # tune6 counts a channel as used when its offset is not 0, the others when it is above 0
        if build == REV1_TUNE6:
            self.used = [o != 0 for o in self.deltaOffset]
        else:
            self.used = [o > 0 for o in self.deltaOffset]

        n = range(16)
        self.phaseInput = [0] * 16
        self.amplitude = [0] * 16
        self.velocity = [0] * 16
        self.latchedAmplitudeDecay = [0] * 16
        self.lastLeft = [0] * 16
        self.lastRight = [0] * 16
        self.envelopeState = [ENV_OFF] * 16
        self.envelopeLevel = [0] * 16
        self.phase = [0] * 16
        self.pitchIncrement = [0] * 16
        self.latchedPitchSlide = [0] * 16
        # poleA1, poleA2, poleB1, poleB2, feedbackA, feedbackB, cutoffA, cutoffB, resonanceA, resonanceB
        self.filters = [[0] * 10 for _ in n]
        self.residueLeft = self.residueRight = 0
        self.tickCounter = [0] * 16
        # positions: index of the channel's next entry, relative to its three offsets; None = ended
        self.pos = [None] * 16
        self.loop = [0 if self.used[c] else None for c in n]
        self.framesPerTick = 0
        self.framesLeft = 0
        for c in n:
            self.filters[c][6] = CUTOFF_A_START
            self.filterUpdate(c)
        self.restart()
        self.noiseSeed = 0x12345678

    # set-up and sequencer

    def restart(self):
        for c in range(16):
            if self.build == REV2:
                if self.used[c]:
                    self.pos[c] = 0
                    self.tickCounter[c] = 0
            else:
                self.pos[c] = self.loop[c]
                self.tickCounter[c] = 0

    def filterUpdate(self, c):
        f = self.filters[c]
        opening = rx(ONE - f[6])
        f[4] = r32(rx(f[8] + div(f[8], opening)))
        f[5] = r32(rx(f[9] + div(f[9], opening)))

    def setPitch(self, c, n):
        k = self.k
        e = r32(mul(fx(n - 45), k['twelfth']))
        p = self.oracle.power(fx(2), e)
        if self.build == REV1_TUNE6:
            p = r32(p)
        self.pitchIncrement[c] = r32(mul(p, k['a440']))

    def volume(self, c, a):
        if a <= 64:
            self.velocity[c] = r32(mul(fx(a), ONE64TH))

    def noteStart(self, c, n):
        self.residueLeft = r32(rx(self.residueLeft + self.lastLeft[c]))
        self.residueRight = r32(rx(self.residueRight + self.lastRight[c]))
        self.lastLeft[c] = self.lastRight[c] = 0
        self.setPitch(c, n)
        self.latchedPitchSlide[c] = self.pitchSlide[c]
        self.amplitude[c] = self.noteAmplitude[c]
        self.latchedAmplitudeDecay[c] = self.amplitudeDecay[c]
        self.envelopeState[c] = ENV_ATTACK
        self.envelopeLevel[c] = 0

    def applyEvent(self, c, code, a):
        if code == 0:
            if self.build == REV1_TUNE6:
                self.noteStart(c, 0)
                self.volume(c, a)
        elif code < 128:
            self.noteStart(c, code)
            self.volume(c, a)
        elif code == 128:
            self.envelopeState[c] = ENV_RELEASE
            self.volume(c, a)
        elif code == 129:
            self.volume(c, a)
        elif code == 130:
            self.framesPerTick = (28224000 // (a * 256)) & 0xFFFFFFFF
        elif code == 131:
            self.pos[c] = None
        elif code == 132 or code == 133:
            g = r32(mul(fx(a), self.k['bend']))
            factor = rx(ONE - g) if code == 132 else rx(ONE + g)
            self.pitchIncrement[c] = r32(mul(factor, self.pitchIncrement[c]))
        elif code == 134:
            self.pan[c] = a
        elif code in (135, 136, 137, 144):
            self.filters[c][{135: 6, 136: 7, 137: 8, 144: 9}[code]] = fx(F(a, 256))
            self.filterUpdate(c)
        elif code == 145:
            self.phase[c] = r32(mul(fx(F(a, 128)), self.k['pi']))
        elif code == 146:
            self.setPitch(c, a)
        elif code == 147:
            if self.build != REV2:
                self.loop[c] = self.pos[c]

    def channelEventStep(self, c):
        img = self.img
        while self.pos[c] is not None:
            i = self.pos[c]
            if img[self.deltaOffset[c] + i] > self.tickCounter[c]:
                break
            self.tickCounter[c] = 0
            code = img[self.eventOffset[c] + i]
            a = img[self.argumentOffset[c] + i]
            self.pos[c] = i + 1
            self.applyEvent(c, code, a)
        running = self.pos[c] is not None
        self.tickCounter[c] += 1
        return running

    # voice

    def noise(self):
        self.noiseSeed = (self.noiseSeed * 5390977 + 51590961) & 0xFFFFFFFF
        return fx(F(self.noiseSeed & 0x7FFFFF, 1 << 22)) - ONE

    def fracStored(self, x):
        """Frac of a float32 value as the build forms it; x is then stored."""
        if self.build == REV1_TUNE6 and abs(x) >= (1 << (K + 31)):
            return r32(x + (1 << (K + 31)))   # the integer indefinite -2^31 as trunc(x)
        return frac(x)

    def voiceStep(self, c):
        x = self.fracStored(r32(self.phase[c] + self.phaseInput[c]))
        w = self.waveform[c]
        if w == 0:
            o = r32(self.oracle.sin(mul(x * 2, self.k['pi'])))
        elif w == 1:
            o = r32(rx(abs((x - HALF) * 4) - ONE))
        elif w == 2:
            o = -ONE if r32(x - HALF) < 0 else ONE
        elif w == 3:
            o = r32((x - HALF) * 2)
        elif w == 4:
            o = r32(-(x - HALF) * 2)
        elif w == 5:
            o = self.noise()
        else:
            o = 0
        s = mul(mul(mul(o, self.amplitude[c]), self.velocity[c]), self.envelopeLevel[c])
        if self.build != REV1_TUNE6:
            s = r32(s)
        f = self.filters[c]
        a1, a2, b1, b2, fbA, fbB, cA, cB = f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7]
        a1 = r32(rx(a1 + mul(rx(rx(s - a1) + mul(rx(a1 - a2), fbA)), cA)))
        a2 = r32(a2 + mul(rx(a1 - a2), cA))
        b1 = r32(rx(b1 + mul(rx(rx(a2 - b1) + mul(rx(b1 - b2), fbB)), cB)))
        b2 = r32(b2 + mul(rx(b1 - b2), cB))
        f[0], f[1], f[2], f[3] = a1, a2, b1, b2
        out = r32(a2 - b2)

        st = self.envelopeState[c]
        lv = self.envelopeLevel[c]
        if st == ENV_ATTACK:
            if lv < ONE:
                lv = r32(lv + self.attackStep[c])
            else:
                lv = ONE
                self.envelopeState[c] = ENV_DECAY
        elif st == ENV_DECAY:
            if lv > self.sustainLevel[c]:
                lv = r32(lv + self.decayStep[c])
            else:
                lv = self.sustainLevel[c]
                self.envelopeState[c] = ENV_SUSTAIN if self.sustainHold[c] else ENV_RELEASE
        elif st == ENV_RELEASE:
            if lv > 0:
                lv = r32(lv + self.releaseStep[c])
            else:
                self.envelopeState[c] = ENV_OFF
        if not lv >= 0:
            lv = 0
        if lv > ONE:
            lv = ONE
        self.envelopeLevel[c] = lv
        return out

    def voiceAdvance(self, c):
        self.phase[c] = self.fracStored(r32(self.phase[c] + self.pitchIncrement[c]))
        self.pitchIncrement[c] = r32(mul(self.pitchIncrement[c], self.latchedPitchSlide[c]))
        self.amplitude[c] = r32(mul(self.amplitude[c], self.latchedAmplitudeDecay[c]))

    # mixer

    def frame(self):
        tune6 = self.build == REV1_TUNE6
        fresh = [True] * 16
        left = right = 0
        running = 0
        tick = self.framesLeft == 0
        k = self.k
        for c in range(16):
            if tick and self.channelEventStep(c):
                running += 1
            out = self.voiceStep(c)
            route = self.route[c]
            t = route & 0x7F
            if t < 16:
                if fresh[t]:
                    self.phaseInput[t] = 0
                    fresh[t] = False
                self.phaseInput[t] = r32(rx(mul(out, self.busSend[c]) + self.phaseInput[t]))
            if route & 0x80:
                v = mul(out, self.mixLevel[c])
                if not tune6:
                    v = r32(v)
                p = r32(mul(fx(self.pan[c]), k['one255']))
                self.lastLeft[c] = r32(mul(v, p))
                left = r32(left + self.lastLeft[c])
                self.lastRight[c] = r32(mul(rx(ONE - p), v))
                right = r32(right + self.lastRight[c])
            self.voiceAdvance(c)
        if tick:
            if running == 0:
                self.restart()
            self.framesLeft = self.framesPerTick
        self.framesLeft = (self.framesLeft - 1) & 0xFFFFFFFF
        left = r32(rx(left + self.residueLeft))
        self.residueLeft = r32(mul(self.residueLeft, k['decay']))
        right = r32(rx(right + self.residueRight))
        self.residueRight = r32(mul(self.residueRight, k['decay']))
        return store32_bits(mul(left, EIGHTH)), store32_bits(mul(right, EIGHTH))

    def render(self, frames):
        return [self.frame() for _ in range(frames)]
